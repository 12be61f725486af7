// korvanectl graph [--format dot|svg|png] [--out FILE]: draws the machine,
// with the modules Init found marked.
#include <CLI/CLI.hpp>
#include <memory>

#include "Errors.h"
#include "Files.h"
#include "Graph.h"
#include "Output.h"
#include "Platform.h"
#include "Session.h"
#include "Snapshot.h"
#include "Text.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

struct Options {
  std::string format = "dot";  // dot, svg or png
  std::optional<std::string> out;
};

int Run(const Invocation& call, const Options& options) {
  call.PrepareMachine();
  std::ostream& out = call.out;
  std::ostream& err = call.err;
  const bool toStandardOutput = !options.out || *options.out == "-";
  if (call.json && toStandardOutput) {
    throw UsageError(
        "the drawing goes to standard output, where --json writes the result; give --out a file, or "
        "leave out --json");
  }
  const korvane::snapshot::Snapshot snapshot = korvane::snapshot::TakeSnapshot(korvane::snapshot::Options{});
  for (const std::string& note : snapshot.notes) err << "korvanectl: note: " << note << "\n";

  Found found;
  {
    Library library(VerboseLogger(call));
    if (const Outcome init = library.Init(); !init.ok()) {
      found.initFailure = Printable(init.error);
      found.initFailure.pop_back();
      err << "korvanectl: note: Init failed, so no module is marked as found: " << found.initFailure << "\n";
    } else {
      found.entries = library.ReadCatalogue().entries;
      for (const CatalogueEntry& entry : found.entries) {
        std::uint8_t status = 0;
        found.status.push_back(entry.path && library.GetModuleStatus(*entry.path, status).ok() ? (status != 0 ? 1 : 0)
                                                                                               : -1);
      }
    }
  }

  const std::string dotText = MachineGraph(snapshot.document, found);
  const std::string drawing = options.format == "dot" ? dotText : Render(dotText, options.format);
  const std::string summary = std::to_string(Count(snapshot.document, "endpoints")) + " endpoint(s), " +
                              std::to_string(Count(snapshot.document, "adapters")) + " adapter(s), " +
                              std::to_string(found.entries.size()) + " module(s) found by Init";
  if (toStandardOutput) {
    if (options.format != "dot") BinaryMode(stdout);
    out.write(drawing.data(), static_cast<std::streamsize>(drawing.size()));
    out.flush();
    if (!out) throw std::runtime_error("korvanectl: cannot write the drawing to standard output");
    err << "graph: " << summary << "\n";
    return kSuccess;
  }
  WriteWhole(*options.out, drawing, "--out");
  if (call.json) {
    Json result = SuccessResult(call);
    result["format"] = options.format;
    result["out"] = *options.out;
    result["endpoints"] = Count(snapshot.document, "endpoints");
    result["adapters"] = Count(snapshot.document, "adapters");
    result["modulesFound"] = found.entries.size();
    result["initFailure"] = found.initFailure.empty() ? Json(nullptr) : Json(found.initFailure);
    out << result.dump(2) << "\n";
  } else {
    out << "wrote " << *options.out << ": " << summary << "\n";
  }
  return kSuccess;
}

}  // namespace

Command Graph() {
  return {"graph", "Draw this machine: endpoints, device topologies, the DSP's modules, and what Init found", true,
          [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            command.add_option("--format", options->format, "dot (the default), or svg or png, drawn by Graphviz's dot")
                ->check(CLI::IsMember({"dot", "svg", "png"}))
                ->type_name("FORMAT");
            command.add_option("--out", options->out, "The file to write (default, or -: standard output)")
                ->type_name("FILE");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
