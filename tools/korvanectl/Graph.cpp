/*
 * Turns a machine-file document and what Init found into DOT text, and runs Graphviz on such text
 * to get a picture. Drawing starts in MachineGraph, which wraps the JSON in an Object and hands it
 * to DrawMachine; endpoints go first, then one cluster per adapter, then the connections between
 * adapters. Nodes are tied together purely by their id strings, so a pin named in an endpoint, a
 * link or a connection has to be spelled through PartId exactly as its adapter spells it. One Dot
 * collects the text, and one running index pairs the document's firmware modules with the records
 * read from it.
 */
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
#include "machinefile/Document.h"
#include "machinefile/Fields.h"

namespace korvanectl {

namespace {

using Json = machinefile::Json;
namespace field = machinefile::field;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// A DOT string: quoted, with its quotes and backslashes escaped, lines joined
// by DOT's own line break.
std::string Quoted(const std::vector<std::string>& lines) {
  // With the lines `a` and `b"c` the result is `"a\nb\"c"`, where the \n is a backslash and a
  // letter that DOT reads as a line break. A real newline inside one line becomes a space, so a
  // value from the document cannot add label lines of its own.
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
// The braces with an explicit vector type pick the overload above; this one is for ids and
// single-line labels.
std::string Quoted(const std::string& text) { return Quoted(std::vector<std::string>{text}); }

// Collects DOT statements with two spaces of indent per open block. Open and Close have to be
// paired: depth_ is unsigned, and a Close without its Open would wrap it round.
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
  // The id is quoted here, but attribute values are not: List writes them as they come. A caller
  // has to quote a value that is not a plain DOT word or number, which is why colours arrive as
  // "\"#444444\"" and labels through Quoted, while box or bold go in bare.
  void Node(const std::string& id, const Attributes& attributes) { Line(Quoted(id) + List(attributes) + ";"); }
  void Edge(const std::string& from, const std::string& to, const Attributes& attributes) {
    Line(Quoted(from) + " -> " + Quoted(to) + List(attributes) + ";");
  }
  std::string Text() const { return text_.str(); }

 private:
  // An empty list gives an empty string, so the statement carries no brackets. The pairs
  // class=link and style=bold give ` [class=link, style=bold]`; an empty `out` is what tells the
  // first pair from the later ones.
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

// An object of the document and where it is, read through the machine-file
// reader: a member of the wrong kind is refused at its pointer, one left out
// reads as the format's default.
class Object {
 public:
  // The kind is checked on construction, so the other methods can take value_ to be a JSON object.
  // Only a reference to it is kept: the document has to outlive each Object made from it,
  // including those Member and Objects return.
  Object(const Json& value, std::string pointer) : value_(value), pointer_(std::move(pointer)) {
    machinefile::ExpectObject(value_, pointer_);
  }
  bool Has(const char* name) const { return machinefile::Member(value_, name) != nullptr; }
  std::string Text(const char* name, const std::string& fallback = "") const {
    const Json* member = machinefile::Member(value_, name);
    return member == nullptr ? fallback : machinefile::ReadString(*member, At(name));
  }
  // Callers cast the result to std::uint32_t to build part names, and 0xFFFFFFFF is the largest
  // value that survives that cast.
  std::uint64_t Number(const char* name, std::uint64_t fallback = 0) const {
    const Json* member = machinefile::Member(value_, name);
    return member == nullptr ? fallback : machinefile::ReadNumber(*member, At(name), 0xFFFFFFFFu);
  }
  // One of the words of a table, as its value.
  template <class T, std::size_t N>
  T Word(const char* name, const machinefile::Words<T, N>& words, T fallback) const {
    const Json* member = machinefile::Member(value_, name);
    return member == nullptr ? fallback : machinefile::ReadName(*member, At(name), words);
  }
  Object Member(const char* name) const { return {machinefile::ObjectMember(value_, name, pointer_), At(name)}; }
  // Elements are wrapped with their own index in the pointer, so a problem inside the third one is
  // reported at index 2 of the list. Building the vector checks all elements at once, before the
  // caller draws from the first.
  std::vector<Object> Objects(const char* name) const {
    std::vector<Object> objects;
    const Json& list = Array(name);
    for (std::size_t i = 0; i < list.size(); ++i) objects.emplace_back(list[i], machinefile::Child(At(name), i));
    return objects;
  }
  const Json& Array(const char* name) const { return machinefile::ArrayMember(value_, name, pointer_); }
  std::string At(const char* name) const { return machinefile::Child(pointer_, name); }
  const Json& Value() const { return value_; }

 private:
  const Json& value_;
  std::string pointer_;
};

// "pin:N" of an object that names a pin.
std::string PinPart(const Object& object) {
  // The true asks for a pin's name, where the calls with false below ask for a node's. Going
  // through the one function keeps these keys equal to the part names used in ids and maps.
  return machinefile::PartNameText(true, static_cast<std::uint32_t>(object.Number(field::kPin)));
}

// Part names such as pin:0 repeat from adapter to adapter; the adapter's name in front keeps their
// node ids apart.
std::string PartId(const std::string& adapter, const std::string& part) { return adapter + "/" + part; }

// Rows 0 and 3 give "#0, #3". The numbers are indexes into the catalogue, the same ones
// DrawEndpoints prints on an APO, so a label can be traced back to its record.
std::string Rows(const std::vector<std::size_t>& rows) {
  std::string out;
  for (const std::size_t row : rows) out += (out.empty() ? "#" : ", #") + std::to_string(row);
  return out;
}

// Anything but 1 and 0 counts as unreadable, which covers the -1 that Found uses for an unknown
// state.
const char* OnOff(int status) { return status == 1 ? "on" : status == 0 ? "off" : "on/off not readable"; }

// The failures the document records on one device, as label lines.
std::vector<std::string> FailuresOn(const Object& document, const char* kind, const std::string& device) {
  // `kind` is the name of the field that holds the device, so one loop serves endpoints (by GUID)
  // and adapters (by name). A failure about the other kind of device has no such field, reads as
  // empty text and is passed over.
  std::vector<std::string> lines;
  for (const Object& failure : document.Objects(field::kFailures)) {
    if (failure.Text(kind) != device) continue;
    std::string line = failure.Text(field::kCall);
    if (failure.Has(field::kInterface)) line += " (" + failure.Text(field::kInterface) + ")";
    lines.push_back(line + " failed: " + failure.Text(field::kResult));
  }
  return lines;
}

void DrawEndpoints(const Object& document, const Found& found, Dot& dot) {
  for (const Object& endpoint : document.Objects(field::kEndpoints)) {
    const std::string guid = endpoint.Text(field::kGuid);
    // The prefix keeps endpoint ids apart from those of adapter parts and APO modules, as all
    // nodes of the graph share one set of names.
    const std::string id = "endpoint/" + guid;
    const std::uint32_t flow = endpoint.Word(field::kFlow, machinefile::kFlows, machinefile::kDefaultFlow);
    const std::uint32_t state = endpoint.Word(field::kState, machinefile::kEndpointStates, machinefile::kDefaultState);
    std::vector<std::string> label = {
        endpoint.Text(field::kName, "(no name)"),
        machinefile::Name(machinefile::kFlows, flow) + ", " + machinefile::Name(machinefile::kEndpointStates, state),
        guid};
    // Failures go under the endpoint's own lines, in the order the document lists them.
    for (const std::string& line : FailuresOn(document, field::kEndpoint, guid)) label.push_back(line);
    dot.Node(id, {{"class", "endpoint"},
                  {"label", Quoted(label)},
                  {"shape", "box"},
                  {"style", "\"rounded,filled\""},
                  {"fillcolor", state == machinefile::kStateActive ? "\"#dbe9ff\"" : "\"#eeeeee\""}});

    // Connector 0 of its own topology, and the adapter connector it meets,
    // in the direction data flows.
    const std::string connector = id + "/connector";
    const Object connectorDoc = endpoint.Member(field::kConnector);
    const std::uint32_t type =
        connectorDoc.Word(field::kType, machinefile::kConnectorTypes, machinefile::kDefaultEndpointConnectorType);
    dot.Node(connector, {{"class", "connector"},
                         {"shape", "cds"},
                         {"label", Quoted({"connector 0", machinefile::Name(machinefile::kConnectorTypes, type)})}});
    // Rendered sound runs from adapter pin to connector to endpoint, captured sound the other way.
    // Both edges of the chain take their ends from this one flag, so they point the same way and
    // rankdir=LR lays the chain out along the flow.
    const bool render = flow != machinefile::kFlowCapture;
    dot.Edge(render ? connector : id, render ? id : connector, {{"class", "has"}});
    if (connectorDoc.Has(field::kTo)) {
      const Object to = connectorDoc.Member(field::kTo);
      // This names a pin whose node is written later, by DrawAdapter. DOT allows that: the edge
      // creates the node and the later statement fills in its attributes.
      const std::string pin = PartId(to.Text(field::kAdapter), PinPart(to));
      dot.Edge(render ? pin : connector, render ? connector : pin,
               {{"class", "connected"}, {"style", "bold"}, {"color", "\"#444444\""}});
    }

    // The APO modules Init found on it.
    for (std::size_t row = 0; row < found.entries.size(); ++row) {
      // found.status is read with the same index as found.entries, so the caller has to supply one
      // status per record, in the same order.
      const CatalogueEntry& entry = found.entries[row];
      if (entry.location != KORVANE_LOCATION_APO || entry.endpointGuid != guid) continue;
      const std::string apo = "apo/#" + std::to_string(row);
      // Green is kept for a module known to be on. Off and unreadable share the grey fill, and the
      // OnOff line in the label tells them apart. The blue border marks what Init found, as it
      // does for firmware modules.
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

// Draws one adapter as a cluster: its parts, the modules on its pins and the links inside it.
// nextModule is shared by all calls and moves on by one per module, so adapters have to be drawn
// in document order and each exactly once.
void DrawAdapter(const Object& document, const Object& adapter, std::size_t index, const CatalogueIndex& catalogue,
                 const std::vector<RecordedFirmwareModule>& modules, std::size_t& nextModule, Dot& dot) {
  const std::string name = adapter.Text(field::kName);
  const std::string deviceId = adapter.Text(field::kDeviceId);
  const std::string shortId = devicepath::DeviceIdOf(std::string_view(deviceId));
  std::vector<std::string> label = {name, shortId.empty() ? deviceId : shortId};
  for (const std::string& line : FailuresOn(document, field::kAdapter, name)) label.push_back(line);
  // Graphviz draws a box round a subgraph only if its name begins with "cluster". The index makes
  // the name unique even when two adapters have the same name; a repeated name would merge them
  // into one box.
  dot.Open("subgraph " + Quoted("cluster_" + std::to_string(index)));
  dot.Line("class=\"adapter\";");
  dot.Line("label=" + Quoted(label) + ";");
  dot.Line("style=\"rounded\"; color=\"#888888\";");

  // The pins that answer the private property interface, by pin number.
  const std::vector<Object> ppPinList = adapter.Objects(field::kPpPins);
  // The maps hold pointers into ppPinList and engineList, so those vectors have to stay alive and
  // unchanged while the maps are in use. If a pin is listed twice, the later entry supplies the
  // version shown on its node.
  std::map<std::string, const Object*> ppPins;
  for (const Object& pin : ppPinList) ppPins[PinPart(pin)] = &pin;
  const std::vector<Object> engineList = adapter.Objects(field::kAudioEngine);
  std::map<std::string, const Object*> engines;
  for (const Object& engine : engineList) {
    engines[machinefile::PartNameText(false, static_cast<std::uint32_t>(engine.Number(field::kNode)))] = &engine;
  }

  std::set<std::string> drawn;
  // Adds what the two maps know about a part, writes its node and notes it as drawn. `lines` is
  // taken by value because those extra lines are appended to it. The key has to come from
  // PartNameText, or the lookups miss.
  const auto drawPart = [&](const std::string& part, std::vector<std::string> lines, bool subunit) {
    if (const auto pp = ppPins.find(part); pp != ppPins.end()) {
      const std::uint64_t version = pp->second->Number(field::kVersion, field::kDefaultPpVersion);
      lines.push_back(version == field::kDefaultPpVersion
                          ? "answers the PP API"
                          : "PP API version " + std::to_string(version) + " (not used)");
    }
    if (const auto engine = engines.find(part); engine != engines.end()) {
      const Object& pins = *engine->second;
      lines.push_back("audio engine: host pin " + std::to_string(pins.Number(field::kHostPin, field::kDefaultHostPin)) +
                      ", offload " + std::to_string(pins.Number(field::kOffloadPin, field::kDefaultOffloadPin)) +
                      ", loopback " + std::to_string(pins.Number(field::kLoopbackPin, field::kDefaultLoopbackPin)));
    }
    Attributes attributes = {{"class", "part"}, {"label", Quoted(lines)}, {"shape", subunit ? "ellipse" : "box"}};
    // A thick border marks a part that has an entry in the private property list, whatever version
    // it reports.
    if (ppPins.count(part) != 0) attributes.emplace_back("penwidth", "2");
    dot.Node(PartId(name, part), attributes);
    drawn.insert(part);
  };
  for (const Object& part : adapter.Objects(field::kParts)) {
    // A part with a pin field is a connector and drawn as a box; one without is taken as a node of
    // the topology and drawn as an ellipse.
    if (part.Has(field::kPin)) {
      const std::uint32_t type =
          part.Word(field::kType, machinefile::kConnectorTypes, machinefile::kDefaultAdapterConnectorType);
      std::vector<std::string> lines = {"pin " + std::to_string(part.Number(field::kPin)),
                                        machinefile::Name(machinefile::kConnectorTypes, type)};
      if (!part.Text(field::kName).empty()) lines.push_back("\"" + part.Text(field::kName) + "\"");
      drawPart(PinPart(part), lines, false);
    } else {
      const std::uint64_t node = part.Number(field::kNode);
      std::vector<std::string> lines = {"node " + std::to_string(node)};
      if (part.Has(field::kSelector)) {
        const machinefile::SelectorKind kind =
            part.Word(field::kSelector, machinefile::kSelectorKinds, machinefile::SelectorKind::Input);
        lines.push_back(machinefile::Name(machinefile::kSelectorKinds, kind) + " selector");
        if (part.Has(field::kSelection)) {
          std::string selection = part.Text(field::kSelection);
          // Makes the part name readable in the label: "pin:2" becomes "selects pin 2". The id
          // form with the colon is not touched, as this is a copy.
          std::replace(selection.begin(), selection.end(), ':', ' ');
          lines.push_back("selects " + selection);
        }
      }
      drawPart(machinefile::PartNameText(false, static_cast<std::uint32_t>(node)), lines, true);
    }
  }
  // Pins in the private property list that have no connector among the parts still need a node:
  // the module edges below start from them, and DOT would otherwise make a bare one showing just
  // its id. `drawn` keeps pins already written from being written again.
  for (const auto& [part, pin] : ppPins) {
    if (drawn.count(part) != 0) continue;
    drawPart(part, {"pin " + std::to_string(pin->Number(field::kPin)), "(no connector)"}, false);
  }

  // The modules of each pin, in the order the pin lists them; the records
  // read from the same document in the same order.
  for (const Object& pin : ppPinList) {
    const std::string pinId = PartId(name, PinPart(pin));
    for (std::size_t m = 0; m < pin.Array(field::kModules).size(); ++m) {
      // The index moves on for every module, matched or not. Skipping one here would give each
      // later module, in this adapter and the next ones, the record of its neighbour.
      const RecordedFirmwareModule& recorded = modules[nextModule++];
      // One firmware module may match several catalogue records, so all their rows are listed. No
      // match gives a dashed outline and "not found by Init" instead of the blue border.
      const std::vector<std::size_t> rows = MatchingRecords(recorded, catalogue);
      const std::optional<int> type = CatalogueTypeOf(recorded.typeCode);
      // The type code is part of the id because one pin may hold modules with the same GUID and
      // different types; without it they would fall together into one node.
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

  const Json& links = adapter.Array(field::kLinks);
  for (std::size_t l = 0; l < links.size(); ++l) {
    const std::string at = machinefile::Child(adapter.At(field::kLinks), l);
    machinefile::ExpectArray(links[l], at);
    // The size is checked before elements 0 and 1 are read: indexing a constant JSON array past
    // its end is undefined.
    if (links[l].size() != 2) machinefile::Fail(at, "a link joins two parts");
    dot.Edge(PartId(name, machinefile::ReadString(links[l][0], machinefile::Child(at, 0))),
             PartId(name, machinefile::ReadString(links[l][1], machinefile::Child(at, 1))), {{"class", "link"}});
  }
  dot.Close();
}

}  // namespace

std::size_t Count(const Json& document, const char* section) {
  // The empty pointer stands for the document's root, so a problem is reported at /section.
  return machinefile::ArrayMember(document, section, "").size();
}


std::string Render(const std::string& dotText, const std::string& format) {
  // Input and output both live in this folder, so the drawing is read fully into memory before the
  // function returns and the folder object goes.
  const ScratchFolder folder("korvanectl-graph-");
  const std::filesystem::path input = folder.path() / "machine.dot";
  const std::filesystem::path output = folder.path() / ("machine." + format);
  {
    std::ofstream file(input, std::ios::binary);
    file << dotText;
    // Closing before the test brings out errors that appear only when buffered text is flushed,
    // such as a full disk.
    file.close();
    if (!file) throw std::runtime_error("korvanectl: cannot write the DOT text to " + input.string());
  }
  std::string problem;
  const std::optional<int> status =
      RunProgram({"dot", "-T" + format, "-o", output.u8string(), input.u8string()}, problem);
  // No status means the program could not be run, with the reason in `problem`; a status other
  // than 0 means it ran and failed. The two get different messages because only the first is cured
  // by installing Graphviz.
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
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::string drawing((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that did not open has its fail bit set without end-of-file, so a missing output is
  // reported here instead of giving back an empty drawing.
  if (!file && !file.eof()) throw std::runtime_error("korvanectl: cannot read what dot drew");
  return drawing;
}


namespace {

std::string DrawMachine(const Object& document, const Found& found) {
  // The same document is read twice: here into flat module records, and below through Object for
  // the layout. DrawAdapter depends on both readings following the same order.
  const RecordedMachine recorded = ReadRecordedMachine(document.Value(), "machine");
  Dot dot;
  dot.Open("digraph machine");
  const Object windows = document.Member(field::kWindows);
  const std::vector<Object> adapters = document.Objects(field::kAdapters);
  std::string title =
      "Windows " + std::to_string(windows.Number(field::kMajor, field::kDefaultWindowsMajor)) + "." +
      std::to_string(windows.Number(field::kMinor, field::kDefaultWindowsMinor)) + ": " +
      std::to_string(document.Array(field::kEndpoints).size()) + " endpoint(s), " + std::to_string(adapters.size()) +
      " adapter(s); Init found " + std::to_string(found.entries.size()) + " module(s)";
  // Cuts the title at its semicolon and puts the failure in place of the count: "Windows 10.0: 2
  // endpoint(s), 1 adapter(s); Init found 0 module(s)" becomes "Windows 10.0: 2 endpoint(s), 1
  // adapter(s); Init failed: ...". The text before the count must therefore stay free of
  // semicolons.
  if (!found.initFailure.empty()) title = title.substr(0, title.find(';')) + "; Init failed: " + found.initFailure;
  // These three lines set defaults, which DOT applies to what is created after them, so they have
  // to come before the first node.
  dot.Line("graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11, labelloc=t, label=" + Quoted(title) + "];");
  dot.Line("node [fontname=\"Helvetica\", fontsize=10];");
  dot.Line("edge [fontname=\"Helvetica\", fontsize=9];");
  DrawEndpoints(document, found, dot);
  // Declared outside the loop so that the count carries over from one adapter to the next.
  std::size_t nextModule = 0;
  const CatalogueIndex catalogue(found.entries);
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    DrawAdapter(document, adapters[a], a, catalogue, recorded.firmware, nextModule, dot);
  }
  // Connections are drawn after all clusters are closed. Written inside one, an edge would pull
  // the other adapter's pin into that cluster's box.
  for (const Object& adapter : adapters) {
    for (const Object& connection : adapter.Objects(field::kConnections)) {
      const Object to = connection.Member(field::kTo);
      dot.Edge(PartId(adapter.Text(field::kName), PinPart(connection)), PartId(to.Text(field::kAdapter), PinPart(to)),
               {{"class", "connected"}, {"style", "bold"}, {"dir", "none"}, {"color", "\"#444444\""}});
    }
  }
  dot.Close();
  return dot.Text();
}

}  // namespace

std::string MachineGraph(const Json& document, const Found& found) {
  try {
    // The Object is a temporary that lasts until DrawMachine returns, and the result is a string
    // of its own, so nothing keeps a reference into the document. An empty position in a Problem
    // means the root and is shown as "/".
    return DrawMachine(Object(document, ""), found);
  } catch (const machinefile::Problem& problem) {
    // The snapshot writes what the reader reads: this is a fault of the tool.
    throw std::runtime_error("korvanectl: cannot draw the machine's snapshot, at " +
                             (problem.position.empty() ? "/" : problem.position) + ": " + problem.text);
  }
}

}  // namespace korvanectl
