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
#include "Output.h"
#include "Platform.h"
#include "Progress.h"
#include "RecordedModules.h"
#include "Session.h"
#include "SnapshotMark.h"
#include "Text.h"
#include "commands/Table.h"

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

Json ReadDocument(const std::string& name) {
  const std::string text = ReadInput(name, name == "-" ? "standard input" : "'" + name + "'",
                                     InputKind::kRegularFile, std::cin);
  return ReadMachineDocument(text, name);
}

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

// The result with --json: every write with what became of it, every skip.
Json ResultOf(const Invocation& call, const Options& options, const Plan& plan, std::size_t failed, bool nothing) {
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
  return Json{{"ok", failed == 0 && !nothing}, {"command", call.CommandName()}, {"file", options.file},
              {"dryRun", options.dryRun},      {"writes", std::move(writes)},   {"skipped", std::move(skipped)},
              {"failed", failed}};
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
// lists) every recorded value this machine has a module for. Returns 1 when a
// write failed or nothing recorded is on this machine.
int Run(const Invocation& call, const Options& options) {
  const std::string& file = options.file;
  std::ostream& out = call.out;
  std::ostream& err = call.err;
  const Json document = ReadDocument(file);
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

  const std::size_t failed = options.dryRun ? 0 : MakeWrites(call, library, plan.writes);

  const bool nothing = plan.writes.empty() && !plan.skipped.empty();
  const std::string summary = std::string(options.dryRun ? "would restore " : "restored ") +
                              std::to_string(plan.writes.size() - failed) + " value(s) from " +
                              (file == "-" ? std::string("standard input") : file) + "; " + std::to_string(failed) +
                              " failed, " + std::to_string(plan.skipped.size()) + " skipped";
  if (call.json) {
    out << ResultOf(call, options, plan, failed, nothing).dump(2) << "\n";
  } else {
    PrintPlan(out, options, plan, summary);
  }
  if (failed > 0) {
    err << "korvanectl: " << failed << " of " << plan.writes.size() << " write(s) failed\n";
    return kFailure;
  }
  if (nothing) {
    err << "korvanectl: nothing that " << (file == "-" ? std::string("standard input") : file)
        << " records is on this machine\n";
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
