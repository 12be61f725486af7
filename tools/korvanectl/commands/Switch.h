// What enable and disable share: switching a module on or off.
#pragma once

#include <CLI/CLI.hpp>

#include "Command.h"

namespace korvanectl::commands {

// Adds the module path to `command`; the run function switches that module
// to `status` (1 on, 0 off).
RunFunction DefineSwitch(CLI::App& command, unsigned char status);

}  // namespace korvanectl::commands
