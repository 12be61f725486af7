// The machine as a picture, in the DOT language: the snapshot's description of
// it (on Windows the machine itself, on Linux the simulated one), with the
// modules Init found marked.
#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <vector>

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

// The drawing in SVG or PNG, as Graphviz's dot lays out the DOT text.
std::string Render(const std::string& dotText, const std::string& format);

// How many entries a section of a machine-file document holds.
std::size_t Count(const nlohmann::ordered_json& document, const char* section);

}  // namespace korvanectl
