// korvanectl log: runs Init and prints the library's whole log.
#include <CLI/CLI.hpp>

#include "Session.h"
#include "Text.h"
#include "commands/Table.h"

namespace korvanectl::commands {

Command Log() {
  return {"log", "Run Init and print the library's whole log", true, [](CLI::App&) -> RunFunction {
            return [](const Invocation& call) {
              call.PrepareMachine();
              Session session(call, Session::Log::Whole);
              return session.Run([&](Json& result) {
                Json log = Json::array();
                for (const auto& [level, message] : session.recorder().entries()) {
                  log.push_back(Json{{"level", level}, {"message", message}});
                  if (!call.json) call.out << LogLine(level, message);
                }
                result["log"] = std::move(log);
              });
            };
          }};
}

}  // namespace korvanectl::commands
