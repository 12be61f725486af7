// korvanectl restore FILE [--dry-run]: writes the parameter blocks and on/off
// states a machine file records back to the modules of this machine, through
// the library's own operations.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Files.h"
#include "Library.h"
#include "MachineDocument.h"
#include "Output.h"
#include "Platform.h"
#include "Progress.h"
#include "RecordedModules.h"
#include "Session.h"
#include "Snapshot.h"
#include "SnapshotMark.h"
#include "Text.h"
#include "commands/Table.h"
#include "korvane/korvane_c.h"

namespace korvanectl::commands {

namespace {

struct Options {
  std::string file;  // the machine file to restore from; - for standard input
  bool dryRun = false;  // list the writes only
};

// One write restore makes: a parameter block or an on/off state.
struct Write {
  std::string path;
  std::size_t row = 0;      // the catalogue record it addresses
  std::string parameterId;  // empty: a status write
  Block block;
  unsigned status = 0;
  std::string origin;  // where the file records it, for messages
  bool done = false;
  std::string error;

  bool IsStatus() const { return parameterId.empty(); }

  // What the write does, as done (`past`) or to be done.
  std::string Text(bool past) const {
    if (!IsStatus()) {
      return std::string(past ? "wrote " : "write ") + std::to_string(block.size()) + " byte(s) to parameter " +
             parameterId + " of " + path;
    }
    if (status > 1) return "set the status byte of " + path + " to " + std::to_string(status);
    return std::string(past ? "switched " : "switch ") + (status == 1 ? "on " : "off ") + path;
  }
};

struct Skip {
  std::string what;
  std::string why;
};

struct Plan {
  std::vector<Write> writes;
  std::vector<Skip> skipped;
};

std::string FirmwareName(const RecordedFirmwareModule& module) {
  const std::optional<int> type = CatalogueTypeOf(module.typeCode);
  return "DSP module " + module.guid + " (" + (type ? TypeName(*type) : "type " + std::to_string(module.typeCode)) +
         ") on pin " + std::to_string(module.pin) + " of adapter " + module.adapter;
}

// The first of the records that has a module path, or nothing; `why` then
// says why there is none.
std::optional<std::size_t> Addressable(const std::vector<std::size_t>& rows, const std::vector<CatalogueEntry>& entries,
                                       std::string& why) {
  for (const std::size_t row : rows) {
    if (entries[row].path) return row;
  }
  why = rows.empty() ? "" : "it has no module path on this machine: " + entries[rows.front()].whyNoPath;
  return std::nullopt;
}

void PlanFirmware(const RecordedMachine& recorded, const CatalogueIndex& catalogue, Plan& plan) {
  const std::vector<CatalogueEntry>& entries = catalogue.entries();
  std::map<std::string, std::string> written;  // module path, the module that took it
  for (const RecordedFirmwareModule& module : recorded.firmware) {
    const std::string name = FirmwareName(module);
    if (!CatalogueTypeOf(module.typeCode)) {
      plan.skipped.push_back({name, "the library knows no module of type code " + std::to_string(module.typeCode)});
      continue;
    }
    if (module.deviceIds.empty()) {
      plan.skipped.push_back({name,
                              "no endpoint of the file with a device path leads to its adapter, so its device "
                              "id is not known"});
      continue;
    }
    std::string why;
    const std::optional<std::size_t> row = Addressable(MatchingRecords(module, catalogue), entries, why);
    if (!row) {
      plan.skipped.push_back({name, why.empty() ? "this machine has no such module (device id " +
                                                      module.deviceIds.front() + ", pin, type and GUID)"
                                                : why});
      continue;
    }
    const std::string& path = *entries[*row].path;
    const auto [taken, first] = written.emplace(path, name);
    if (!first) {
      plan.skipped.push_back({name, "its module path on this machine is that of " + taken->second});
      continue;
    }
    for (const auto& [id, block] : module.parameters) {
      plan.writes.push_back({path, *row, id, block, 0, name + ", parameter " + id, false, ""});
    }
    plan.writes.push_back({path, *row, "", {}, module.enabled, name + ", enable byte", false, ""});
  }
}

void PlanApo(const RecordedMachine& recorded, const CatalogueIndex& catalogue, Plan& plan) {
  const std::vector<CatalogueEntry>& entries = catalogue.entries();
  for (const RecordedApoValue& value : recorded.apoValues) {
    const std::string name = "FX property " + value.name + " of endpoint " + value.endpoint;
    const std::vector<std::size_t> rows = MatchingRecords(value, catalogue);
    if (rows.empty()) {
      plan.skipped.push_back({name, "this machine has no APO module " + value.moduleGuid + " on that endpoint (" +
                                        (value.deviceId.empty() ? std::string("the file gives it no device path")
                                                                : value.deviceId + "/" + value.endpointName) +
                                        ")"});
      continue;
    }
    if (!value.block && !value.number) {
      plan.skipped.push_back({name, "restore writes blocks (VT_BLOB) and status values; it is " + value.unusable});
      continue;
    }
    std::vector<std::size_t> candidates;
    for (const std::size_t row : rows) {
      if (value.number.has_value() == IsStatusValue(value, entries[row])) candidates.push_back(row);
    }
    if (candidates.empty()) {
      plan.skipped.push_back({name,
                              "a number (VT_UI4) that is no module's status value; restore writes other values "
                              "as blocks (VT_BLOB) only"});
      continue;
    }
    if (value.number && *value.number > 255) {
      plan.skipped.push_back({name, "its status value " + std::to_string(*value.number) +
                                        " does not fit the status byte the library writes"});
      continue;
    }
    std::string why;
    const std::optional<std::size_t> row = Addressable(candidates, entries, why);
    if (!row) {
      plan.skipped.push_back({name, why});
      continue;
    }
    if (value.number) {
      plan.writes.push_back({*entries[*row].path, *row, "", {}, *value.number, name, false, ""});
    } else {
      plan.writes.push_back({*entries[*row].path, *row, value.name, *value.block, 0, name, false, ""});
    }
  }
}

// Makes the writes, saved once at the end: a save that fails leaves the
// machine file as it was, so no write was kept and each counts as failed.
// Returns how many failed.
std::size_t MakeWrites(const Invocation& call, Library& library, std::vector<Write>& writes) {
  ChangesSavedOnce saves;
  Progress progress(call, "restore");
  for (Write& write : writes) {
    progress.Show(static_cast<std::size_t>(&write - writes.data()), writes.size(), write.Text(false));
    const Outcome outcome = write.IsStatus()
                                ? library.SetModuleStatus(write.path, static_cast<std::uint8_t>(write.status))
                                : library.SetParameters(write.path, write.parameterId, write.block);
    write.done = outcome.ok();
    if (!write.done) {
      write.error = Printable(outcome.error);
      write.error.pop_back();
    }
  }
  if (const std::string notKept = saves.Save(); !notKept.empty()) {
    for (Write& write : writes) {
      if (!write.done) continue;
      write.done = false;
      write.error = notKept;
    }
  }
  return static_cast<std::size_t>(std::count_if(writes.begin(), writes.end(), [](const Write& w) { return !w.done; }));
}

// Whether the machine holds what the write would leave: the same block, or
// the status it would read back (an APO module reads any value but 0 as on,
// and is written 1 for on and 0 for anything else).
bool Holds(Library& library, const std::vector<CatalogueEntry>& entries, const Write& write) {
  if (write.IsStatus()) {
    std::uint8_t status = 0;
    if (!library.GetModuleStatus(write.path, status).ok()) return false;
    const bool firmware = entries[write.row].location == KORVANE_LOCATION_FW;
    return firmware ? status == write.status : status == (write.status == 1 ? 1 : 0);
  }
  std::vector<std::uint8_t> block;
  return library.ReadParameters(write.path, write.parameterId, block).ok() && block == write.block;
}

// The recorded DSP modules this machine holds blocks of at ids outside those
// the file read, found as params finds them: the file cannot vouch for those
// blocks, and restore leaves them as they are. Nothing for a file that found
// its ids itself (auto).
std::vector<std::string> Unvouched(Library& library, const RecordedMachine& recorded,
                                   const std::vector<CatalogueEntry>& entries, const CatalogueIndex& catalogue,
                                   const Json& document, const std::string& file) {
  const std::optional<std::string> named = RecordedParameterIds(document);
  std::string problem;
  const std::optional<korvane::snapshot::ParameterIds> read =
      named ? korvane::snapshot::ParameterIds::Parse(*named, problem) : korvane::snapshot::ParameterIds::Default();
  if (!read || read->IsAuto()) return {};
  const auto inside = [&](std::uint32_t id) {
    return std::any_of(read->Ranges().begin(), read->Ranges().end(),
                       [&](const auto& range) { return id >= range.first && id <= range.second; });
  };
  std::vector<std::string> notes;
  for (const RecordedFirmwareModule& module : recorded.firmware) {
    std::string why;
    const std::optional<std::size_t> row = Addressable(MatchingRecords(module, catalogue), entries, why);
    if (!row) continue;
    std::string outside;
    korvane::snapshot::ParameterIds::Auto().Probe([&](std::uint32_t id) {
      std::vector<std::uint8_t> block;
      if (!library.ReadParameters(*entries[*row].path, std::to_string(id), block).ok()) return false;
      if (!inside(id)) outside += (outside.empty() ? "" : ", ") + std::to_string(id);
      return true;
    });
    if (outside.empty()) continue;
    notes.push_back(FirmwareName(module) + " holds blocks at ids " + outside + " that " +
                    (file == "-" ? std::string("standard input") : file) + " cannot vouch for: it read " +
                    (named ? "ids " + *named : "ids 0-63 as far as can be told (it does not say which it read)") +
                    "; restore leaves them as they are");
  }
  return notes;
}

std::string FailedWrites(std::size_t failed, std::size_t writes) {
  return std::to_string(failed) + " of " + std::to_string(writes) + " write(s) failed";
}

std::string NothingHere(const std::string& file) {
  return "nothing that " + (file == "-" ? std::string("standard input") : file) + " records is on this machine";
}

// The result with --json: every write (with --dry-run, every one that would
// change something) with what became of it, every skip. A run that went
// ahead but failed is a failure with its result.
Json ResultOf(const Invocation& call, const Options& options, const Plan& plan, std::size_t failed, bool nothing,
              std::size_t equal, const std::vector<std::string>& unvouched) {
  Json writes = Json::array();
  for (const Write& write : plan.writes) {
    Json item{{"path", write.path}, {"row", write.row}, {"recorded", write.origin}};
    if (write.IsStatus()) {
      item["status"] = write.status;
    } else {
      item["parameterId"] = write.parameterId;
      item["size"] = write.block.size();
      item["hex"] = HexString(write.block);
    }
    item["done"] = write.done;
    if (!write.error.empty()) item["error"] = write.error;
    writes.push_back(std::move(item));
  }
  Json skipped = Json::array();
  for (const Skip& skip : plan.skipped) skipped.push_back(Json{{"recorded", skip.what}, {"why", skip.why}});
  Json result = SuccessResult(call);
  if (failed > 0 || nothing) {
    result["ok"] = false;
    result["exitStatus"] = kFailure;
    result["error"] = failed > 0 ? FailedWrites(failed, plan.writes.size()) : NothingHere(options.file);
    result["details"] = Json::array();
  }
  result["file"] = options.file;
  result["dryRun"] = options.dryRun;
  result["writes"] = std::move(writes);
  result["skipped"] = std::move(skipped);
  result["failed"] = failed;
  result["unvouched"] = unvouched;
  if (options.dryRun) result["equal"] = equal;
  return result;
}

// The writes as text, one a line, then the skips and the summary.
void PrintPlan(std::ostream& out, const Options& options, const Plan& plan, const std::string& summary) {
  for (const Write& write : plan.writes) {
    if (options.dryRun) {
      out << "would " << write.Text(false) << "\n";
    } else if (write.done) {
      out << write.Text(true) << "\n";
    } else {
      out << "failed to " << write.Text(false) << ": " << write.error << "\n";
    }
  }
  for (const Skip& skip : plan.skipped) out << "skipped: " << skip.what << ": " << skip.why << "\n";
  out << summary << "\n";
}

// Reads the file, makes the machine ready and writes (or, with --dry-run,
// lists what would change of) every recorded value this machine has a module for. Returns 1 when a
// write failed or nothing recorded is on this machine.
int Run(const Invocation& call, const Options& options) {
  const std::string& file = options.file;
  std::ostream& out = call.out;
  std::ostream& err = call.err;
  const Json document = ReadMachineFile(file);
  const RecordedMachine recorded = ReadRecordedMachine(document, file);
  CheckRestorable(document, recorded, file == "-" ? "standard input" : "'" + file + "'");
  if (options.dryRun) {
    call.PrepareMachineToRead();
  } else {
    call.PrepareMachine();
  }

  Library library(VerboseLogger(call));
  if (const Outcome init = library.Init(); !init.ok()) throw LibraryFailure(init.error);
  const std::vector<CatalogueEntry> entries = library.ReadCatalogue().entries;

  Plan plan;
  const CatalogueIndex catalogue(entries);
  PlanFirmware(recorded, catalogue, plan);
  PlanApo(recorded, catalogue, plan);

  std::size_t equal = 0;
  if (options.dryRun) {
    // Only what would change is listed; what the machine holds already is counted.
    const auto before = plan.writes.size();
    plan.writes.erase(std::remove_if(plan.writes.begin(), plan.writes.end(),
                                     [&](const Write& write) { return Holds(library, entries, write); }),
                      plan.writes.end());
    equal = before - plan.writes.size();
  }
  const std::size_t failed = options.dryRun ? 0 : MakeWrites(call, library, plan.writes);

  const std::vector<std::string> unvouched = Unvouched(library, recorded, entries, catalogue, document, file);
  for (const std::string& note : unvouched) err << "korvanectl: note: " << note << "\n";

  const bool nothing = plan.writes.empty() && equal == 0 && !plan.skipped.empty();
  const std::string source = file == "-" ? std::string("standard input") : file;
  const std::string summary =
      options.dryRun ? "would restore " + std::to_string(plan.writes.size()) + " value(s) from " + source + "; " +
                           std::to_string(equal) + " already equal, " + std::to_string(plan.skipped.size()) + " skipped"
                     : "restored " + std::to_string(plan.writes.size() - failed) + " value(s) from " + source + "; " +
                           std::to_string(failed) + " failed, " + std::to_string(plan.skipped.size()) + " skipped";
  if (call.json) {
    out << ResultOf(call, options, plan, failed, nothing, equal, unvouched).dump(2) << "\n";
  } else {
    PrintPlan(out, options, plan, summary);
  }
  if (failed > 0) {
    err << "korvanectl: " << FailedWrites(failed, plan.writes.size()) << "\n";
    return kFailure;
  }
  if (nothing) {
    err << "korvanectl: " << NothingHere(file) << "\n";
    return kFailure;
  }
  return kSuccess;
}

}  // namespace

Command Restore() {
  return {"restore", "Write the parameter blocks and on/off states a snapshot records back to this machine's modules",
          false, [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command
                .add_option("file", options->file,
                            "The machine file (a snapshot) to restore from (- for standard input)")
                ->type_name("FILE")
                ->required();
            command.add_flag("--dry-run", options->dryRun, "List the writes without making them");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
