// korvanectl: reads and writes the signal-processing modules of a machine's
// audio endpoints through the Korvane library, as a tuning engineer would
// from a shell. On Linux it runs on a simulated machine, on Windows on the
// machine itself (Platform.h holds what differs).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Command.h"
#include "Errors.h"
#include "Output.h"
#include "Platform.h"
#include "Text.h"
#include "commands/Table.h"

namespace {

// The paragraph on paths and parameter ids, quoted as this platform's shells need.
std::string PathsNote() {
  // Both the mark and the reason for it come from the platform, so the example can be pasted as it
  // stands. Unquoted, the & in a module path would end the command in a Unix shell.
  const korvanectl::ShellQuoting quoting = korvanectl::Quoting();
  const auto quoted = [&](const std::string& text) { return quoting.mark + text + quoting.mark; };
  return "Module paths are the ones `korvanectl modules` prints, e.g.\n  " +
         quoted("func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX") +
         "\n(" + quoting.why +
         "),\nor @N for the module in row N of that listing. Parameter ids are decimal\n"
         "numbers for firmware (FW) modules and property keys such as " + quoted("{guid},3") +
         "\nfor APO modules. A FILE of - is standard input (--in) or standard output (--out).\n";
}

// The raw string begins with a line break, which sets this note apart from the text the footer
// puts before it.
constexpr const char* kExitNote = R"(
Exit status: 0 success; 1 the library reported a failure (its error text on
stderr) or an exception reached the tool; 2 usage error or bad input.)";

// The command word of a command line: the first word that is neither an
// option nor the value of --machine (the one option before a command that
// takes a value). Nothing when there is none.
std::optional<std::size_t> CommandWord(const std::vector<std::string>& arguments) {
  // Starts at 1 to pass over the program name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--machine") {
      // Steps over the value as well: in "korvanectl --machine m.json modules" the word found is
      // at index 3, not the file name. The form --machine=m.json is one argument and is passed
      // over by its leading dash.
      ++i;
    } else if (arguments[i].size() < 2 || arguments[i][0] != '-') {
      // A lone "-" or an empty argument counts as a word, since it has no option name.
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const korvanectl::Utf8Console console;
  const std::vector<std::string> arguments = korvanectl::Utf8Arguments(argc, argv);

  CLI::App app{"Reads and writes the audio DSP (FW) and APO modules of the machine's audio endpoints.", "korvanectl"};
  korvanectl::Invocation call{nullptr, &app, false, false, std::nullopt, std::cout, std::cerr};
  app.set_version_flag("--version", std::string("korvanectl ") + KORVANECTL_VERSION);
  app.footer(PathsNote() + korvanectl::MachineNote() + kExitNote);
  // The same options on every build: a word beginning with '/' is a path or a
  // value, never an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  // Options may follow the command too: korvanectl modules --json.
  app.fallthrough();
  app.add_flag("--json", call.json, "Print the result as JSON");
  app.add_flag("-v,--verbose", call.verbose, "Show the library's log on stderr (errors marked 'error:')");
  app.add_flag("-q,--quiet", call.quiet, "Show no progress on stderr (shown only on a terminal, never with --json)");
  // Where there are no machine files, --help does not offer the option (an
  // unnamed option group is not shown), and a run that gives it is told why
  // it is refused.
  CLI::App* machineHome = korvanectl::HasMachineFiles() ? &app : app.add_option_group("");
  machineHome->add_option("--machine", call.machine, "The machine file to run on (default: the built-in demo laptop)")
      ->type_name("FILE");

  const std::vector<korvanectl::Command> table = korvanectl::CommandTable();
  std::vector<std::pair<CLI::App*, korvanectl::RunFunction>> commands;
  for (const korvanectl::Command& command : table) {
    CLI::App* line = app.add_subcommand(command.name, command.summary);
    commands.emplace_back(line, command.define(*line));
  }
  const std::vector<std::string> names = korvanectl::CommandNames(app);
  // A script that asked for JSON gets it even when the line did not parse.
  const auto usageError = [&](const std::string& message, const char* help = "") {
    for (std::size_t i = 1; i < arguments.size(); ++i) call.json = call.json || arguments[i] == "--json";
    return korvanectl::ReportUsageError(call, message, "", help);
  };

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    try {
      korvanectl::RefuseNul(arguments[i], "argument " + std::to_string(i) + " of the command line");
    } catch (const korvanectl::UsageError& e) {
      return usageError(e.what());
    }
  }
  // CLI11 takes an unknown command for a stray argument; say what it is.
  if (const auto word = CommandWord(arguments);
      word && std::find(names.begin(), names.end(), arguments[*word]) == names.end()) {
    return usageError(korvanectl::UnknownCommand(arguments[*word], names), korvanectl::kCommandsHelp);
  }
  try {
    std::vector<const char*> words;
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The failure names the command the line names, as the command's own do.
    const auto word = CommandWord(arguments);
    const CLI::App* command = nullptr;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (word && commands[i].first->get_name() == arguments[*word]) {
        command = commands[i].first;
        call.command = &table[i];
      }
    }
    const std::optional<std::string> mistyped = korvanectl::MistypedOption(arguments, app, command);
    return usageError(mistyped ? *mistyped : std::string(e.what()), korvanectl::kUsageHelp);
  }

  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i].first->parsed()) continue;
    call.command = &table[i];
    return korvanectl::RunReported(call, [&] { return commands[i].second(call); });
  }
  return korvanectl::ReportUsageError(call, "no command given", "", korvanectl::kUsageHelp);
}
