// docs/machine-files.md is the reference for the machine-file format: its
// examples must load, and every field the reader knows must be in it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "winsim/MachineFile.h"

namespace {

// Holds the reference page against the parser in both directions: the JSON examples on the page
// must parse, and the field names the parser lists when it refuses an unknown one must occur on
// the page. The names are read out of the text of the parser's error, so the tests depend on its
// exact wording. The directory macro has to be a string literal, since it is joined to the file
// name at compile time.
const char kReference[] = KORVANE_DOCS_DIR "/machine-files.md";

// A page that cannot be opened gives an empty string, which the example test then reports as
// having no blocks.
std::string ReferenceText() {
  std::ifstream in(kReference, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bodies of the page's ```json blocks.
std::vector<std::string> JsonBlocks(const std::string& page) {
  // A fence counts only if it is the whole line, so blocks in other languages are passed over. A
  // block that is never closed is dropped.
  std::vector<std::string> blocks;
  std::istringstream lines(page);
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside && line == "```json") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      // getline removes the line end, so it is put back to keep the example's own lines.
      block += line + "\n";
    }
  }
  return blocks;
}

// The fields the reader knows where `file` has the unknown field "zzz", as
// its refusal lists them.
std::vector<std::string> KnownFields(const std::string& file) {
  try {
    winsim::ParseMachineFile(file, "probe.json");
  } catch (const winsim::MachineFileError& e) {
    const std::string problem = e.problem();
    const std::string lead = "unknown field \"zzz\" (known here: ";
    // Any other refusal gives an empty list, so a probe that fails for a different reason is not
    // taken for an answer. Searching from position 0 backwards tests for a prefix, and back() is
    // reached only once that prefix has matched.
    if (problem.rfind(lead, 0) != 0 || problem.back() != ')') return {};
    std::vector<std::string> names;
    // Cuts off the lead and the closing parenthesis. A list "a, b" then splits into "a" and " b",
    // and the leading space is dropped from each name.
    std::istringstream list(problem.substr(lead.size(), problem.size() - lead.size() - 1));
    std::string name;
    while (std::getline(list, name, ',')) names.push_back(name.substr(name.find_first_not_of(' ')));
    return names;
  }
  // Reached when the parser accepts the file, which the caller reports like a refusal of another
  // kind.
  return {};
}

class MachineFileDocsTest : public PlatformTest {};

TEST_F(MachineFileDocsTest, EveryExampleLoads) {
  const std::vector<std::string> blocks = JsonBlocks(ReferenceText());
  ASSERT_FALSE(blocks.empty()) << kReference;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_NO_THROW(winsim::ParseMachineFile(blocks[i], "example")) << "json block " << i + 1 << " of " << kReference;
  }
}

TEST_F(MachineFileDocsTest, EveryFieldTheReaderKnowsIsDescribed) {
  const std::string page = ReferenceText();
  const std::string a = R"({"name": "a", "parts": [{"pin": 0}]})";
  // Left open after "to": the probes that use it add the target object and the closing brackets.
  // The target is pin 0 of adapter "a", which those probes define first.
  const std::string b = R"({"name": "b", "parts": [{"pin": 0}], "connections": [{"pin": 0, "to": )";
  // A file for each kind of object, with an unknown field in that object.
  const std::vector<std::string> probes = {
      R"({"zzz": 1})",
      R"({"windows": {"zzz": 1}})",
      R"({"host": {"zzz": 1}})",
      R"({"classes": {"zzz": 1}})",
      R"({"adapters": [{"name": "a", "zzz": 1}]})",
      R"({"adapters": [{"name": "a", "parts": [{"pin": 0, "zzz": 1}]}]})",
      R"({"adapters": [{"name": "a", "parts": [{"node": 0, "zzz": 1}]}]})",
      R"({"adapters": [)" + a + ", " + b + R"({"adapter": "a", "pin": 0}, "zzz": 1}]}]})",
      R"({"adapters": [)" + a + ", " + b + R"({"adapter": "a", "pin": 0, "zzz": 1}}]}]})",
      R"({"adapters": [{"name": "a", "audioEngine": [{"zzz": 1}]}]})",
      R"({"adapters": [{"name": "a", "ppPins": [{"zzz": 1}]}]})",
      R"({"adapters": [{"name": "a", "ppPins": [{"modules": [{"zzz": 1}]}]}]})",
      R"({"endpoints": [{"zzz": 1}]})",
      R"({"endpoints": [{"connector": {"zzz": 1}}]})",
      R"({"endpoints": [{"fxProperties": {"v": {"dword": 1}}, "fxAnswers": {"v": {"zzz": 1}}}]})",
      R"({"adapters": [)" + a + R"(], "endpoints": [{"connector": {"to": {"adapter": "a", "pin": 0, "zzz": 1}}}]})",
      R"({"registry": [{"key": "SOFTWARE\\Test", "zzz": 1}]})",
      R"({"registry": [{"key": "SOFTWARE\\Test", "values": {"v": {"zzz": 1}}}]})",
      R"({"failures": [{"zzz": 1}]})",
  };
  for (const std::string& probe : probes) {
    const std::vector<std::string> fields = KnownFields(probe);
    // An empty list would skip the loop below and let the probe pass without checking a single
    // field.
    EXPECT_FALSE(fields.empty()) << "no list of known fields for " << probe;
    for (const std::string& field : fields) {
      // Named in code (`name`) or in a JSON example ("name").
      const bool described =
          page.find("`" + field + "`") != std::string::npos || page.find('"' + field + '"') != std::string::npos;
      EXPECT_TRUE(described) << "field \"" << field << "\" (known where " << probe << " puts \"zzz\") is not in "
                             << kReference;
    }
  }
}

}  // namespace
