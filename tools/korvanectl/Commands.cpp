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

#include "Catalogue.h"
#include "Errors.h"
#include "Platform.h"
#include "Text.h"
#include "korvane/Korvane.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

// A file name as typed, UTF-8: opened by its wide name on Windows, so that
// names outside the ANSI code page open too.
std::filesystem::path FilePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// A message as a terminal shows it: the call messages carry "\r\n".
std::string Printable(const std::wstring& message) {
  std::string text = Narrow(message);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

// One line per message; errors stand out with a prefix of their own.
std::string LogLine(unsigned char level, const std::wstring& message) {
  return (level == 1 ? "error: " : "") + Printable(message);
}

// Keeps the library's whole log and, with --verbose, shows it as it comes.
class Recorder : public ILogger {
 public:
  Recorder(bool echo, std::ostream& err) : echo_(echo), err_(err) {}

  void Log(unsigned char level, const std::wstring& message) override {
    entries_.emplace_back(level, message);
    if (echo_) err_ << LogLine(level, message) << std::flush;
  }

  const std::vector<std::pair<unsigned char, std::wstring>>& entries() const { return entries_; }

 private:
  bool echo_;
  std::ostream& err_;
  std::vector<std::pair<unsigned char, std::wstring>> entries_;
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

class Command {
 public:
  Command(const Invocation& call, std::ostream& out, std::ostream& err)
      : call_(call), out_(out), err_(err), recorder_(call.verbose, err) {
    korvane_.SetLogger(&recorder_);
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command() { korvane_.SetLogger(nullptr); }

  Json Run(const Checked& input) {
    std::wstring error;
    if (korvane_.Init(error) == 0) throw LibraryFailure(Narrow(error));
    Json result{{"ok", true}, {"command", call_.command}};
    if (call_.command == "modules") {
      Modules(result);
    } else if (call_.command == "log") {
      Log(result);
    } else if (call_.command == "get") {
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

 private:
  std::vector<CatalogueEntry> Catalogue() const {
    const auto& entries = recorder_.entries();
    // The dump of this Init is the last one the log holds.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!IsCatalogueDump(it->second)) continue;
      if (auto catalogue = ParseCatalogueDump(it->second)) return *catalogue;
      throw std::runtime_error("korvanectl: the catalogue dump in the library's log cannot be read");
    }
    throw std::runtime_error("korvanectl: Init logged no catalogue dump");
  }

  void Modules(Json& result) {
    const std::vector<CatalogueEntry> catalogue = Catalogue();
    const bool win81 = IsWindows81OrHigher();
    Json list = Json::array();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> paths;
    int firmware = 0;
    int apo = 0;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      const CatalogueEntry& entry = catalogue[i];
      firmware += entry.location == 1 ? 1 : 0;
      apo += entry.location == 2 ? 1 : 0;
      const ReadyPath ready = ModulePathFor(entry, win81, IsGuidText);
      Json item{{"index", i},
                {"location", LocationName(entry.location)},
                {"type", TypeName(entry.type)},
                {"level", LevelName(entry.level)},
                {"flow", FlowName(entry.flow)},
                {"endpointName", Narrow(entry.endpointName)},
                {"deviceId", Narrow(entry.deviceId)},
                {"endpointGuid", Narrow(entry.endpointGuid)},
                {"moduleGuid", Narrow(entry.moduleGuid)},
                {"propertyPinId", entry.propertyPinId}};
      if (ready.path) {
        item["path"] = Narrow(*ready.path);
        paths.push_back("path: " + Narrow(*ready.path));
      } else {
        item["path"] = nullptr;
        item["noPathBecause"] = ready.whyNone;
        paths.push_back("no path: " + ready.whyNone);
      }
      list.push_back(std::move(item));
      rows.push_back({std::to_string(i), LocationName(entry.location), TypeName(entry.type), LevelName(entry.level),
                      FlowName(entry.flow), Narrow(entry.endpointName), Narrow(entry.deviceId),
                      Narrow(entry.moduleGuid)});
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
    const std::vector<std::string> header = {"#",    "LOCATION", "TYPE",      "LEVEL",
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
    for (std::size_t i = 0; i < rows.size(); ++i) {
      printRow(rows[i]);
      out_ << std::string(widths[0] + 2, ' ') << paths[i] << "\n";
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
      log.push_back(Json{{"level", level}, {"message", Narrow(message)}});
      if (!call_.json) out_ << LogLine(level, message);
    }
    result["log"] = std::move(log);
  }

  void Get(std::uint64_t size, Json& result) {
    // One byte more than asked, so that the buffer exists even for size 0.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 1);
    std::wstring error;
    if (korvane_.GetParameters(Widen(call_.path), Widen(call_.parameter), data.data(), size, error) == 0) {
      throw LibraryFailure(Narrow(error));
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
    std::wstring error;
    const std::uint8_t none = 0;  // a valid pointer for an empty block
    if (korvane_.SetParameters(Widen(call_.path), Widen(call_.parameter), block.empty() ? &none : block.data(),
                               block.size(), error) == 0) {
      throw LibraryFailure(Narrow(error));
    }
    Describe(result);
    result["size"] = block.size();
    if (!call_.json) out_ << "wrote " << block.size() << " byte(s) to parameter " << call_.parameter << "\n";
  }

  void SetStatus(unsigned char status, Json& result) {
    std::wstring error;
    if (korvane_.SetModuleStatus(Widen(call_.path), status, error) == 0) throw LibraryFailure(Narrow(error));
    result["path"] = call_.path;
    result["status"] = status;
    if (!call_.json) out_ << (status == 1 ? "module enabled\n" : "module disabled\n");
  }

  void Status(Json& result) {
    unsigned char status = 0;
    std::wstring error;
    if (korvane_.GetModuleStatus(Widen(call_.path), status, error) == 0) throw LibraryFailure(Narrow(error));
    result["path"] = call_.path;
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
    result["path"] = call_.path;
    result["parameterId"] = call_.parameter;
  }

  const Invocation& call_;
  std::ostream& out_;
  std::ostream& err_;
  Recorder recorder_;
  Korvane korvane_;
};

int Fail(const Invocation& call, std::ostream& out, std::ostream& err, int status, const std::string& message) {
  err << message << "\n";
  if (call.json) {
    out << Json{{"ok", false}, {"command", call.command}, {"exitStatus", status}, {"error", message}}.dump(2) << "\n";
  }
  return status;
}

}  // namespace

int ReportUsageError(const Invocation& call, const std::string& message, std::ostream& out, std::ostream& err) {
  return Fail(call, out, err, kUsage, "korvanectl: " + message);
}

int Run(const Invocation& call, std::ostream& out, std::ostream& err) {
  try {
    const Checked input = CheckInput(call);
    PrepareMachine(call.machine, err);
    Json result = Command(call, out, err).Run(input);
    if (call.json) out << result.dump(2) << "\n";
    return kSuccess;
  } catch (const UsageError& e) {
    return Fail(call, out, err, kUsage, std::string("korvanectl: ") + e.what());
  } catch (const LibraryFailure& e) {
    // The library's own text, unchanged: hosts show it to people.
    return Fail(call, out, err, kFailure, e.what());
  } catch (const std::exception& e) {
    return Fail(call, out, err, kFailure, e.what());
  }
}

}  // namespace korvanectl
