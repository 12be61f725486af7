// korvanectl: reads and writes the signal-processing modules of a machine's
// audio endpoints through the Korvane library, as a tuning engineer would
// from a shell. On Linux it runs on a simulated machine, on Windows on the
// machine itself (Platform.h holds what differs).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Completion.h"
#include "Errors.h"
#include "Platform.h"
#include "Text.h"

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

// What a user who typed an unknown command is told.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  std::string message = "unknown command '" + word + "'";
  const std::vector<std::string> similar = korvanectl::SimilarWords(word, commands);
  for (std::size_t i = 0; i < similar.size(); ++i) {
    // Each piece closes the quote opened before it and opens the next, so three words read 'a',
    // 'b' or 'c'?. With no similar word the loop adds nothing.
    message += (i == 0 ? "; did you mean '" : i + 1 == similar.size() ? "' or '" : "', '") + similar[i];
    if (i + 1 == similar.size()) message += "'?";
  }
  return message + "\nRun 'korvanectl help' for the commands.";
}

}  // namespace

int main(int argc, char** argv) {
  using korvanectl::Invocation;
  // Comes before anything is printed and lives until main returns, so it covers the output of
  // every path below.
  const korvanectl::Utf8Console console;
  const std::vector<std::string> arguments = korvanectl::Utf8Arguments(argc, argv);
  // Options bound straight to its fields are filled by the parser. The commands can share a field
  // such as call.path because one run takes exactly one command.
  Invocation call;

  CLI::App app{"Reads and writes the audio DSP (FW) and APO modules of the machine's audio endpoints.", "korvanectl"};
  // The parser answers this flag by throwing CallForVersion, which is caught below.
  app.set_version_flag("--version", std::string("korvanectl ") + KORVANECTL_VERSION);
  app.footer(PathsNote() + korvanectl::MachineNote() + kExitNote);
  // The same options on every build: a word beginning with '/' is a path or a
  // value, never an option.
  app.allow_windows_style_options(false);
  // Exactly one command: a line with none fails in the parser and ends as a usage error.
  app.require_subcommand(1);
  // Options may follow the command too: korvanectl modules --json.
  app.fallthrough();
  app.add_flag("--json", call.json, "Print the result as JSON");
  app.add_flag("-v,--verbose", call.verbose, "Show the library's log on stderr (errors marked 'error:')");
  // Where there are no machine files, --help does not offer the option (an
  // unnamed option group is not shown), and a run that gives it is told why
  // it is refused.
  CLI::App* machineHome = korvanectl::HasMachineFiles() ? &app : app.add_option_group("");
  // Values that may be absent go to local strings first and are copied to `call` after parsing,
  // only if the option was given. That keeps an option left out apart from one given an empty
  // value.
  std::string machine;
  CLI::Option* machineOption =
      machineHome->add_option("--machine", machine, "The machine file to run on (default: the built-in demo laptop)")
          ->type_name("FILE");

  // Subcommands take over the app's settings, such as the footer, fallthrough and the option
  // style, at the moment they are created, so those settings must stay above this line.
  CLI::App* modules = app.add_subcommand("modules", "Run Init and list the modules it found, with their paths");
  CLI::App* get = app.add_subcommand("get", "Read a parameter block (hex dump, or raw bytes with --out)");
  get->add_option("path", call.path, "Module path, or @N")->type_name("PATH")->required();
  get->add_option("parameter", call.parameter, "Parameter id")->type_name("PARAM")->required();
  get->add_option("--size", call.size, "Size of the block in bytes (the library checks it)")
      ->type_name("N")
      ->required();
  std::string outFile;
  CLI::Option* outOption =
      get->add_option("--out", outFile, "Write the block's raw bytes to this file (- for standard output)")
          ->type_name("FILE");
  CLI::App* set = app.add_subcommand("set", "Write a parameter block");
  set->add_option("path", call.path, "Module path, or @N")->type_name("PATH")->required();
  set->add_option("parameter", call.parameter, "Parameter id")->type_name("PARAM")->required();
  std::string hex;
  std::string inFile;
  CLI::Option* hexOption = set->add_option("--hex", hex, "The block as hex digits, e.g. 00ff10")->type_name("HEX");
  CLI::Option* inOption =
      set->add_option("--in", inFile, "Read the block's raw bytes from this file (- for standard input)")
          ->type_name("FILE");
  // CLI11 applies this both ways, so --hex together with --in is a usage error in either order.
  // Neither is marked as required, so a `set` with neither gets past the parser and on to Run.
  hexOption->excludes(inOption);
  set->add_flag("--allow-empty", call.allowEmpty, "Write the block even when it is empty");
  CLI::App* enable = app.add_subcommand("enable", "Switch a module on");
  enable->add_option("path", call.path, "Module path, or @N")->type_name("PATH")->required();
  CLI::App* disable = app.add_subcommand("disable", "Switch a module off");
  disable->add_option("path", call.path, "Module path, or @N")->type_name("PATH")->required();
  CLI::App* status = app.add_subcommand("status", "Show whether a module is on");
  status->add_option("path", call.path, "Module path, or @N")->type_name("PATH")->required();
  CLI::App* log = app.add_subcommand("log", "Run Init and print the library's whole log");
  CLI::App* snapshot =
      app.add_subcommand("snapshot", "Write this machine as a machine file, for winsim to replay anywhere");
  std::string snapshotOut;
  // get, snapshot and graph each have an --out with a string of its own; all three end in
  // call.out, and at most one can be given in a run.
  CLI::Option* snapshotOutOption =
      snapshot->add_option("--out", snapshotOut, "The machine file to write (default, or -: standard output)")
          ->type_name("FILE");
  std::string parameterIds;
  CLI::Option* parametersOption =
      snapshot
          ->add_option("--parameters", parameterIds,
                       "The DSP parameter ids whose blocks are read, e.g. 0-63,100 (default 0-63); ids that do not "
                       "answer are left out")
          ->type_name("IDS");
  CLI::App* restore = app.add_subcommand(
      "restore", "Write the parameter blocks and on/off states a snapshot records back to this machine's modules");
  std::string restoreFile;
  restore->add_option("file", restoreFile, "The machine file (a snapshot) to restore from (- for standard input)")
      ->type_name("FILE")
      ->required();
  restore->add_flag("--dry-run", call.dryRun, "List the writes without making them");
  CLI::App* graph = app.add_subcommand(
      "graph", "Draw this machine: endpoints, device topologies, the DSP's modules, and what Init found");
  // The parser refuses a format outside the list, so that becomes a usage error before Run is
  // reached. Without the option, call.format keeps its initial value.
  graph->add_option("--format", call.format, "dot (the default), or svg or png, drawn by Graphviz's dot")
      ->check(CLI::IsMember({"dot", "svg", "png"}))
      ->type_name("FORMAT");
  std::string graphOut;
  CLI::Option* graphOutOption =
      graph->add_option("--out", graphOut, "The file to write (default, or -: standard output)")->type_name("FILE");
  CLI::App* help = app.add_subcommand("help", "Show the commands, or what one command takes");
  std::string helpTopic;
  // Not required: plain `korvanectl help` describes the whole tool.
  help->add_option("command", helpTopic, "The command to describe")->type_name("COMMAND");
  CLI::App* completion = app.add_subcommand(
      "completion", "Print the shell's completion script: source <(korvanectl completion bash)");
  std::string shell;
  completion->add_option("shell", shell, "The shell")->required()->check(CLI::IsMember({"bash"}))->type_name("SHELL");

  // A new command must be added here too. The check before parsing knows only these names and
  // would reject the command as unknown, although the parser has it.
  const std::vector<CLI::App*> commands = {modules, get, set, enable, disable, status, log, snapshot, restore, graph, help, completion};
  std::vector<std::string> names;
  // Keeps `names` in step with `commands`: the help command uses an index found in one to look
  // into the other.
  for (const CLI::App* command : commands) names.push_back(command->get_name());
  // A script that asked for JSON gets it even when the line did not parse.
  const auto usageError = [&](const std::string& message) {
    // Looks at the raw words because a parse that failed, or has not run yet, may have left
    // call.json unset.
    for (std::size_t i = 1; i < arguments.size(); ++i) call.json = call.json || arguments[i] == "--json";
    return korvanectl::ReportUsageError(call, message, std::cout, std::cerr);
  };

  // CLI11 takes an unknown command for a stray argument; say what it is.
  if (const auto word = CommandWord(arguments);
      word && std::find(names.begin(), names.end(), arguments[*word]) == names.end()) {
    // Comes before parsing so that the message can suggest near names. A line with options only,
    // such as --version, has no command word and goes on to the parser.
    return usageError(UnknownCommand(arguments[*word], names));
  }
  try {
    std::vector<const char*> words;
    // These pointers look into the strings of `arguments`, which must stay unchanged while the
    // parser reads them.
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::CallForHelp& e) {
    // The help and version exceptions derive from ParseError, so their handlers must stand before
    // that one, or --help would be reported as a usage error. app.exit prints the text and returns
    // the exit status.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(std::string(e.what()) + "\nRun 'korvanectl help' for usage.");
  }

  // help and completion are answered here from the option definitions alone and return without
  // calling Run.
  if (help->parsed()) {
    if (helpTopic.empty()) {
      // Calls the formatter directly because app.help() hands over to the subcommand that was
      // parsed, and would describe `help` instead of the tool.
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return korvanectl::kSuccess;
    }
    const auto topic = std::find(names.begin(), names.end(), helpTopic);
    if (topic == names.end()) return usageError(UnknownCommand(helpTopic, names));
    // Passing the app's name makes the usage line show the full command, as in "korvanectl get".
    std::cout << commands[static_cast<std::size_t>(topic - names.begin())]->help(app.get_name());
    return korvanectl::kSuccess;
  }
  if (completion->parsed()) {
    std::cout << korvanectl::BashCompletion(app);
    return korvanectl::kSuccess;
  }
  for (CLI::App* command : commands) {
    // Exactly one command has been parsed by now, so this sets the name once.
    if (command->parsed()) call.command = command->get_name();
  }
  if (machineOption->count() > 0) call.machine = machine;
  if (outOption->count() > 0) call.out = outFile;
  if (snapshotOutOption->count() > 0) call.out = snapshotOut;
  if (graphOutOption->count() > 0) call.out = graphOut;
  if (parametersOption->count() > 0) call.parameters = parameterIds;
  // Needs no count test: the parser has already insisted on the file whenever restore was given.
  if (restore->parsed()) call.file = restoreFile;
  if (hexOption->count() > 0) call.hex = hex;
  if (inOption->count() > 0) call.in = inFile;
  // Run's result becomes the exit status of the process.
  return korvanectl::Run(call, std::cout, std::cerr);
}
