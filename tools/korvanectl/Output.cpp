/*
 * Turns the end of a run into stream text and an exit status. RunReported calls the command and
 * passes what it catches to ReportUsageError or ReportFailure, which write plain text to `err`
 * and, with --json, give the same parts to PrintFailure for `out`. A success starts from
 * SuccessResult and ends in PrintResult, which writes nothing without --json.
 */
#include "Output.h"

#include "Errors.h"
#include "Text.h"

namespace korvanectl {

namespace {

void PrintFailure(const Invocation& call, int status, const std::string& error, const std::vector<std::string>& details,
                  const std::string& hint, const std::string& help = "") {
  Json result{{"ok", false},       {"command", call.CommandName()}, {"schema", kJsonSchema},
              {"exitStatus", status}, {"error", error},              {"details", details}};
  // An empty hint or help is left out, so a reader tests for the member; `details` is there even
  // when empty, as [].
  if (!hint.empty()) result["hint"] = hint;
  if (!help.empty()) result["help"] = help;
  call.out << result.dump(2) << "\n";
}

}  // namespace

int ReportFailure(const Invocation& call, int status, const std::string& message,
                  const std::vector<std::string>& details, const std::string& hint) {
  call.err << message << "\n";
  for (const std::string& detail : details) call.err << "  detail: " << detail << "\n";
  if (!hint.empty()) call.err << "korvanectl: " << hint << "\n";
  if (call.json) PrintFailure(call, status, message, details, hint);
  return status;
}

int ReportUsageError(const Invocation& call, const std::string& message, const std::string& hint,
                     const std::string& help) {
  call.err << "korvanectl: " << message << "\n";
  if (!hint.empty()) call.err << "korvanectl: " << hint << "\n";
  if (!help.empty()) call.err << help << "\n";
  if (call.json) PrintFailure(call, kUsage, message, {}, hint, help);
  return kUsage;
}

int RunReported(const Invocation& call, const std::function<int()>& run) {
  // The handlers for the two kinds that carry a hint stand before the one for std::exception,
  // which passes on the message alone.
  try {
    return run();
  } catch (const UsageError& e) {
    return ReportUsageError(call, e.what(), e.hint);
  } catch (const LibraryFailure& e) {
    // The library's own text, unchanged: hosts show it to people.
    return ReportFailure(call, kFailure, e.what(), e.details, e.hint);
  } catch (const std::exception& e) {
    return ReportFailure(call, kFailure, e.what());
  }
}

std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  return "unknown command '" + word + "'" + DidYouMean(word, commands);
}

Json SuccessResult(const Invocation& call) {
  return Json{{"ok", true}, {"command", call.CommandName()}, {"schema", kJsonSchema}};
}

int PrintResult(const Invocation& call, const Json& result) {
  if (call.json) call.out << result.dump(2) << "\n";
  return kSuccess;
}

}  // namespace korvanectl
