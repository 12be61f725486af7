// korvanectl modules: runs Init and lists the modules it found, with their
// paths, as a table or as JSON.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

#include "Session.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

// Terminal columns of UTF-8 text, near enough: one a character.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::vector<std::string>& paths) {
  const std::vector<std::string> header = {"#",    "STATUS",   "LOCATION",  "TYPE",       "LEVEL",
                                           "FLOW", "ENDPOINT", "DEVICE ID", "MODULE GUID"};
  std::vector<std::size_t> widths(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) widths[c] = header[c].size();
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Columns(row[c]));
  }
  const auto printRow = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
    }
    out << line << "\n";
  };
  printRow(header);
  const std::string indent(widths[0] + 2, ' ');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    printRow(rows[i]);
    std::istringstream lines(paths[i]);
    for (std::string line; std::getline(lines, line);) out << indent << line << "\n";
  }
}

void ListModules(Session& session, Json& result) {
  const std::vector<Row>& catalogue = session.Rows();
  const bool win81 = session.Windows81OrLater();
  Json list = Json::array();
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> paths;
  int firmware = 0;
  int apo = 0;
  const Session::UnloggedReads unlogged(session);
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const CatalogueEntry& entry = catalogue[i].entry;
    firmware += entry.location == 1 ? 1 : 0;
    apo += entry.location == 2 ? 1 : 0;
    const std::optional<unsigned char> status = session.ModuleStatus(catalogue[i]);
    Json item{{"row", i},
              {"location", LocationName(entry.location)},
              {"type", TypeName(entry.type)},
              {"level", LevelName(entry.level)},
              {"flow", FlowName(entry.flow)},
              {"endpointName", entry.endpointName},
              {"deviceId", entry.deviceId},
              {"endpointGuid", entry.endpointGuid},
              {"moduleGuid", entry.moduleGuid},
              {"propertyPinId", entry.propertyPinId}};
    if (entry.path) {
      item["path"] = *entry.path;
      paths.push_back("path: " + *entry.path);
    } else {
      item["path"] = nullptr;
      item["noPathBecause"] = entry.whyNoPath;
      paths.push_back("no path: " + entry.whyNoPath);
    }
    item["status"] = status ? Json(*status) : Json(nullptr);
    item["enabled"] = status ? Json(*status != 0) : Json(nullptr);
    if (!catalogue[i].note.empty()) {
      item["note"] = catalogue[i].note;
      paths.back() += "\nnote: " + catalogue[i].note;
    }
    list.push_back(std::move(item));
    rows.push_back({std::to_string(i), !status ? "-" : *status != 0 ? "on" : "off", LocationName(entry.location),
                    TypeName(entry.type), LevelName(entry.level), FlowName(entry.flow), entry.endpointName,
                    entry.deviceId, entry.moduleGuid});
  }
  result["windows81OrLater"] = win81;
  result["firmwareModules"] = firmware;
  result["apoModules"] = apo;
  result["modules"] = std::move(list);
  if (session.call().json) return;

  std::ostream& out = session.call().out;
  out << "Windows 8.1 or later: " << (win81 ? "yes" : "no") << "\n"
      << catalogue.size() << " module(s): " << firmware << " on the DSP (FW), " << apo << " APO\n";
  if (catalogue.empty()) return;
  out << "\n";
  PrintTable(out, rows, paths);
}

}  // namespace

Command Modules() {
  return {"modules", "Run Init and list the modules it found, with their paths", true, [](CLI::App&) -> RunFunction {
            return [](const Invocation& call) {
              call.PrepareMachine();
              Session session(call);
              return session.Run([&](Json& result) { ListModules(session, result); });
            };
          },
          true};
}

}  // namespace korvanectl::commands
