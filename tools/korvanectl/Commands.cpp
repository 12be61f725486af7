#include "Commands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "Errors.h"
#include "Library.h"
#include "Platform.h"
#include "Graph.h"
#include "Restore.h"
#include "SnapshotCommand.h"
#include "Text.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

// A file name as typed, UTF-8: opened by its wide name on Windows, so that
// names outside the ANSI code page open too.
std::filesystem::path FilePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// Keeps the library's whole log and, with --verbose, shows it as it comes.
class Recorder {
 public:
  Recorder(bool echo, std::ostream& err) : echo_(echo), err_(err) {}

  void Log(unsigned char level, const std::string& message) {
    entries_.emplace_back(level, message);
    if (echo_) err_ << LogLine(level, message) << std::flush;
  }

  const std::vector<std::pair<unsigned char, std::string>>& entries() const { return entries_; }

 private:
  bool echo_;
  std::ostream& err_;
  std::vector<std::pair<unsigned char, std::string>> entries_;
};

// The input of a command, checked before the machine is touched, so that a
// typing error costs no discovery and changes nothing.
struct Checked {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> block;
};

// A FILE of "-": standard input for --in, standard output for --out.
bool IsStandardStream(const std::optional<std::string>& file) { return file && *file == "-"; }

// The raw bytes of a block from a file, or from standard input for "-".
std::vector<std::uint8_t> ReadBlock(const std::string& name) {
  const std::string what = name == "-" ? "cannot read the block from standard input" : "cannot read --in file '" + name + "'";
  std::ifstream file;
  std::istream* in = &std::cin;
  if (name == "-") {
    BinaryMode(stdin);
  } else {
    std::error_code error;
    if (std::filesystem::is_directory(FilePath(name), error)) throw UsageError(what + ": it is a folder");
    file.open(FilePath(name), std::ios::binary);
    if (!file) throw UsageError(what + ": no such file, or it cannot be opened");
    in = &file;
  }
  // read() turns a failure of the file below into badbit, never into an
  // exception of the library's own.
  std::vector<std::uint8_t> block;
  char chunk[4096];
  while (*in) {
    in->read(chunk, sizeof chunk);
    block.insert(block.end(), chunk, chunk + in->gcount());
  }
  if (in->bad()) throw UsageError(what);
  return block;
}

Checked CheckInput(const Invocation& call) {
  Checked checked;
  if (call.command == "get") {
    const std::optional<std::uint64_t> size = ParseCount(call.size);
    if (!size) throw UsageError("--size must be a whole number of bytes, not '" + call.size + "'");
    if (*size > 0xFFFFFFFFull) {
      throw UsageError("--size " + call.size + " is larger than any parameter block (at most 4294967295 bytes)");
    }
    checked.size = *size;
    if (call.json && IsStandardStream(call.out)) {
      throw UsageError("--out - writes the block to standard output, where --json writes the result; give --out a "
                       "file, or leave out one of them");
    }
  }
  if (call.command == "set") {
    if (call.hex.has_value() == call.in.has_value()) {
      throw UsageError("set takes the new block either as --hex HEX or from --in FILE");
    }
    if (call.hex) {
      std::string problem;
      const auto bytes = ParseHex(*call.hex, problem);
      if (!bytes) throw UsageError("--hex '" + *call.hex + "' is not a block of bytes: " + problem);
      checked.block = *bytes;
    } else {
      checked.block = ReadBlock(*call.in);
    }
    // An empty block is most often a slip (an empty variable, the wrong
    // file); writing one must be asked for.
    if (checked.block.empty() && !call.allowEmpty) {
      const std::string source = call.hex ? "--hex '" + *call.hex + "' holds no bytes"
                                 : IsStandardStream(call.in) ? "standard input held no bytes"
                                                             : "--in file '" + *call.in + "' is empty";
      throw UsageError(source + "; give --allow-empty to write an empty block");
    }
  }
  return checked;
}

// The text the library fails a path with when no module matches it. The
// tool answers it with the listed path that differs only in letter case.
constexpr const char kNotFound[] = "Could not find a matching audio module for path: ";

// A module as the listing shows it: its record, with its path (or why none
// names it), and a note when its endpoint shows another endpoint's pin.
struct Row {
  CatalogueEntry entry;
  std::string note;
};

// Pin ids gathered for one endpoint are tried again for every later endpoint
// of the same adapter, so a later endpoint also lists the modules of an
// earlier endpoint's pin: such rows get a note naming the pin's endpoint.
void MarkBorrowedPins(std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CatalogueEntry& entry = rows[i].entry;
    if (entry.location != 1) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const CatalogueEntry& earlier = rows[j].entry;
      if (earlier.location != 1 || earlier.deviceId != entry.deviceId || earlier.propertyPinId != entry.propertyPinId) {
        continue;
      }
      if (earlier.endpointGuid != entry.endpointGuid) {
        rows[i].note = "the modules of " + earlier.endpointName + "'s pin " +
                       std::to_string(entry.propertyPinId) +
                       " (pin ids carry over to later endpoints of the same adapter)";
      }
      break;
    }
  }
}

class Command {
 public:
  Command(const Invocation& call, std::ostream& out, std::ostream& err)
      : call_(call),
        out_(out),
        err_(err),
        recorder_(call.verbose, err),
        library_([this](unsigned char level, const std::string& text) { recorder_.Log(level, text); }) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Json Run(const Checked& input) {
    try {
      return RunCommand(input);
    } catch (const UsageError&) {
      throw;
    } catch (const LibraryFailure&) {
      throw;
    } catch (const std::exception& e) {
      // An exception that passed through the library, with what it logged.
      Failed(e.what());
    }
  }

 private:
  Json RunCommand(const Checked& input) {
    if (const Outcome init = library_.Init(); !init.ok()) Failed(init.error);
    initEnd_ = recorder_.entries().size();
    Json result{{"ok", true}, {"command", call_.command}};
    if (call_.command == "modules") {
      Modules(result);
      return result;
    }
    if (call_.command == "log") {
      Log(result);
      return result;
    }
    path_ = ResolvePath(call_.path, result);
    if (call_.command == "get") {
      Get(input.size, result);
    } else if (call_.command == "set") {
      Set(input.block, result);
    } else if (call_.command == "enable" || call_.command == "disable") {
      SetStatus(call_.command == "enable" ? 1 : 0, result);
    } else if (call_.command == "status") {
      Status(result);
    } else {
      throw UsageError("unknown command '" + call_.command + "'");
    }
    return result;
  }

  // A failure of the library: its text, unchanged, with the errors it logged
  // during the failed call (Init's, or the operation's) as details.
  [[noreturn]] void Failed(const std::string& text) {
    LibraryFailure failure(text);
    const auto& entries = recorder_.entries();
    for (std::size_t i = initEnd_; i < entries.size(); ++i) {
      if (entries[i].first != 1) continue;
      const std::string detail = Printable(entries[i].second);
      const std::string line = detail.substr(0, detail.size() - 1);
      if (line != text && std::find(failure.details.begin(), failure.details.end(), line) == failure.details.end()) {
        failure.details.push_back(line);
      }
    }
    if (!path_.empty() && text.rfind(kNotFound, 0) == 0) failure.hint = LetterCaseHint();
    throw failure;
  }

  // Device ids are compared exactly, while Windows shows hardware ids in
  // upper case: name the listed path that differs only in letter case.
  std::string LetterCaseHint() {
    try {
      const std::vector<Row>& rows = Rows();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].entry.path) continue;
        const std::string& listed = *rows[i].entry.path;
        if (listed != path_ && EqualIgnoringCase(listed, path_)) {
          return "the path of module #" + std::to_string(i) +
                 " differs only in letter case, which module paths do not ignore: " + listed;
        }
      }
    } catch (const std::exception&) {
      // No catalogue to compare with: no hint.
    }
    return "";
  }

  // The catalogue of this Init, as the library hands it out.
  const std::vector<Row>& Rows() {
    if (rows_) return *rows_;
    Catalogue catalogue = library_.ReadCatalogue();
    windows81OrLater_ = catalogue.windows81OrLater;
    rows_.emplace();
    for (CatalogueEntry& entry : catalogue.entries) rows_->push_back({std::move(entry), ""});
    MarkBorrowedPins(*rows_);
    return *rows_;
  }

  // A path as given, or the path of row N for "@N".
  std::string ResolvePath(const std::string& given, Json& result) {
    if (given.empty() || given[0] != '@' || given.find('/') != std::string::npos) return given;
    const std::optional<std::uint64_t> row = ParseCount(given.substr(1));
    if (!row) throw UsageError("'" + given + "' is neither a module path nor @N, the # of a row of 'korvanectl modules'");
    const std::vector<Row>& rows = Rows();
    if (*row >= rows.size()) {
      throw UsageError(given + ": there is no module #" + given.substr(1) + "; " +
                       (rows.empty() ? std::string("'korvanectl modules' lists none")
                                     : "'korvanectl modules' lists #0 to #" + std::to_string(rows.size() - 1)));
    }
    const Row& chosen = rows[static_cast<std::size_t>(*row)];
    if (!chosen.entry.path) {
      throw UsageError(given + ": module #" + given.substr(1) + " has no module path: " + chosen.entry.whyNoPath);
    }
    result["row"] = *row;
    return *chosen.entry.path;
  }

  // The on/off state of a listed module, as `status` reads it.
  std::optional<unsigned char> ModuleStatus(const Row& row) {
    if (!row.entry.path) return std::nullopt;
    std::uint8_t status = 0;
    if (!library_.GetModuleStatus(*row.entry.path, status).ok()) return std::nullopt;
    return status;
  }

  void Modules(Json& result) {
    const std::vector<Row>& catalogue = Rows();
    const bool win81 = windows81OrLater_;
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> paths;
    int firmware = 0;
    int apo = 0;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      const CatalogueEntry& entry = catalogue[i].entry;
      firmware += entry.location == 1 ? 1 : 0;
      apo += entry.location == 2 ? 1 : 0;
      const std::optional<unsigned char> status = ModuleStatus(catalogue[i]);
      Json item{{"index", i},
                {"location", LocationName(entry.location)},
                {"type", TypeName(entry.type)},
                {"level", LevelName(entry.level)},
                {"flow", FlowName(entry.flow)},
                {"endpointName", entry.endpointName},
                {"deviceId", entry.deviceId},
                {"endpointGuid", entry.endpointGuid},
                {"moduleGuid", entry.moduleGuid},
                {"propertyPinId", entry.propertyPinId}};
      if (entry.path) {
        item["path"] = *entry.path;
        paths.push_back("path: " + *entry.path);
      } else {
        item["path"] = nullptr;
        item["noPathBecause"] = entry.whyNoPath;
        paths.push_back("no path: " + entry.whyNoPath);
      }
      item["status"] = status ? Json(*status) : Json(nullptr);
      item["enabled"] = status ? Json(*status != 0) : Json(nullptr);
      if (!catalogue[i].note.empty()) {
        item["note"] = catalogue[i].note;
        paths.back() += "\nnote: " + catalogue[i].note;
      }
      list.push_back(std::move(item));
      rows.push_back({std::to_string(i), !status ? "-" : *status != 0 ? "on" : "off", LocationName(entry.location),
                      TypeName(entry.type), LevelName(entry.level), FlowName(entry.flow), entry.endpointName,
                      entry.deviceId, entry.moduleGuid});
    }
    result["windows81OrLater"] = win81;
    result["firmwareModules"] = firmware;
    result["apoModules"] = apo;
    result["modules"] = std::move(list);
    if (call_.json) return;

    out_ << "Windows 8.1 or later: " << (win81 ? "yes" : "no") << "\n"
         << catalogue.size() << " module(s): " << firmware << " on the DSP (FW), " << apo << " APO\n";
    if (catalogue.empty()) return;
    out_ << "\n";
    const std::vector<std::string> header = {"#",     "STATUS",   "LOCATION",  "TYPE",       "LEVEL",
                                             "FLOW", "ENDPOINT", "DEVICE ID", "MODULE GUID"};
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) widths[c] = header[c].size();
    for (const auto& row : rows) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
    }
    const auto printRow = [&](const std::vector<std::string>& row) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
      }
      out_ << line << "\n";
    };
    printRow(header);
    const std::string indent(widths[0] + 2, ' ');
    for (std::size_t i = 0; i < rows.size(); ++i) {
      printRow(rows[i]);
      std::istringstream lines(paths[i]);
      for (std::string line; std::getline(lines, line);) out_ << indent << line << "\n";
    }
  }

  // Terminal columns of UTF-8 text, near enough: one a character.
  static std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }

  void Log(Json& result) {
    Json log = Json::array();
    for (const auto& [level, message] : recorder_.entries()) {
      log.push_back(Json{{"level", level}, {"message", message}});
      if (!call_.json) out_ << LogLine(level, message);
    }
    result["log"] = std::move(log);
  }

  void Get(std::uint64_t size, Json& result) {
    // One byte more than asked, so that the buffer exists even for size 0.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
    if (const Outcome got = library_.GetParameters(path_, call_.parameter, data.data(), size); !got.ok()) {
      Failed(got.error);
    }
    data.pop_back();
    Describe(result);
    result["size"] = size;
    result["hex"] = HexString(data);
    if (IsStandardStream(call_.out)) {
      // The data has standard output to itself; the status line goes to
      // standard error.
      BinaryMode(stdout);
      out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      out_.flush();
      if (!out_) throw std::runtime_error("korvanectl: cannot write the block to standard output");
      err_ << "wrote " << data.size() << " byte(s) to standard output\n";
      return;
    }
    if (call_.out) {
      std::ofstream file(FilePath(*call_.out), std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      file.close();
      if (!file) throw UsageError("cannot write --out file '" + *call_.out + "'");
      result["out"] = *call_.out;
      if (!call_.json) out_ << "wrote " << data.size() << " byte(s) to " << *call_.out << "\n";
      return;
    }
    if (!call_.json) out_ << (data.empty() ? std::string("(0 bytes)\n") : HexDump(data));
  }

  void Set(const std::vector<std::uint8_t>& block, Json& result) {
    if (const Outcome set = library_.SetParameters(path_, call_.parameter, block); !set.ok()) Failed(set.error);
    Describe(result);
    result["size"] = block.size();
    if (!call_.json) out_ << "wrote " << block.size() << " byte(s) to parameter " << call_.parameter << "\n";
  }

  void SetStatus(unsigned char status, Json& result) {
    if (const Outcome set = library_.SetModuleStatus(path_, status); !set.ok()) Failed(set.error);
    result["path"] = path_;
    result["status"] = status;
    if (!call_.json) out_ << (status == 1 ? "module enabled\n" : "module disabled\n");
  }

  void Status(Json& result) {
    std::uint8_t status = 0;
    if (const Outcome read = library_.GetModuleStatus(path_, status); !read.ok()) Failed(read.error);
    result["path"] = path_;
    result["status"] = status;
    result["enabled"] = status != 0;
    if (call_.json) return;
    if (status == 0) {
      out_ << "disabled\n";
    } else if (status == 1) {
      out_ << "enabled\n";
    } else {
      // A firmware module keeps whatever byte it was sent.
      out_ << "enabled (status byte " << static_cast<int>(status) << ")\n";
    }
  }

  void Describe(Json& result) const {
    result["path"] = path_;
    result["parameterId"] = call_.parameter;
  }

  const Invocation& call_;
  std::ostream& out_;
  std::ostream& err_;
  Recorder recorder_;
  Library library_;  // after the recorder, which its logger writes to
  std::size_t initEnd_ = 0;            // log entries up to the end of Init
  bool windows81OrLater_ = false;      // as the catalogue says
  std::string path_;                   // the module path of the operation
  std::optional<std::vector<Row>> rows_;
};

int Fail(const Invocation& call, std::ostream& out, std::ostream& err, int status, const std::string& message,
         const std::vector<std::string>& details = {}, const std::string& hint = "") {
  err << message << "\n";
  for (const std::string& detail : details) err << "  detail: " << detail << "\n";
  if (!hint.empty()) err << "korvanectl: " << hint << "\n";
  if (call.json) {
    Json result{{"ok", false}, {"command", call.command}, {"exitStatus", status}, {"error", message}};
    if (status == kFailure) result["details"] = details;
    if (!hint.empty()) result["hint"] = hint;
    out << result.dump(2) << "\n";
  }
  return status;
}

// Whether a command may change what the machine keeps; any command not
// known to only read is taken to.
bool ChangesMachine(const std::string& command) {
  return command != "modules" && command != "log" && command != "status" && command != "get" &&
         command != "snapshot" && command != "graph";
}

}  // namespace

int ReportUsageError(const Invocation& call, const std::string& message, std::ostream& out, std::ostream& err) {
  return Fail(call, out, err, kUsage, "korvanectl: " + message);
}

int Run(const Invocation& call, std::ostream& out, std::ostream& err) {
  try {
    // Restore reads its file before it makes the machine ready.
    if (call.command == "restore") return RunRestore(call, out, err);
    const Checked input = CheckInput(call);
    PrepareMachine(call.machine, ChangesMachine(call.command), err);
    if (call.command == "snapshot") return RunSnapshot(call, out, err);
    if (call.command == "graph") return RunGraph(call, out, err);
    Json result = Command(call, out, err).Run(input);
    if (call.json) out << result.dump(2) << "\n";
    return kSuccess;
  } catch (const UsageError& e) {
    return Fail(call, out, err, kUsage, std::string("korvanectl: ") + e.what());
  } catch (const LibraryFailure& e) {
    // The library's own text, unchanged: hosts show it to people.
    return Fail(call, out, err, kFailure, e.what(), e.details, e.hint);
  } catch (const std::exception& e) {
    return Fail(call, out, err, kFailure, e.what());
  }
}

}  // namespace korvanectl
