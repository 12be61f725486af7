/*
 * Runs one command line inside this process and returns its status, printed text and log as a
 * value. Run finds the first word in the table the constructor built, has that command define its
 * options on a parser made for this run, then parses the words and calls the function the command
 * gave back. Output goes to local string streams instead of the console, and one mutex is held
 * throughout.
 */
#include "Runner.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>
#include <utility>

#include "Errors.h"
#include "Library.h"
#include "Output.h"
#include "commands/Table.h"

#if !defined(_WIN32)
#include "winsim/Machine.h"
#endif

namespace korvanectl::serve {

namespace {

// The machine a run installed is let go, and with it the writer's lock on
// its file: the next run loads the file again, with what others wrote since.
void ReleaseMachine() {
#if !defined(_WIN32)
  winsim::Install(nullptr);
#endif
}

}  // namespace

Runner::Runner(std::optional<std::string> machine) : machine_(std::move(machine)), table_(CommandTable()) {}

bool Runner::Has(const std::string& name) const {
  return std::any_of(table_.begin(), table_.end(), [&](const Command& command) { return name == command.name; });
}

CommandRun Runner::Run(const std::vector<std::string>& words, bool json) {
  const std::lock_guard<std::mutex> lock(mutex_);
  CommandRun run;
  std::ostringstream out;
  std::ostringstream err;
  const auto command = std::find_if(table_.begin(), table_.end(),
                                    [&](const Command& entry) { return !words.empty() && words[0] == entry.name; });
  CLI::App app{"", "korvanectl"};
  app.allow_windows_style_options(false);
  // The command pointer refers into table_, so the table must not change while a run is going on.
  Invocation call{command == table_.end() ? nullptr : &*command, &app, json, false, machine_, out, err};
  call.quiet = true;  // progress belongs to a terminal, not to a page
  if (command == table_.end()) {
    run.status = ReportUsageError(call, "this korvanectl has no command '" + (words.empty() ? "" : words[0]) + "'");
  } else {
    CLI::App* line = app.add_subcommand(command->name, command->summary);
    RunFunction function = command->define(*line);
    std::vector<const char*> argv = {"korvanectl"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
      const LogTap tap([&](unsigned char level, const std::string& message) { run.log.push_back({level, message}); });
      run.status = RunReported(call, [&] { return function(call); });
    } catch (const CLI::ParseError& e) {
      // CLI11's help request is a ParseError too, so a word such as --help ends here as a usage
      // error.
      run.status = ReportUsageError(call, e.what());
    }
    // Reached after a parse error too, and still under the lock, so the next run starts only once
    // the machine is let go.
    ReleaseMachine();
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace korvanectl::serve
