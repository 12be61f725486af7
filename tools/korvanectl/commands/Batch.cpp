// korvanectl batch [FILE|-] [--keep-going]: runs commands given one a line,
// in the words the tool takes on its command line, on one machine: one load,
// one Init and one save at the end, for a script of many changes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Files.h"
#include "Output.h"
#include "Platform.h"
#include "Progress.h"
#include "Session.h"
#include "Text.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

// Far above a line of a 64000-byte block in hex, and a script of thousands
// of changes, yet no input makes the tool hold more than a bounded amount.
constexpr std::size_t kMostLineBytes = 1 << 20;
constexpr std::size_t kMostLines = 100000;
constexpr const char kOwnPrefix[] = "korvanectl: ";

struct Options {
  std::string file = "-";
  bool keepGoing = false;
};

// A line that holds a command, as read before anything runs.
struct Line {
  std::size_t number = 0;  // from 1, as editors count
  std::vector<std::string> words;
  const Command* command = nullptr;
};

// What running a line gave: its exit status and what it wrote.
struct LineResult {
  int status = kSuccess;
  std::string out;
  std::string err;
  bool changed = false;  // it succeeded and changes the machine
};

std::string Where(const Options& options, std::size_t number) {
  return "line " + std::to_string(number) + " of " +
         (options.file == "-" ? std::string("standard input") : "'" + options.file + "'");
}

// The text as lines, bounded, with a DOS line end or a UTF-8 byte order mark
// (as editors on Windows write them) taken off.
std::vector<std::string> SplitLines(const std::string& text, const Options& options) {
  std::vector<std::string> lines;
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (lines.size() == kMostLines) {
      throw UsageError(Where(options, lines.size() + 1) + ": a batch holds at most " + std::to_string(kMostLines) +
                       " lines; split it");
    }
    if (end - start > kMostLineBytes) {
      throw UsageError(Where(options, lines.size() + 1) + " is longer than " + std::to_string(kMostLineBytes) +
                       " bytes; give a long block with set --in FILE");
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The command of a line, which a batch may run. Throws UsageError.
const Command* CommandOf(const std::string& word, const std::vector<Command>& table, const std::string& where) {
  std::vector<std::string> names;
  std::vector<std::string> batchable;
  const Command* found = nullptr;
  for (const Command& command : table) {
    names.push_back(command.name);
    if (command.inBatch) batchable.push_back(command.name);
    if (word == command.name) found = &command;
  }
  if (found == nullptr) throw UsageError(where + ": " + UnknownCommand(word, names));
  if (!found->inBatch) {
    std::string list;
    for (std::size_t i = 0; i < batchable.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == batchable.size() ? " and " : ", ") + batchable[i];
    }
    throw UsageError(where + ": '" + word + "' does not run in a batch, whose lines run " + list +
                     "; run it on its own");
  }
  return found;
}

// The line's command line, parsed as the tool parses its own; the run
// function it gives is bound to `app`'s storage.
RunFunction Parse(const Line& line, CLI::App& app, const std::string& where) {
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  CLI::App* sub = app.add_subcommand(line.command->name, line.command->summary);
  RunFunction run = line.command->define(*sub);
  std::vector<const char*> argv = {"korvanectl"};
  for (const std::string& word : line.words) argv.push_back(word.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    throw UsageError(where + ": --help does not run in a batch; see 'korvanectl help " + line.words.front() + "'");
  } catch (const CLI::ParseError& e) {
    const std::vector<std::string> arguments(argv.begin(), argv.end());
    const std::optional<std::string> mistyped = MistypedOption(arguments, app, sub);
    throw UsageError(where + ": " + (mistyped ? *mistyped : std::string(e.what())));
  }
  return run;
}

// Every line read and split before the machine is touched, so that a typing
// error anywhere costs nothing and changes nothing.
std::vector<Line> ReadBatch(const Options& options, const std::vector<Command>& table) {
  const std::string named = options.file == "-" ? "standard input" : "'" + options.file + "'";
  const std::string text = ReadInput(options.file, named, InputKind::kAny, std::cin);
  std::vector<Line> lines;
  const std::vector<std::string> texts = SplitLines(text, options);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string where = Where(options, i + 1);
    RefuseNul(texts[i], where);
    std::string problem;
    std::optional<std::vector<std::string>> words = ShellWords(texts[i], problem);
    if (!words) throw UsageError(where + ": " + problem);
    if (words->empty()) continue;
    const Command* command = CommandOf(words->front(), table, where);
    lines.push_back({i + 1, std::move(*words), command});
    CLI::App app{"", "korvanectl"};
    Parse(lines.back(), app, where);
  }
  return lines;
}

// Runs one line on the shared session, its output kept apart.
LineResult RunLine(const Line& line, const Invocation& call, SharedSession& shared, const std::string& where) {
  std::ostringstream out;
  std::ostringstream err;
  Invocation lineCall{line.command, nullptr, call.json, call.verbose, call.machine, out, err};
  lineCall.quiet = true;
  lineCall.shared = &shared;
  LineResult outcome;
  CLI::App app{"", "korvanectl"};
  outcome.status = RunReported(lineCall, [&] { return Parse(line, app, where)(lineCall); });
  outcome.out = out.str();
  outcome.err = err.str();
  outcome.changed = outcome.status == kSuccess && !line.command->readsOnly;
  // A path no record matches makes the library discover again: the rows
  // the next line's @N reads are those of the catalogue it holds then.
  if (outcome.status != kSuccess) shared.rows.reset();
  return outcome;
}

// What progress shows of a line: its first words.
std::string Shown(const Line& line) {
  std::string text;
  for (std::size_t i = 0; i < line.words.size() && i < 4; ++i) text += (i == 0 ? "" : " ") + line.words[i];
  return line.words.size() > 4 ? text + " ..." : text;
}

// A line's result as one JSON object, with its line number first.
Json LineObject(const Line& line, const LineResult& outcome) {
  Json object{{"line", line.number}};
  Json result;
  try {
    result = Json::parse(outcome.out);
  } catch (const Json::parse_error&) {
    result = Json{{"ok", outcome.status == kSuccess}, {"command", line.command->name}, {"output", outcome.out}};
  }
  for (auto& [key, value] : result.items()) object[key] = std::move(value);
  return object;
}

// The results, each line's in its order: text as the command prints it (its
// failure on standard error, after where the line is), or one JSON object a
// line.
void Print(const Invocation& call, const Options& options, const std::vector<Line>& lines,
           const std::vector<LineResult>& outcomes) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const LineResult& outcome = outcomes[i];
    if (call.json) {
      call.out << LineObject(lines[i], outcome).dump() << "\n";
    } else {
      call.out << outcome.out;
    }
    if (outcome.err.empty()) continue;
    // The tool's own messages begin with its name, which the line's place
    // follows here.
    const std::string& said = outcome.err;
    const std::size_t own = said.rfind(kOwnPrefix, 0) == 0 ? std::string(kOwnPrefix).size() : 0;
    call.err << kOwnPrefix << Where(options, lines[i].number) << ": " << said.substr(own);
  }
  call.out.flush();
}

// A save that failed kept none of the changes: each line that made one
// failed after all, and prints what a failed line prints (in text, nothing
// on standard output).
void NotKept(const Invocation& call, std::vector<LineResult>& outcomes, const std::vector<Line>& lines,
             const std::string& why) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    LineResult& outcome = outcomes[i];
    if (!outcome.changed) continue;
    outcome.changed = false;
    outcome.status = kFailure;
    outcome.out =
        call.json
            ? Json{{"ok", false}, {"command", lines[i].command->name}, {"exitStatus", kFailure}, {"error", why}}.dump(2)
            : "";
    outcome.err = why + "\n";
  }
}

int Run(const Invocation& call, const Options& options) {
  const std::vector<Command> table = CommandTable();
  const std::vector<Line> lines = ReadBatch(options, table);
  const bool changes = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return !l.command->readsOnly; });
  // Only a batch of changes waits for and takes the writer's lock.
  if (changes) {
    call.PrepareMachine();
  } else {
    call.PrepareMachineToRead();
  }
  SharedSession shared(call, SharedSession::Log::ErrorsOnly);
  {
    Invocation start = call;
    start.shared = &shared;
    Session(start).Start();
  }

  std::vector<LineResult> outcomes;
  {
    ChangesSavedOnce saves;
    Progress progress(call, "batch");
    for (const Line& line : lines) {
      progress.Show(outcomes.size(), lines.size(), Shown(line));
      outcomes.push_back(RunLine(line, call, shared, Where(options, line.number)));
      if (outcomes.back().status != kSuccess && !options.keepGoing) break;
    }
    if (const std::string why = saves.Save(); !why.empty()) NotKept(call, outcomes, lines, why);
  }
  Print(call, options, lines, outcomes);

  const auto failed = static_cast<std::size_t>(
      std::count_if(outcomes.begin(), outcomes.end(), [](const LineResult& o) { return o.status != kSuccess; }));
  if (failed == 0) return kSuccess;
  call.err << kOwnPrefix << failed << " of " << outcomes.size() << " line(s) run failed";
  if (outcomes.size() < lines.size()) {
    call.err << "; stopped at the first, so " << lines.size() - outcomes.size()
             << " line(s) did not run (--keep-going runs them)";
  }
  call.err << "\n";
  const auto first = std::find_if(outcomes.begin(), outcomes.end(), [](const LineResult& o) { return o.status != 0; });
  return first->status;
}

}  // namespace

Command Batch() {
  return {"batch", "Run commands given one a line, with one Init and one save of the machine", false,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command.add_option("file", options->file, "The commands, one a line (default, or -: standard input)")
                ->type_name("FILE");
            command.add_flag("--keep-going", options->keepGoing,
                             "Run every line, also after one failed (default: stop at the first failure)");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
