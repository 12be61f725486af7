// korvanectl completion bash: prints the shell's completion script.
#include <CLI/CLI.hpp>
#include <memory>

#include "Completion.h"
#include "Errors.h"
#include "commands/Table.h"

namespace korvanectl::commands {

Command Completion() {
  return {"completion", "Print the shell's completion script: source <(korvanectl completion bash)", true,
          [](CLI::App& command) {
            auto shell = std::make_shared<std::string>();
            command.add_option("shell", *shell, "The shell")
                ->required()
                ->check(CLI::IsMember({"bash"}))
                ->type_name("SHELL");
            return RunFunction([shell](const Invocation& call) {
              // The paths offered are the ones the listing prints.
              call.out << BashCompletion(*call.app, Modules().name);
              return kSuccess;
            });
          }};
}

}  // namespace korvanectl::commands
