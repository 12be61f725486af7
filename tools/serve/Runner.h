// The workbench does what the tool's commands do by running them, in this
// process, as the command line would: the same checks, refusals and texts,
// and the machine held for writing only while a command that changes it
// runs, so other writers are not locked out while the page is idle.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"

namespace korvanectl::serve {

struct LogEntry {
  unsigned char level;
  std::string message;
};

// What one command run printed, and the library's log during it.
struct CommandRun {
  int status = 0;   // the exit status the tool would have ended with
  std::string out;  // its standard output (the JSON result with json)
  std::string err;  // its standard error
  std::vector<LogEntry> log;
};

class Runner {
 public:
  // `machine`: the tool's --machine, for every run.
  explicit Runner(std::optional<std::string> machine);

  // Whether the tool has a command of this name.
  bool Has(const std::string& name) const;

  // Runs `words` (the command's name first, then its arguments) as
  // `korvanectl [--json] WORDS...` would; one run at a time.
  CommandRun Run(const std::vector<std::string>& words, bool json);

 private:
  std::optional<std::string> machine_;
  std::vector<Command> table_;
  std::mutex mutex_;
};

}  // namespace korvanectl::serve
