// korvanectl status PATH: shows whether a module is on.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>

#include "ApoDiagnosis.h"
#include "Session.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

int Run(const Invocation& call, const std::string& given) {
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(given, result);
    std::uint8_t status = 0;
    session.Check(session.library().GetModuleStatus(path, status), [&] {
      const CatalogueEntry* apo = session.ApoModuleAt(path);
      return apo ? WhyApoValueUnread(*apo, StatusValueName(*apo), ApoValueKind::kStatus) : std::string();
    });
    result["path"] = path;
    result["status"] = status;
    result["enabled"] = status != 0;
    if (call.json) return;
    if (status == 0) {
      call.out << "disabled\n";
    } else if (status == 1) {
      call.out << "enabled\n";
    } else {
      // A firmware module keeps whatever byte it was sent.
      call.out << "enabled (status byte " << static_cast<int>(status) << ")\n";
    }
  });
}

}  // namespace

Command Status() {
  return {"status", "Show whether a module is on", true, [](CLI::App& command) {
            auto path = std::make_shared<std::string>();
            AddPathArgument(command, *path);
            return RunFunction([path](const Invocation& call) { return Run(call, *path); });
          },
          true};
}

}  // namespace korvanectl::commands
