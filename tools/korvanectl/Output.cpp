#include "Output.h"

#include "Errors.h"
#include "Text.h"

namespace korvanectl {

int ReportFailure(const Invocation& call, int status, const std::string& message,
                  const std::vector<std::string>& details, const std::string& hint) {
  call.err << message << "\n";
  for (const std::string& detail : details) call.err << "  detail: " << detail << "\n";
  if (!hint.empty()) call.err << "korvanectl: " << hint << "\n";
  if (call.json) {
    Json result{{"ok", false}, {"command", call.CommandName()}, {"exitStatus", status}, {"error", message}};
    if (status == kFailure) result["details"] = details;
    if (!hint.empty()) result["hint"] = hint;
    call.out << result.dump(2) << "\n";
  }
  return status;
}

int ReportUsageError(const Invocation& call, const std::string& message, const std::string& hint) {
  return ReportFailure(call, kUsage, "korvanectl: " + message, {}, hint);
}

int RunReported(const Invocation& call, const std::function<int()>& run) {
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
  return "unknown command '" + word + "'" + DidYouMean(word, commands) + "\nRun 'korvanectl help' for the commands.";
}

Json SuccessResult(const Invocation& call) { return Json{{"ok", true}, {"command", call.CommandName()}}; }

int PrintResult(const Invocation& call, const Json& result) {
  if (call.json) call.out << result.dump(2) << "\n";
  return kSuccess;
}

}  // namespace korvanectl
