// korvanectl snapshot: the machine the tool runs on, written as a machine file.
#pragma once

#include <ostream>

#include "Commands.h"

namespace korvanectl {

// Reads the machine (after PrepareMachine) and writes the file to --out, or to
// standard output. Returns the exit status; throws UsageError for bad input.
int RunSnapshot(const Invocation& call, std::ostream& out, std::ostream& err);

}  // namespace korvanectl
