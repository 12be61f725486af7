// How a run of the tool ends on its streams: a failure as text on standard
// error (and as a JSON result with --json), a success's JSON result.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Command.h"

namespace korvanectl {

using Json = nlohmann::ordered_json;

// The version of the shape every --json output follows (docs/json.md), its
// "schema" member: raised when a member changes its meaning or goes.
inline constexpr int kJsonSchema = 1;

// Where help is, said after a usage error.
inline constexpr const char kUsageHelp[] = "Run 'korvanectl help' for usage.";
inline constexpr const char kCommandsHelp[] = "Run 'korvanectl help' for the commands.";

// Writes the message, the details and the hint to `err` and, with --json,
// the failed result to `out`. Returns `status`.
int ReportFailure(const Invocation& call, int status, const std::string& message,
                  const std::vector<std::string>& details = {}, const std::string& hint = "");

// Reports a command line that does not parse or input that is refused, as
// "korvanectl: message", the tool's guess at what was meant (`hint`), and
// the line that says where help is; returns exit status 2. With --json: the
// message as "error", the guess as "hint", the help line as "help".
int ReportUsageError(const Invocation& call, const std::string& message, const std::string& hint = "",
                     const std::string& help = "");

// Runs `run`, reporting what it throws: a UsageError with status 2, a
// LibraryFailure with the library's text unchanged and status 1, any other
// exception with status 1.
int RunReported(const Invocation& call, const std::function<int()>& run);

// What a user who typed an unknown command is told, with the commands it is
// most like (kCommandsHelp says where the others are).
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands);

// The result object of a successful run: {"ok": true, "command": name,
// "schema": kJsonSchema}.
Json SuccessResult(const Invocation& call);

// Writes a result to `out` with --json. Returns exit status 0.
int PrintResult(const Invocation& call, const Json& result);

}  // namespace korvanectl
