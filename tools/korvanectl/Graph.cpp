#include "Graph.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "Errors.h"
#include "Platform.h"
#include "RecordedModules.h"
#include "ScratchFolder.h"
#include "Snapshot.h"
#include "Text.h"
#include "devicepath/DevicePath.h"
#include "korvane/korvane_c.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A DOT string: quoted, with its quotes and backslashes escaped, lines joined
// by DOT's own line break.
std::string Quoted(const std::vector<std::string>& lines) {
  std::string out = "\"";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\\n";
    for (const char c : lines[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c == '\n' ? ' ' : c);
    }
  }
  return out + "\"";
}
std::string Quoted(const std::string& text) { return Quoted(std::vector<std::string>{text}); }

class Dot {
 public:
  void Line(const std::string& text) { text_ << std::string(depth_ * 2, ' ') << text << "\n"; }
  void Open(const std::string& head) {
    Line(head + " {");
    ++depth_;
  }
  void Close() {
    --depth_;
    Line("}");
  }
  void Node(const std::string& id, const Attributes& attributes) { Line(Quoted(id) + List(attributes) + ";"); }
  void Edge(const std::string& from, const std::string& to, const Attributes& attributes) {
    Line(Quoted(from) + " -> " + Quoted(to) + List(attributes) + ";");
  }
  std::string Text() const { return text_.str(); }

 private:
  static std::string List(const Attributes& attributes) {
    std::string out;
    for (const auto& [name, value] : attributes) {
      out += (out.empty() ? " [" : ", ") + name + "=" + value;
    }
    return out.empty() ? out : out + "]";
  }
  std::ostringstream text_;
  std::size_t depth_ = 0;
};

std::string Number(const Json& object, const char* name, std::uint64_t fallback = 0) {
  const auto it = object.find(name);
  return std::to_string(it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback);
}
std::string Text(const Json& object, const char* name, const std::string& fallback = "") {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}
const Json& List(const Json& object, const char* name) {
  static const Json none = Json::array();
  const auto it = object.find(name);
  return it != object.end() && it->is_array() ? *it : none;
}

std::string PartId(const std::string& adapter, const std::string& part) { return adapter + "/" + part; }

std::string Rows(const std::vector<std::size_t>& rows) {
  std::string out;
  for (const std::size_t row : rows) out += (out.empty() ? "#" : ", #") + std::to_string(row);
  return out;
}

const char* OnOff(int status) { return status == 1 ? "on" : status == 0 ? "off" : "on/off not readable"; }

// The failures the document records on one device, as label lines.
std::vector<std::string> FailuresOn(const Json& document, const char* kind, const std::string& device) {
  std::vector<std::string> lines;
  for (const Json& failure : List(document, "failures")) {
    if (Text(failure, kind) != device) continue;
    std::string line = Text(failure, "call");
    if (failure.contains("interface")) line += " (" + Text(failure, "interface") + ")";
    lines.push_back(line + " failed: " + Text(failure, "result"));
  }
  return lines;
}

void DrawEndpoints(const Json& document, const Found& found, Dot& dot) {
  for (const Json& endpoint : List(document, "endpoints")) {
    const std::string guid = Text(endpoint, "guid");
    const std::string id = "endpoint/" + guid;
    const std::string flow = Text(endpoint, "flow", "render");
    const std::string state = Text(endpoint, "state", "active");
    std::vector<std::string> label = {Text(endpoint, "name", "(no name)"), flow + ", " + state, guid};
    for (const std::string& line : FailuresOn(document, "endpoint", guid)) label.push_back(line);
    dot.Node(id, {{"class", "endpoint"},
                  {"label", Quoted(label)},
                  {"shape", "box"},
                  {"style", "\"rounded,filled\""},
                  {"fillcolor", state == "active" ? "\"#dbe9ff\"" : "\"#eeeeee\""}});

    // Connector 0 of its own topology, and the adapter connector it meets,
    // in the direction data flows.
    const std::string connector = id + "/connector";
    const Json connectorDoc = endpoint.value("connector", Json::object());
    dot.Node(connector, {{"class", "connector"},
                         {"shape", "cds"},
                         {"label", Quoted({"connector 0", Text(connectorDoc, "type", "Physical_External")})}});
    const bool render = flow != "capture";
    dot.Edge(render ? connector : id, render ? id : connector, {{"class", "has"}});
    if (const auto to = connectorDoc.find("to"); to != connectorDoc.end() && to->is_object()) {
      const std::string pin = PartId(Text(*to, "adapter"), "pin:" + Number(*to, "pin"));
      dot.Edge(render ? pin : connector, render ? connector : pin,
               {{"class", "connected"}, {"style", "bold"}, {"color", "\"#444444\""}});
    }

    // The APO modules Init found on it.
    for (std::size_t row = 0; row < found.entries.size(); ++row) {
      const CatalogueEntry& entry = found.entries[row];
      if (entry.location != KORVANE_LOCATION_APO || entry.endpointGuid != guid) continue;
      const std::string apo = "apo/#" + std::to_string(row);
      dot.Node(apo, {{"class", "\"apo found\""},
                     {"shape", "note"},
                     {"style", "filled"},
                     {"penwidth", "2"},
                     {"color", "\"#1f6feb\""},
                     {"fillcolor", found.status[row] == 1 ? "\"#d8f5d0\"" : "\"#eeeeee\""},
                     {"label",
                      Quoted({std::string("APO ") + TypeName(entry.type) +
                                  (entry.level == KORVANE_LEVEL_WRAPPED ? " (wrapped)" : ""),
                              entry.moduleGuid, OnOff(found.status[row]), "found by Init: #" + std::to_string(row)})}});
      dot.Edge(id, apo, {{"class", "has"}, {"style", "dashed"}, {"arrowhead", "none"}});
    }
  }
}

void DrawAdapter(const Json& document, const Json& adapter, std::size_t index, const CatalogueIndex& catalogue,
                 const std::vector<RecordedFirmwareModule>& modules, std::size_t& nextModule, Dot& dot) {
  const std::string name = Text(adapter, "name");
  const std::string deviceId = Text(adapter, "deviceId");
  const std::string shortId = devicepath::DeviceIdOf(std::string_view(deviceId));
  std::vector<std::string> label = {name, shortId.empty() ? deviceId : shortId};
  for (const std::string& line : FailuresOn(document, "adapter", name)) label.push_back(line);
  dot.Open("subgraph " + Quoted("cluster_" + std::to_string(index)));
  dot.Line("class=\"adapter\";");
  dot.Line("label=" + Quoted(label) + ";");
  dot.Line("style=\"rounded\"; color=\"#888888\";");

  // The pins that answer the private property interface, by pin number.
  std::map<std::string, const Json*> ppPins;
  for (const Json& pin : List(adapter, "ppPins")) ppPins["pin:" + Number(pin, "pin")] = &pin;
  std::map<std::string, const Json*> engines;
  for (const Json& engine : List(adapter, "audioEngine")) engines["node:" + Number(engine, "node")] = &engine;

  std::set<std::string> drawn;
  const auto drawPart = [&](const std::string& part, std::vector<std::string> lines, bool subunit) {
    if (const auto pp = ppPins.find(part); pp != ppPins.end()) {
      const std::string version = Number(*pp->second, "version", 1);
      lines.push_back(version == "1" ? "answers the PP API" : "PP API version " + version + " (not used)");
    }
    if (const auto engine = engines.find(part); engine != engines.end()) {
      lines.push_back("audio engine: host pin " + Number(*engine->second, "hostPin", 0) + ", offload " +
                      Number(*engine->second, "offloadPin", 1) + ", loopback " +
                      Number(*engine->second, "loopbackPin", 2));
    }
    Attributes attributes = {{"class", "part"}, {"label", Quoted(lines)}, {"shape", subunit ? "ellipse" : "box"}};
    if (ppPins.count(part) != 0) attributes.emplace_back("penwidth", "2");
    dot.Node(PartId(name, part), attributes);
    drawn.insert(part);
  };
  for (const Json& part : List(adapter, "parts")) {
    if (part.contains("pin")) {
      std::vector<std::string> lines = {"pin " + Number(part, "pin"), Text(part, "type", "Unknown_Connector")};
      if (!Text(part, "name").empty()) lines.push_back("\"" + Text(part, "name") + "\"");
      drawPart("pin:" + Number(part, "pin"), lines, false);
    } else {
      std::vector<std::string> lines = {"node " + Number(part, "node")};
      if (part.contains("selector")) {
        lines.push_back(Text(part, "selector") + " selector");
        if (part.contains("selection")) {
          std::string selection = Text(part, "selection");
          std::replace(selection.begin(), selection.end(), ':', ' ');
          lines.push_back("selects " + selection);
        }
      }
      drawPart("node:" + Number(part, "node"), lines, true);
    }
  }
  for (const auto& [part, pin] : ppPins) {
    if (drawn.count(part) == 0) drawPart(part, {"pin " + Number(*pin, "pin"), "(no connector)"}, false);
  }

  // The modules of each pin, in the order the pin lists them; the records
  // read from the same document in the same order.
  for (const Json& pin : List(adapter, "ppPins")) {
    const std::string pinId = PartId(name, "pin:" + Number(pin, "pin"));
    for (std::size_t m = 0; m < List(pin, "modules").size(); ++m) {
      const RecordedFirmwareModule& recorded = modules[nextModule++];
      const std::vector<std::size_t> rows = MatchingRecords(recorded, catalogue);
      const std::optional<int> type = CatalogueTypeOf(recorded.typeCode);
      const std::string id = pinId + "/" + recorded.guid + "/" + std::to_string(recorded.typeCode);
      std::vector<std::string> lines = {
          std::string(type ? TypeName(*type) : "type " + std::to_string(recorded.typeCode)) + " module", recorded.guid,
          recorded.enabled == 0 ? "off" : "on"};
      for (const auto& [parameter, block] : recorded.parameters) {
        lines.push_back("parameter " + parameter + ": " + std::to_string(block.size()) + " byte(s)");
      }
      lines.push_back(rows.empty() ? "not found by Init" : "found by Init: " + Rows(rows));
      Attributes attributes = {{"class", rows.empty() ? "module" : "\"module found\""},
                               {"shape", "note"},
                               {"style", rows.empty() ? "\"filled,dashed\"" : "filled"},
                               {"fillcolor", recorded.enabled == 0 ? "\"#eeeeee\"" : "\"#d8f5d0\""},
                               {"label", Quoted(lines)}};
      if (!rows.empty()) {
        attributes.emplace_back("penwidth", "2");
        attributes.emplace_back("color", "\"#1f6feb\"");
      }
      dot.Node(id, attributes);
      dot.Edge(pinId, id, {{"class", "has"}, {"style", "dashed"}, {"arrowhead", "none"}});
    }
  }

  for (const Json& link : List(adapter, "links")) {
    if (link.is_array() && link.size() == 2 && link[0].is_string() && link[1].is_string()) {
      dot.Edge(PartId(name, link[0].get<std::string>()), PartId(name, link[1].get<std::string>()), {{"class", "link"}});
    }
  }
  dot.Close();
}

}  // namespace

std::size_t Count(const Json& document, const char* section) { return List(document, section).size(); }


std::string Render(const std::string& dotText, const std::string& format) {
  const ScratchFolder folder("korvanectl-graph-");
  const std::filesystem::path input = folder.path() / "machine.dot";
  const std::filesystem::path output = folder.path() / ("machine." + format);
  {
    std::ofstream file(input, std::ios::binary);
    file << dotText;
    file.close();
    if (!file) throw std::runtime_error("korvanectl: cannot write the DOT text to " + input.string());
  }
  std::string problem;
  const std::optional<int> status =
      RunProgram({"dot", "-T" + format, "-o", output.u8string(), input.u8string()}, problem);
  if (!status) {
    throw std::runtime_error("korvanectl: --format " + format + " needs the dot program of Graphviz, which is " +
                             problem +
                             ": install it (Debian and Ubuntu: the package graphviz, which tools/bootstrap test "
                             "installs; Windows: Graphviz, with its bin folder on PATH), or write the DOT text with "
                             "--format dot");
  }
  if (*status != 0) {
    throw std::runtime_error("korvanectl: Graphviz's dot failed to draw the machine (exit status " +
                             std::to_string(*status) + ")");
  }
  std::ifstream file(output, std::ios::binary);
  const std::string drawing((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file && !file.eof()) throw std::runtime_error("korvanectl: cannot read what dot drew");
  return drawing;
}


std::string MachineGraph(const Json& document, const Found& found) {
  const RecordedMachine recorded = ReadRecordedMachine(document, "machine");
  Dot dot;
  dot.Open("digraph machine");
  const Json windows = document.value("windows", Json::object());
  std::string title = "Windows " + Number(windows, "major", 10) + "." + Number(windows, "minor", 0) + ": " +
                      std::to_string(Count(document, "endpoints")) + " endpoint(s), " +
                      std::to_string(Count(document, "adapters")) + " adapter(s); Init found " +
                      std::to_string(found.entries.size()) + " module(s)";
  if (!found.initFailure.empty()) title = title.substr(0, title.find(';')) + "; Init failed: " + found.initFailure;
  dot.Line("graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, labelloc=t, label=" + Quoted(title) + "];");
  dot.Line("node [fontname=\"Helvetica\", fontsize=10];");
  dot.Line("edge [fontname=\"Helvetica\", fontsize=9];");
  DrawEndpoints(document, found, dot);
  std::size_t nextModule = 0;
  const CatalogueIndex catalogue(found.entries);
  const Json& adapters = List(document, "adapters");
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    DrawAdapter(document, adapters[a], a, catalogue, recorded.firmware, nextModule, dot);
  }
  for (const Json& adapter : adapters) {
    for (const Json& connection : List(adapter, "connections")) {
      const Json to = connection.value("to", Json::object());
      dot.Edge(PartId(Text(adapter, "name"), "pin:" + Number(connection, "pin")),
               PartId(Text(to, "adapter"), "pin:" + Number(to, "pin")),
               {{"class", "connected"}, {"style", "bold"}, {"dir", "none"}, {"color", "\"#444444\""}});
    }
  }
  dot.Close();
  return dot.Text();
}

}  // namespace korvanectl
