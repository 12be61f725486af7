// korvanectl restore FILE [--dry-run]: writes the parameter blocks and on/off
// states a machine file records back to the modules of this machine, through
// the library's own operations.
#pragma once

#include <ostream>

#include "Commands.h"

namespace korvanectl {

// Reads call.file, makes the machine ready and writes (or, with --dry-run,
// lists) every recorded value this machine has a module for. Returns the exit
// status: 1 when a write failed or nothing recorded is on this machine.
// Throws UsageError for a file that cannot be read, LibraryFailure when Init
// fails.
int RunRestore(const Invocation& call, std::ostream& out, std::ostream& err);

}  // namespace korvanectl
