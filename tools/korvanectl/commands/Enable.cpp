// korvanectl enable PATH: switches a module on.
#include "commands/Switch.h"
#include "commands/Table.h"

namespace korvanectl::commands {

Command Enable() {
  return {"enable", "Switch a module on", false, [](CLI::App& command) { return DefineSwitch(command, 1); }, true};
}

}  // namespace korvanectl::commands
