// The tool's commands, each run against the library's C interface alone: Init,
// then one operation, with the outcome as text or as JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace korvanectl {

struct Invocation {
  std::string command;  // modules, get, set, enable, disable, status, log, snapshot, restore, graph
  bool json = false;
  bool verbose = false;
  std::optional<std::string> machine;  // Linux: the machine file to run on
  std::string path;                    // module path
  std::string parameter;               // parameter id
  std::string size;                    // get: the block's size, as typed
  std::optional<std::string> hex;      // set: the block as hex
  std::optional<std::string> in;       // set: a file holding the block
  bool allowEmpty = false;             // set: an empty block is meant
  // get: a file to write the block to; snapshot: the machine file; graph: the drawing
  std::optional<std::string> out;
  std::optional<std::string> parameters;  // snapshot: the DSP parameter ids to read
  std::optional<std::string> file;        // restore: the machine file to restore from
  bool dryRun = false;                    // restore: list the writes only
  std::string format = "dot";             // graph: dot, svg or png
};

// Runs one command; returns the exit status (0, 1 or 2). Results go to
// `out`, the library's log (with --verbose), notes and errors to `err`.
int Run(const Invocation& call, std::ostream& out, std::ostream& err);

// Reports a command line that does not parse; returns exit status 2.
int ReportUsageError(const Invocation& call, const std::string& message, std::ostream& out, std::ostream& err);

}  // namespace korvanectl
