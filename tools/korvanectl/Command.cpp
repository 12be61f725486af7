#include "Command.h"

#include <CLI/CLI.hpp>

#include "Platform.h"

namespace korvanectl {

std::string Invocation::CommandName() const { return command ? command->name : ""; }

// A batch has made the machine ready for all its lines.
void Invocation::PrepareMachine() const {
  if (!shared) korvanectl::PrepareMachine(machine, !command->readsOnly, err);
}

void Invocation::PrepareMachineToRead() const {
  if (!shared) korvanectl::PrepareMachine(machine, false, err);
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!command->get_name().empty()) names.push_back(command->get_name());  // not an option group
  }
  return names;
}

}  // namespace korvanectl
