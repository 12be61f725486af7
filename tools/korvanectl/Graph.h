// korvanectl graph [--format dot|svg|png] [--out FILE]: the machine as a
// picture. Its description is the snapshot's (on Windows the machine itself,
// on Linux the simulated one), with the modules Init found marked.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Library.h"

namespace korvanectl {

// What Init found, for the marks: its catalogue, each record's on/off state
// where it can be read, or why Init failed.
struct Found {
  std::vector<CatalogueEntry> entries;
  std::vector<int> status;  // per record: 0 off, 1 on (any other byte), -1 unknown
  std::string initFailure;
};

// The DOT text of a machine-file document.
std::string MachineGraph(const nlohmann::ordered_json& document, const Found& found);

// Reads the machine, runs Init, and writes the drawing. Returns the exit
// status; throws UsageError for bad options.
int RunGraph(const Invocation& call, std::ostream& out, std::ostream& err);

}  // namespace korvanectl
