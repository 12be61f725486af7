// What a command of the tool is: its name, whether it only reads the machine,
// its own options and the function that runs it. The commands themselves are
// in commands/, one file each, and listed in commands/Table.h.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace korvanectl {

struct Command;
struct SharedSession;

// One run of the tool: the command chosen, the global options and the
// streams. Results go to `out`; the library's log (with --verbose), notes
// and errors to `err`.
struct Invocation {
  const Command* command = nullptr;  // nothing while the line has not parsed
  const CLI::App* app = nullptr;     // the whole command line, for help and completion
  bool json = false;
  bool verbose = false;
  std::optional<std::string> machine;  // Linux: the machine file to run on
  std::ostream& out;
  std::ostream& err;
  bool quiet = false;  // no progress on standard error
  // The library object and Init that a batch's lines share; the machine is
  // ready then. Nothing for a command run alone.
  SharedSession* shared = nullptr;

  // The command's name, or "" before one is known.
  std::string CommandName() const;
  // Makes the machine ready, held for writing unless the command only reads.
  void PrepareMachine() const;
  // Makes the machine ready for reading only, whatever the command is.
  void PrepareMachineToRead() const;
};

// Runs the command with the options its Define bound; returns the exit status
// (0, 1 or 2). May throw UsageError, LibraryFailure or another exception,
// which the caller reports.
using RunFunction = std::function<int(const Invocation& call)>;

struct Command {
  const char* name;
  const char* summary;  // the line --help shows
  // Whether the command leaves what the machine keeps as it is. A command
  // that changes it takes the machine file for writing.
  bool readsOnly;
  // Adds the command's positionals and options to its part of the command
  // line, into storage the returned function owns.
  std::function<RunFunction(CLI::App& command)> define;
  // Whether a line of a batch may run it: the commands that act on modules
  // through the library object the lines share.
  bool inBatch = false;
};

// The names of the commands on a command line, in the order of the table.
std::vector<std::string> CommandNames(const CLI::App& app);

// A word of `arguments` (the program's name first) that looks like a long
// option but is none of those `command` takes (with `app`'s), with the
// options it is most like; nothing when every option word is known or no
// known one is near.
std::optional<std::string> MistypedOption(const std::vector<std::string>& arguments, const CLI::App& app,
                                          const CLI::App* command);

}  // namespace korvanectl
