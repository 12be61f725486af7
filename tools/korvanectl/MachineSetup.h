// Which simulated machine the tool runs on (Linux only): the file --machine
// names, the one WINSIM_MACHINE names, or the built-in demo laptop, kept in
// the user's state directory so that what a run changes is there next time.
#pragma once

#if !defined(_WIN32)

#include <optional>
#include <ostream>
#include <string>

namespace korvanectl {

// The text of platform/winsim/machines/demo-laptop.json, built into the tool.
extern const char kDemoMachineText[];
extern const unsigned long kDemoMachineSize;

// $XDG_STATE_HOME/korvanectl, or ~/.local/state/korvanectl.
std::string StateDirectory();

// Loads and installs the machine, for writing back when the command
// `changes` it, writing any note for the user to `notes`. Throws UsageError
// for a file that is missing, malformed or held by another writer too long.
void InstallMachine(const std::optional<std::string>& machineFile, bool changes, std::ostream& notes);

// From now on the installed machine keeps what programs change in memory
// until SaveHeldChanges, which saves it all at once: empty when that worked
// (or nothing changed), else why the machine kept none of it.
void HoldChanges();
std::string SaveHeldChanges();

}  // namespace korvanectl

#endif
