// korvanectl graph: the DOT text of a machine holds the machine's parts, links,
// connections and modules, with what Init found marked; Graphviz draws it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ToolTest.h"

namespace {

using tooltest::Outcome;
using tooltest::ReadFile;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// ---- A reader of the DOT the tool writes -------------------------------------
//
// Statements of one of three forms, each ending in ';': `ID [attributes]` (a
// node), `ID -> ID [attributes]` (an edge) and `name=value` (an attribute of
// the graph or cluster); `digraph ID {`, `subgraph ID {` and `}` around them.

using Attributes = std::map<std::string, std::string>;

// What ParseDot reads out of the DOT text, in a form the tests can compare with the machine file.
// Nodes are keyed by their DOT ID, quotes and escapes already removed.
struct Graph {
  std::map<std::string, Attributes> nodes;
  // A vector rather than a map, so two edges between the same ends both stay; the SVG test
  // compares edges.size() with the number of edge groups drawn.
  std::vector<std::pair<std::pair<std::string, std::string>, Attributes>> edges;
  std::size_t clusters = 0;

  // Collects the ends of the edges whose class attribute equals the kind. The ends keep their
  // direction, so (a, b) and (b, a) differ, while repeated edges of one kind fall together in the
  // set.
  std::set<std::pair<std::string, std::string>> EdgesOf(const std::string& kind) const {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& [ends, attributes] : edges) {
      if (attributes.count("class") != 0 && attributes.at("class") == kind) out.insert(ends);
    }
    return out;
  }
  // The whole class string is compared, not its words: "module" does not select a node of class
  // "module found". The demo test relies on this to show that no module is left unmarked.
  std::set<std::string> NodesOf(const std::string& kind) const {
    std::set<std::string> out;
    for (const auto& [id, attributes] : nodes) {
      if (attributes.count("class") != 0 && attributes.at("class") == kind) out.insert(id);
    }
    return out;
  }
};

// The quoted flag tells a label that happens to read "]" or "->" from the punctuation itself;
// ParseDot takes unquoted tokens alone as syntax.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits DOT text into quoted strings, the arrow, single punctuation marks and bare words. White
// space separates tokens and is dropped. An unknown character records a test failure and returns
// the tokens read so far.
std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '"') {
      Token token{"", true};
      // Starts after the opening quote and stops at the next quote that no backslash precedes,
      // since the escape branch steps over the escaped character.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          ++i;
          // Backslash n becomes a line break; before other characters the backslash is dropped, so
          // a\"b reads as a"b. Labels can then be compared as the text they show.
          token.text += text[i] == 'n' ? '\n' : text[i];
        } else {
          token.text += text[i];
        }
      }
      ++i;
      tokens.push_back(token);
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
      tokens.push_back({"->", false});
      i += 2;
    } else if (std::string("[]{};,=").find(c) != std::string::npos) {
      tokens.push_back({std::string(1, c), false});
      ++i;
    } else {
      Token token;
      // Bare words take in the dot and '#', so a number such as 0.5 stays one token. A minus sign
      // is not among them; it is read as the start of an arrow or rejected.
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_' ||
                                 text[i] == '.' || text[i] == '#')) {
        token.text += text[i++];
      }
      // An empty word means that no branch moved i. Without this return the outer loop would look
      // at the same character for ever.
      if (token.text.empty()) {
        ADD_FAILURE() << "unexpected character '" << c << "' in the DOT text";
        return tokens;
      }
      tokens.push_back(token);
    }
  }
  return tokens;
}

// Reads the statements with one cursor, i, which the two lambdas share by reference. Each branch
// looks one or two tokens ahead to tell the statement forms apart and moves the cursor past the
// closing ';' or brace.
Graph ParseDot(const std::string& text) {
  const std::vector<Token> tokens = Tokens(text);
  Graph graph;
  std::size_t i = 0;
  // Looking past the last token gives false, so the lookahead at i + 1 and i + 2 needs no length
  // check of its own.
  const auto is = [&](std::size_t at, const char* what) {
    return at < tokens.size() && !tokens[at].quoted && tokens[at].text == what;
  };
  // Reads an optional attribute list at the cursor into out and leaves the cursor after "]".
  // Without a "[" nothing is read and the cursor stays, which suits a statement that has no
  // attributes.
  const auto attributes = [&](Attributes& out) {
    if (!is(i, "[")) return;
    for (++i; i < tokens.size() && !is(i, "]");) {
      const std::string name = tokens[i].text;
      EXPECT_TRUE(is(i + 1, "=")) << "attribute " << name;
      out[name] = tokens[i + 2].text;
      i += 3;
      if (is(i, ",")) ++i;
    }
    ++i;
  };
  int depth = 0;
  while (i < tokens.size()) {
    if (is(i, "digraph") || is(i, "subgraph")) {
      // The enclosing digraph is not counted, so clusters is the number of subgraphs; the demo
      // laptop has one, for its single adapter.
      graph.clusters += is(i, "subgraph") ? 1 : 0;
      EXPECT_TRUE(is(i + 2, "{"));
      i += 3;
      ++depth;
    } else if (is(i, "}")) {
      ++i;
      --depth;
    } else if (is(i, "graph") || is(i, "node") || is(i, "edge")) {
      Attributes ignored;
      ++i;
      attributes(ignored);
      EXPECT_TRUE(is(i, ";"));
      ++i;
    } else if (is(i + 1, "=")) {
      i += 3;
      EXPECT_TRUE(is(i, ";"));
      ++i;
    } else if (is(i + 1, "->")) {
      Attributes edge;
      // Both ends are copied before the cursor moves past them: ID, arrow and ID are three tokens,
      // and the attribute list, if there is one, follows.
      const std::pair<std::string, std::string> ends{tokens[i].text, tokens[i + 2].text};
      i += 3;
      attributes(edge);
      EXPECT_TRUE(is(i, ";"));
      ++i;
      graph.edges.emplace_back(ends, edge);
    } else {
      const std::string id = tokens[i++].text;
      // The count is taken before the next statement, where operator[] creates the entry. A node
      // without attributes is recorded through that operator[] too.
      EXPECT_EQ(graph.nodes.count(id), 0u) << "node " << id << " declared twice";
      attributes(graph.nodes[id]);
      EXPECT_TRUE(is(i, ";")) << "after node " << id;
      ++i;
    }
  }
  EXPECT_EQ(depth, 0);
  return graph;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- The demo laptop ---------------------------------------------------------

class GraphTest : public tooltest::ToolTest {};

// Rebuilds the expected IDs, links and labels from the machine's JSON and compares them with the
// parsed drawing as sets, so neither side may have something the other lacks.
TEST_F(GraphTest, TheDotOfTheDemoLaptopIsTheMachine) {
  const std::string machine = Machine();
  const Outcome drawn = Run({"--machine", machine, "graph"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // The graph itself goes to standard output, so the summary is on standard error and the DOT text
  // can be piped on undisturbed.
  EXPECT_EQ(drawn.err, "graph: 4 endpoint(s), 1 adapter(s), 13 module(s) found by Init\n");
  const Graph graph = ParseDot(drawn.out);
  const Json demo = Json::parse(ReadFile(machine));
  const Json& adapter = demo["adapters"][0];
  // The snapshot names the adapters in the order it reaches them.
  const std::string name = "adapter1";
  const auto part = [&](const std::string& which) { return name + "/" + which; };
  EXPECT_EQ(graph.clusters, 1u);

  std::set<std::string> parts;
  // A part of the JSON is either a pin or a node; pin 3 becomes "adapter1/pin:3" and node 5
  // becomes "adapter1/node:5".
  for (const Json& p : adapter["parts"]) {
    parts.insert(part(p.contains("pin") ? "pin:" + std::to_string(p["pin"].get<int>())
                                        : "node:" + std::to_string(p["node"].get<int>())));
  }
  EXPECT_EQ(graph.NodesOf("part"), parts);
  std::set<std::pair<std::string, std::string>> links;
  for (const Json& link : adapter["links"]) links.insert({part(link[0]), part(link[1])});
  EXPECT_EQ(graph.EdgesOf("link"), links);
  EXPECT_TRUE(Contains(graph.nodes.at(part("node:5")).at("label"), "output selector"));
  EXPECT_TRUE(Contains(graph.nodes.at(part("node:0")).at("label"), "audio engine: host pin 0, offload 1, loopback 2"));
  EXPECT_TRUE(Contains(graph.nodes.at(part("pin:3")).at("label"), "Physical_Internal\n\"Speaker\""));
  EXPECT_TRUE(Contains(graph.nodes.at(part("pin:1")).at("label"), "answers the PP API"));
  EXPECT_FALSE(Contains(graph.nodes.at(part("pin:0")).at("label"), "PP API"));

  // Every endpoint, its connector, and the adapter connector it meets, in the
  // direction data flows.
  std::set<std::string> endpoints;
  std::set<std::pair<std::string, std::string>> connected;
  for (const Json& endpoint : demo["endpoints"]) {
    const std::string id = "endpoint/" + endpoint["guid"].get<std::string>();
    endpoints.insert(id);
    ASSERT_EQ(graph.nodes.count(id), 1u) << id;
    // rfind with position 0 tests for a prefix: it gives 0 when the label starts with name, flow
    // and state, and npos otherwise. Further label lines may follow.
    EXPECT_EQ(graph.nodes.at(id).at("label").rfind(endpoint["name"].get<std::string>() + "\n" +
                                                       endpoint["flow"].get<std::string>() + ", " +
                                                       endpoint["state"].get<std::string>(),
                                                   0),
              0u)
        << graph.nodes.at(id).at("label");
    const std::string pin = part("pin:" + std::to_string(endpoint["connector"]["to"]["pin"].get<int>()));
    // Render data leaves the adapter's pin for the endpoint's connector; for the other flow the
    // pair is turned round. EdgesOf keeps direction, so an arrow drawn backwards fails the
    // comparison.
    connected.insert(endpoint["flow"] == "render" ? std::make_pair(pin, id + "/connector")
                                                  : std::make_pair(id + "/connector", pin));
    EXPECT_EQ(graph.nodes.count(id + "/connector"), 1u);
  }
  EXPECT_EQ(graph.NodesOf("endpoint"), endpoints);
  EXPECT_EQ(graph.EdgesOf("connected"), connected);

  // Each module of each pin: type, GUID, on or off, and the rows of the
  // listing Init made that are it.
  const Outcome listed = Run({"--machine", machine, "modules", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Json rows = Json::parse(listed.out)["modules"];
  // Indexed by the numeric module type of the machine file, so 0 is SFX, 1 is MFX and 2 is EFX.
  // The listing gives the type as this text, hence the lookup when rows are matched below.
  const char* types[] = {"SFX", "MFX", "EFX"};
  std::set<std::string> modules;
  for (const Json& pin : adapter["ppPins"]) {
    for (const Json& module : pin["modules"]) {
      const int type = module["type"];
      const std::string guid = module["guid"];
      // The type belongs to the ID along with pin and GUID, so one GUID present under two types on
      // a pin makes two nodes.
      const std::string id =
          part("pin:" + std::to_string(pin["pin"].get<int>())) + "/" + guid + "/" + std::to_string(type);
      modules.insert(id);
      ASSERT_EQ(graph.nodes.count(id), 1u) << id;
      const std::string label = graph.nodes.at(id).at("label");
      EXPECT_EQ(
          label.rfind(
              std::string(types[type]) + " module\n" + guid + "\n" + (module["enabled"] == 0 ? "off" : "on") + "\n", 0),
          0u)
          << label;
      // One module can fill several rows, because pin ids carry over to later endpoints of the
      // adapter. Rows 0 and 5 would give "#0, #5", in the order of the listing.
      std::string found;
      for (const Json& row : rows) {
        if (row["location"] == "FW" && row["moduleGuid"] == guid && row["type"] == types[type] &&
            row["propertyPinId"] == pin["pin"]) {
          found += (found.empty() ? "#" : ", #") + std::to_string(row["row"].get<int>());
        }
      }
      EXPECT_FALSE(found.empty()) << id;
      EXPECT_TRUE(Contains(label, "\nfound by Init: " + found)) << label;
      EXPECT_TRUE(graph.EdgesOf("has").count({part("pin:" + std::to_string(pin["pin"].get<int>())), id})) << id;
    }
  }
  // The class holds both words for a module Init found. Together with the empty "module" set on
  // the next line this shows that Init found each module the adapter has.
  EXPECT_EQ(graph.NodesOf("module found"), modules);
  EXPECT_TRUE(graph.NodesOf("module").empty());

  // The APO modules of the listing, on their endpoints.
  std::set<std::string> apos;
  for (const Json& row : rows) {
    // The firmware rows were matched to pins above; what remains is drawn under the endpoint and
    // named after its row number.
    if (row["location"] != "APO") continue;
    const std::string id = "apo/#" + std::to_string(row["row"].get<int>());
    apos.insert(id);
    ASSERT_EQ(graph.nodes.count(id), 1u) << id;
    EXPECT_TRUE(Contains(graph.nodes.at(id).at("label"), row["moduleGuid"].get<std::string>()));
    EXPECT_EQ(graph.EdgesOf("has").count({"endpoint/" + row["endpointGuid"].get<std::string>(), id}), 1u) << id;
  }
  EXPECT_EQ(graph.NodesOf("apo found"), apos);
  EXPECT_EQ(apos.size(), 6u);

  // Nothing else: every edge joins two nodes declared with their labels.
  for (const auto& [ends, attributes] : graph.edges) {
    EXPECT_EQ(graph.nodes.count(ends.first), 1u) << ends.first;
    EXPECT_EQ(graph.nodes.count(ends.second), 1u) << ends.second;
  }
  // An endpoint counts twice, for itself and for its connector node. With the sets above already
  // equal, a matching total leaves no room for a node of another kind.
  EXPECT_EQ(graph.nodes.size(), parts.size() + 2 * endpoints.size() + modules.size() + apos.size());
}

TEST_F(GraphTest, GraphvizDrawsItAsSvgAndPng) {
  const std::string machine = Machine();
  // The parsed DOT text supplies the node and edge counts that the drawing must reach.
  const Graph graph = ParseDot(Run({"--machine", machine, "graph", "--format", "dot"}).out);
  const Outcome svg = Run({"--machine", machine, "graph", "--format", "svg", "--out", dir_ + "/m.svg"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.out, "wrote " + dir_ + "/m.svg: 4 endpoint(s), 1 adapter(s), 13 module(s) found by Init\n");
  const std::string drawing = ReadFile(dir_ + "/m.svg");
  EXPECT_EQ(drawing.rfind("<?xml", 0), 0u);
  EXPECT_TRUE(Contains(drawing, "<svg"));
  // One group a node and one an edge, each titled with its DOT name.
  std::size_t nodes = 0;
  std::size_t edges = 0;
  for (std::size_t at = drawing.find("<g id=\""); at != std::string::npos; at = drawing.find("<g id=\"", at + 1)) {
    // The prefix is 11 characters long: seven up to the quote mark and four for "node" or "edge".
    // The group around the whole graph and those of clusters match neither and are not counted.
    nodes += drawing.compare(at, 11, "<g id=\"node") == 0 ? 1 : 0;
    edges += drawing.compare(at, 11, "<g id=\"edge") == 0 ? 1 : 0;
  }
  EXPECT_EQ(nodes, graph.nodes.size());
  EXPECT_EQ(edges, graph.edges.size());
  EXPECT_TRUE(Contains(drawing, "<title>adapter1/pin:1</title>"));
  EXPECT_TRUE(Contains(drawing, "class=\"node module found\""));

  const Outcome png = Run({"--machine", machine, "graph", "--format", "png", "--out", dir_ + "/m.png", "--json"});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(Json::parse(png.out)["modulesFound"], 13);
  // The first six bytes of the PNG signature. The hex escape ends before the P, which is not a hex
  // digit.
  EXPECT_EQ(ReadFile(dir_ + "/m.png").rfind("\x89PNG\r\n", 0), 0u);
}

TEST_F(GraphTest, WithoutGraphvizTheDotTextStillComesAndTheMessageNamesThePackage) {
  const std::string machine = Machine();
  // PATH names just the test's own directory, which holds no dot program, so the tool cannot find
  // Graphviz even where it is installed.
  const std::map<std::string, std::string> noDot = {{"PATH", dir_}};
  const Outcome svg = Run({"--machine", machine, "graph", "--format", "svg", "--out", dir_ + "/m.svg"}, noDot);
  EXPECT_EQ(svg.status, 1);
  EXPECT_TRUE(Contains(svg.err, "needs the dot program of Graphviz, which is not found on PATH")) << svg.err;
  EXPECT_TRUE(Contains(svg.err, "the package graphviz")) << svg.err;
  EXPECT_TRUE(Contains(svg.err, "--format dot")) << svg.err;
  EXPECT_FALSE(fs::exists(dir_ + "/m.svg"));
  // Writing DOT text needs no Graphviz, so the same environment succeeds here.
  const Outcome dot = Run({"--machine", machine, "graph"}, noDot);
  EXPECT_EQ(dot.status, 0) << dot.err;
  EXPECT_EQ(dot.out.rfind("digraph machine {\n", 0), 0u);
}

TEST_F(GraphTest, AMachineWhoseInitFailsIsStillDrawnAndSaysSo) {
  // The registry key ends in "not-a-guid" where an endpoint's GUID belongs, which makes Init fail,
  // while the one endpoint can still be read and drawn.
  const std::string machine = File("broken.json", R"({
    "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "name": "Out"}],
    "registry": [{"key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\not-a-guid",
                  "values": {}}]})");
  const Outcome drawn = Run({"--machine", machine, "graph"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(Contains(drawn.err, "korvanectl: note: Init failed, so no module is marked as found: ")) << drawn.err;
  // The failure is told twice: in the note on standard error and within the drawing, so a saved
  // graph still shows why nothing is marked.
  EXPECT_TRUE(Contains(drawn.out, "; Init failed: ")) << drawn.out;
  EXPECT_EQ(ParseDot(drawn.out).NodesOf("endpoint").size(), 1u);

  const Outcome json = Run({"--machine", machine, "graph", "--json"});
  // Without --out the DOT text and the JSON result would both claim standard output, so this is a
  // usage error with status 2.
  EXPECT_EQ(json.status, 2);
  EXPECT_TRUE(Contains(json.err, "give --out a file")) << json.err;
}

// The picture in docs/ (and docs/korvanectl.md) is the demo laptop as the tool draws
// it now: `cmake --build --preset default --target korvanectl_docs_graph`
// draws it again.
TEST_F(GraphTest, ThePictureInTheDocsIsTheDemoLaptopAsDrawnNow) {
  // Runs on the sample itself, not on a copy: graph only reads the machine.
  const Outcome drawn = Run({"--machine", std::string(WINSIM_MACHINES_DIR) + "/demo-laptop.json", "graph"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // The DOT file must match byte for byte. The SVG below is searched for the node titles alone;
  // its layout and its edges are not compared.
  EXPECT_EQ(ReadFile(std::string(KORVANE_DOCS_DIR) + "/demo-laptop.dot"), drawn.out)
      << "docs/demo-laptop.dot is out of date: build the target korvanectl_docs_graph";
  const std::string svg = ReadFile(std::string(KORVANE_DOCS_DIR) + "/demo-laptop.svg");
  for (const auto& [id, attributes] : ParseDot(drawn.out).nodes) {
    // As dot writes SVG text: & and - as character references.
    std::string title;
    for (const char c : id) title += c == '&' ? "&amp;" : c == '-' ? "&#45;" : std::string(1, c);
    EXPECT_TRUE(Contains(svg, "<title>" + title + "</title>")) << "docs/demo-laptop.svg lacks " << id;
  }
}

}  // namespace
