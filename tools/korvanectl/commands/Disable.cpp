// korvanectl disable PATH: switches a module off.
#include "commands/Switch.h"
#include "commands/Table.h"

namespace korvanectl::commands {

Command Disable() {
  return {"disable", "Switch a module off", false, [](CLI::App& command) { return DefineSwitch(command, 0); }, true};
}

}  // namespace korvanectl::commands
