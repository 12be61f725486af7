// korvanectl snapshot [--out FILE] [--parameters IDS]: the machine the tool
// runs on, written as a machine file.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "Errors.h"
#include "Files.h"
#include "Graph.h"
#include "Output.h"
#include "Progress.h"
#include "Snapshot.h"
#include "SnapshotMark.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

struct Options {
  std::optional<std::string> out;
  std::optional<std::string> parameters;  // the DSP parameter ids to read
};

int Run(const Invocation& call, const Options& given) {
  call.PrepareMachine();
  korvane::snapshot::Options options;
  if (given.parameters) {
    std::string problem;
    const auto ids = korvane::snapshot::ParameterIds::Parse(*given.parameters, problem);
    if (!ids) throw UsageError("--parameters: " + problem);
    options.parameters = *ids;
  }
  std::ostream& out = call.out;
  std::ostream& err = call.err;
  const bool toStandardOutput = !given.out || *given.out == "-";
  if (call.json && toStandardOutput) {
    throw UsageError("the machine file goes to standard output, where --json writes the result; give --out a file, "
                     "or leave out --json");
  }
  // The progress line is gone before the notes are written.
  const korvane::snapshot::Snapshot snapshot = [&] {
    Progress progress(call, "snapshot");
    korvane::snapshot::Options reading = options;
    reading.progress = [&progress](const std::string& doing) { progress.Show(doing); };
    return korvane::snapshot::TakeSnapshot(reading);
  }();
  const std::string text = korvane::snapshot::MachineFileText(MarkedSnapshot(snapshot.document, options.parameters.Text()));
  for (const std::string& note : snapshot.notes) err << "korvanectl: note: " << note << "\n";
  // What the snapshot cannot vouch for: blocks at ids it did not ask.
  const std::string coverage =
      options.parameters.IsAuto()
          ? "snapshot: each module's DSP parameter blocks found by asking " + options.parameters.Description()
          : "snapshot: DSP parameter blocks read at " + options.parameters.Description() +
                " of each module; blocks at other ids are not recorded (--parameters auto finds each module's ids)";
  const std::string summary = std::to_string(Count(snapshot.document, "endpoints")) + " endpoint(s), " +
                              std::to_string(Count(snapshot.document, "adapters")) + " adapter(s), " +
                              std::to_string(Count(snapshot.document, "failures")) + " recorded failure(s)";
  if (toStandardOutput) {
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("korvanectl: cannot write the machine file to standard output");
    err << coverage << "\nsnapshot: " << summary << "\n";
    return kSuccess;
  }
  WriteWhole(*given.out, text, "--out");
  err << coverage << "\n";
  if (call.json) {
    Json result = SuccessResult(call);
    result["out"] = *given.out;
    result["endpoints"] = Count(snapshot.document, "endpoints");
    result["adapters"] = Count(snapshot.document, "adapters");
    result["failures"] = Count(snapshot.document, "failures");
    result["parameters"] = options.parameters.Text();
    result["notes"] = snapshot.notes;
    out << result.dump(2) << "\n";
  } else {
    out << "wrote " << *given.out << ": " << summary << "\n";
  }
  return kSuccess;
}

}  // namespace

Command Snapshot() {
  return {"snapshot", "Write this machine as a machine file, for winsim to replay anywhere", true,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command.add_option("--out", options->out, "The machine file to write (default, or -: standard output)")
                ->type_name("FILE");
            command
                .add_option("--parameters", options->parameters,
                            "The DSP parameter ids whose blocks are read, e.g. 0-63,100 (default 0-63), or auto: "
                            "from 0 until 256 in a row after the last that answered give no block; ids that do not "
                            "answer are left out")
                ->type_name("IDS");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
