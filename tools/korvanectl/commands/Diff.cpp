// korvanectl diff A B [--layout FILE]... [--parameters IDS]: what differs
// between two machines, each a snapshot file, "-" (standard input) or "live"
// (this machine, read as a snapshot reads it). Exit status as diff's: 0 the
// same, 1 they differ, 2 bad input.
#include <CLI/CLI.hpp>
#include <memory>

#include "Compare.h"
#include "Errors.h"
#include "FieldsOption.h"
#include "MachineDocument.h"
#include "Output.h"
#include "RecordedModules.h"
#include "Snapshot.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

// The word that names this machine as a side.
constexpr const char kLive[] = "live";

struct Options {
  std::string a;
  std::string b;
  std::vector<std::string> layouts;
  std::optional<std::string> parameters;  // the ids a live side reads
};

// Everything is checked before a live machine is read.
void CheckSides(const Options& options) {
  if (options.a == "-" && options.b == "-") throw UsageError("only one side can be standard input ('-')");
  if (options.parameters && options.a != kLive && options.b != kLive) {
    throw UsageError("--parameters says which ids a live side reads; neither side is live");
  }
}

std::vector<layout::Layout> CheckedLayouts(const Options& options) {
  std::vector<layout::Layout> layouts;
  for (const std::string& file : options.layouts) {
    layouts.push_back(ReadLayoutOption(file));
    if (!layouts.back().module || !layouts.back().parameter) {
      throw LayoutUsageError(file, "diff applies a layout to the block it names; give it \"module\" and \"parameter\"");
    }
  }
  return layouts;
}

// One side as a machine-file document.
nlohmann::ordered_json Side(const Invocation& call, const std::string& side, const Options& options) {
  if (side != kLive) return ReadMachineFile(side);
  korvane::snapshot::Options read;
  if (options.parameters) {
    std::string problem;
    const auto ids = korvane::snapshot::ParameterIds::Parse(*options.parameters, problem);
    if (!ids) throw UsageError("--parameters: " + problem);
    read.parameters = *ids;
  }
  call.PrepareMachineToRead();
  try {
    return korvane::snapshot::TakeSnapshot(read).document;
  } catch (const korvane::snapshot::SnapshotError& e) {
    // Any trouble is exit status 2 here: 1 means the sides differ.
    throw UsageError(std::string("cannot read this machine: ") + e.what());
  }
}

int Run(const Invocation& call, const Options& options) {
  CheckSides(options);
  const std::vector<layout::Layout> layouts = CheckedLayouts(options);
  const nlohmann::ordered_json documentA = Side(call, options.a, options);
  const nlohmann::ordered_json documentB = Side(call, options.b, options);
  const RecordedMachine a = ReadRecordedMachine(documentA, options.a);
  const RecordedMachine b = ReadRecordedMachine(documentB, options.b);
  const Differences differences = Compare(a, b, layouts);
  if (call.json) {
    Json result = SuccessResult(call);
    result["a"] = options.a;
    result["b"] = options.b;
    result["equal"] = differences.Empty();
    AddDifferences(differences, result);
    call.out << result.dump(2) << "\n";
  } else {
    call.out << DifferencesText(differences, options.a, options.b);
  }
  return differences.Empty() ? kSuccess : kFailure;
}

}  // namespace

Command Diff() {
  return {"diff", "Compare two machines (snapshot files, - or live): modules, blocks, on/off states, FX values", true,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command.add_option("a", options->a, "A snapshot file, - for standard input, or live for this machine")
                ->type_name("A")
                ->required();
            command.add_option("b", options->b, "The same, for the other side")->type_name("B")->required();
            command
                .add_option("--layout", options->layouts,
                            "Show the fields of the block this layout file names (module and parameter); may be "
                            "given more than once")
                ->type_name("FILE")
                ->allow_extra_args(false);
            command
                .add_option("--parameters", options->parameters,
                            "The DSP parameter ids a live side reads (default 0-63, as snapshot), or auto")
                ->type_name("IDS");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
