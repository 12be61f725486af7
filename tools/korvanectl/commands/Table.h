// The table of korvanectl's commands, in the order --help lists them.
//
// Adding a command takes one file and one line here:
//  1. write commands/Name.cpp defining `Command korvanectl::commands::Name()`:
//     its name, its --help line, whether it only reads the machine, and a
//     define function that adds its options to its CLI::App and returns its
//     run function (see Status.cpp for a small one, Get.cpp for one with
//     options; commands that run Init and address modules use Session.h,
//     failures and JSON results go through Output.h);
//  2. add X(Name) to KORVANECTL_COMMANDS below.
// CMake compiles every file in commands/, and the command's name is written
// in its own file only.
#pragma once

#include <vector>

#include "Command.h"

#define KORVANECTL_COMMANDS(X) \
  X(Modules)                   \
  X(Params)                    \
  X(Get)                       \
  X(Set)                       \
  X(Enable)                    \
  X(Disable)                   \
  X(Status)                    \
  X(Log)                       \
  X(Snapshot)                  \
  X(Restore)                   \
  X(Batch)                     \
  X(Diff)                      \
  X(Graph)                     \
  X(Serve)                     \
  X(Help)                      \
  X(Completion)

namespace korvanectl {

namespace commands {
#define KORVANECTL_DECLARE_COMMAND(name) Command name();
KORVANECTL_COMMANDS(KORVANECTL_DECLARE_COMMAND)
#undef KORVANECTL_DECLARE_COMMAND
}  // namespace commands

inline std::vector<Command> CommandTable() {
#define KORVANECTL_TABLE_ENTRY(name) commands::name(),
  return {KORVANECTL_COMMANDS(KORVANECTL_TABLE_ENTRY)};
#undef KORVANECTL_TABLE_ENTRY
}

}  // namespace korvanectl
