// korvanectl help [COMMAND]: the commands, or what one command takes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "Errors.h"
#include "Output.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

int Run(const Invocation& call, const std::string& topic) {
  const CLI::App& app = *call.app;
  if (topic.empty()) {
    call.out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return kSuccess;
  }
  const std::vector<std::string> names = CommandNames(app);
  if (std::find(names.begin(), names.end(), topic) == names.end()) {
    return ReportUsageError(call, UnknownCommand(topic, names), "", kCommandsHelp);
  }
  call.out << app.get_subcommand(topic)->help(app.get_name());
  return kSuccess;
}

}  // namespace

Command Help() {
  return {"help", "Show the commands, or what one command takes", true, [](CLI::App& command) {
            auto topic = std::make_shared<std::string>();
            command.add_option("command", *topic, "The command to describe")->type_name("COMMAND");
            return RunFunction([topic](const Invocation& call) { return Run(call, *topic); });
          }};
}

}  // namespace korvanectl::commands
