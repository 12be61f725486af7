#include "Session.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>

#include "Errors.h"
#include "Text.h"

namespace korvanectl {

namespace {

// The text the library fails a path with when no module matches it. The
// tool answers it with the listed path that differs only in letter case.
constexpr const char kNotFound[] = "Could not find a matching audio module for path: ";

// Pin ids gathered for one endpoint are tried again for every later endpoint
// of the same adapter, so a later endpoint also lists the modules of an
// earlier endpoint's pin: such rows get a note naming the pin's endpoint.
void MarkBorrowedPins(std::vector<Row>& rows) {
  // The first firmware row of each adapter and pin, looked up as the rows go.
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> first;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CatalogueEntry& entry = rows[i].entry;
    if (entry.location != 1) continue;
    const auto [earliest, isFirst] = first.emplace(std::make_pair(entry.deviceId, entry.propertyPinId), i);
    if (isFirst) continue;
    const CatalogueEntry& earlier = rows[earliest->second].entry;
    if (earlier.endpointGuid != entry.endpointGuid) {
      rows[i].note = "the modules of " + earlier.endpointName + "'s pin " + std::to_string(entry.propertyPinId) +
                     " (pin ids carry over to later endpoints of the same adapter)";
    }
  }
}

}  // namespace

void AddPathArgument(CLI::App& command, std::string& path) {
  command.add_option("path", path, "Module path, or @N")->type_name("PATH")->required();
}

void AddParameterArgument(CLI::App& command, std::string& parameter) {
  command.add_option("parameter", parameter, "Parameter id")->type_name("PARAM")->required();
}

void Recorder::Log(unsigned char level, const std::string& message) {
  if (keepAll_ || level == 1) entries_.emplace_back(level, message);
  if (echo_) err_ << LogLine(level, message) << std::flush;
}

Library::Logger VerboseLogger(const Invocation& call) {
  if (!call.verbose) return nullptr;
  std::ostream& err = call.err;
  return [&err](unsigned char level, const std::string& text) { err << LogLine(level, text) << std::flush; };
}

SharedSession::SharedSession(const Invocation& call, Log kept)
    : recorder(call.verbose, kept == Log::Whole, call.err),
      library([this](unsigned char level, const std::string& text) { recorder.Log(level, text); }) {}

Session::Session(const Invocation& call, Log kept)
    : call_(call),
      own_(call.shared ? nullptr : std::make_unique<SharedSession>(call, kept)),
      shared_(call.shared ? *call.shared : *own_),
      from_(shared_.recorder.entries().size()) {}

void Session::Start() {
  if (!shared_.initialized) {
    Check(shared_.library.Init());
    shared_.initialized = true;
  }
  from_ = shared_.recorder.entries().size();
}

int Session::Run(const std::function<void(Json& result)>& body) {
  Json result;
  try {
    Start();
    result = SuccessResult(call_);
    body(result);
  } catch (const UsageError&) {
    throw;
  } catch (const LibraryFailure&) {
    throw;
  } catch (const std::exception& e) {
    // An exception that passed through the library, with what it logged.
    Failed(e.what());
  }
  return PrintResult(call_, result);
}

void Session::Check(const Outcome& outcome, const std::function<std::string()>& why) {
  if (!outcome.ok()) Failed(outcome.error, why ? why() : "");
}

void Session::Failed(const std::string& text, const std::string& more) {
  LibraryFailure failure(text);
  const auto& entries = shared_.recorder.entries();
  for (std::size_t i = from_; i < entries.size(); ++i) {
    if (entries[i].first != 1) continue;
    const std::string detail = Printable(entries[i].second);
    const std::string line = detail.substr(0, detail.size() - 1);
    if (line != text && std::find(failure.details.begin(), failure.details.end(), line) == failure.details.end()) {
      failure.details.push_back(line);
    }
  }
  if (!more.empty()) failure.details.push_back(more);
  if (!path_.empty() && text.rfind(kNotFound, 0) == 0) {
    failure.hint = LetterCaseHint();
    if (failure.hint.empty()) failure.hint = TypingHint(path_, "the module path");
  }
  throw failure;
}

// Device ids are compared exactly, while Windows shows hardware ids in upper
// case: name the listed path that differs only in letter case.
std::string Session::LetterCaseHint() {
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

const std::vector<Row>& Session::Rows() {
  std::optional<std::vector<Row>>& rows = shared_.rows;
  if (rows) return *rows;
  Catalogue catalogue = shared_.library.ReadCatalogue();
  shared_.windows81OrLater = catalogue.windows81OrLater;
  rows.emplace();
  for (CatalogueEntry& entry : catalogue.entries) rows->push_back({std::move(entry), ""});
  MarkBorrowedPins(*rows);
  return *rows;
}

std::string Session::ResolvePath(const std::string& given, Json& result) {
  if (given.empty() || given[0] != '@' || given.find('/') != std::string::npos) return path_ = given;
  const std::optional<std::uint64_t> row = ParseCount(given.substr(1));
  if (!row) {
    throw UsageError("'" + given + "' is neither a module path nor @N, the # of a row of 'korvanectl modules'",
                     TypingHint(given, "it"));
  }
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
  return path_ = *chosen.entry.path;
}

Session::UnloggedReads::UnloggedReads(Session& session) : session_(session) {
  if (!session_.call_.verbose) session_.shared_.library.Listen(false);
}

Session::UnloggedReads::~UnloggedReads() { session_.shared_.library.Listen(true); }

const CatalogueEntry* Session::ApoModuleAt(const std::string& path) {
  try {
    for (const Row& row : Rows()) {
      if (row.entry.location == 2 && row.entry.path && *row.entry.path == path) return &row.entry;
    }
  } catch (const std::exception&) {
    // No catalogue: nothing to say.
  }
  return nullptr;
}

std::optional<unsigned char> Session::ModuleStatus(const Row& row) {
  if (!row.entry.path) return std::nullopt;
  std::uint8_t status = 0;
  if (!shared_.library.GetModuleStatus(*row.entry.path, status).ok()) return std::nullopt;
  return status;
}

}  // namespace korvanectl
