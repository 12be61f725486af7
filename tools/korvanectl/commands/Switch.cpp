#include "commands/Switch.h"

#include <memory>

#include "Session.h"

namespace korvanectl::commands {

RunFunction DefineSwitch(CLI::App& command, unsigned char status) {
  auto path = std::make_shared<std::string>();
  AddPathArgument(command, *path);
  return [path, status](const Invocation& call) {
    call.PrepareMachine();
    Session session(call);
    return session.Run([&](Json& result) {
      const std::string resolved = session.ResolvePath(*path, result);
      session.Check(session.library().SetModuleStatus(resolved, status));
      result["path"] = resolved;
      result["status"] = status;
      result["enabled"] = status != 0;
      if (!call.json) call.out << (status == 1 ? "module enabled\n" : "module disabled\n");
    });
  };
}

}  // namespace korvanectl::commands
