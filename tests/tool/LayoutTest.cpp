// Layouts: a block's bytes as named values and back, at the edges of every
// stored form, in dB and in arrays, and every refusal naming its field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"
#include "Text.h"
#include "Values.h"

namespace {

using korvanectl::layout::Assign;
using korvanectl::layout::Layout;
using korvanectl::layout::LayoutError;
using korvanectl::layout::ParseLayout;
using korvanectl::layout::ReadBlock;

// Checks the layout code from three sides: ParseLayout turns a layout's JSON into a Layout,
// ReadBlock turns a block's bytes into values, and Assign turns name=value texts into new bytes.
// Blocks are written as hex and pass through Bytes, and Refusal turns a thrown LayoutError into
// its text, so a refusal is compared like any other string. Part of the cases stand in the tests
// themselves and part in a JSON table that ValueCases reads again at each call. No test hands
// state to another; the two that write files put the process id in the path and remove it at the
// end.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::string problem;
  return korvanectl::ParseHex(hex, problem).value();
}

// What a refused call says.
template <typename Call>
std::string Refusal(Call call) {
  // Catches LayoutError alone. An exception of another type passes through and fails the test, so
  // a refusal of the wrong kind cannot pass for a message.
  try {
    call();
  } catch (const LayoutError& e) {
    return e.what();
  }
  // Stands in for the message when the call returns normally, so a missing refusal shows up as an
  // ordinary text mismatch.
  return "(not refused)";
}

// One table of values, shared with the bindings' tests: each form at its
// edges, its smallest step and its rounding, dB levels, and the refusals.
nlohmann::json ValueCases() {
  // A table that cannot be opened gives the parser empty input, which throws, so the test fails
  // instead of running without cases. The object returned is not const: looking up a key it does
  // not hold gives null, which has size 0.
  return nlohmann::json::parse(std::ifstream(std::string(KORVANE_FIXTURE_DATA) + "/layout-values.json"));
}

// A layout of the one field "v" of a case.
Layout CaseField(const nlohmann::json& row) {
  // The row's optional "field" object carries extra settings for the field. Name, offset and type
  // are written after it and so win over whatever it says.
  nlohmann::json field = row.value("field", nlohmann::json::object());
  field["name"] = "v";
  field["offset"] = 0;
  field["type"] = row["type"];
  // The inner braces make a list of one field; the outer pair starts with a string and so becomes
  // an object. Going through dump() sends the case through the parser as text, the way a layout
  // file arrives.
  return ParseLayout(nlohmann::json{{"fields", {field}}}.dump());
}

// Takes each row from typed text to bytes, to shown text, and to bytes again. The typed and shown
// texts may differ, because a form keeps the nearest value it can hold, so the last step feeds
// back the shown text and not the typed one.
TEST(LayoutValuesTest, EachFormStoresTheNearestValueAndShowsItBack) {
  const nlohmann::json cases = ValueCases()["stored"];
  // Without a lower bound, a missing or shortened table would let the loop pass with little or
  // nothing checked.
  ASSERT_GE(cases.size(), 50u);
  for (const nlohmann::json& row : cases) {
    const std::string typed = row["typed"];
    SCOPED_TRACE(row.dump());
    const Layout layout = CaseField(row);
    // The block starts as 0x5a in every byte, so a byte that Assign left unwritten would show in
    // the hex instead of passing for a zero.
    const std::vector<std::uint8_t> before(layout.fields[0].type.Bytes(), 0x5a);
    const std::vector<std::uint8_t> stored = Assign(layout, before, {"v=" + typed});
    EXPECT_EQ(korvanectl::HexString(stored), row["bytes"]);
    const auto values = ReadBlock(layout, stored);
    // These two size checks stop the test, because the lines after them index the first field and
    // its first value.
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(values[0].values.size(), 1u);
    EXPECT_EQ(values[0].values[0].text, row["shown"]);
    // What get shows, set takes back to the same bytes.
    EXPECT_EQ(Assign(layout, before, {"v=" + values[0].values[0].text}), stored);
  }
}

TEST(LayoutValuesTest, ValuesOutsideTheFieldAreRefusedByName) {
  const nlohmann::json cases = ValueCases()["refused"];
  ASSERT_GE(cases.size(), 20u);
  for (const nlohmann::json& row : cases) {
    SCOPED_TRACE(row.dump());
    const Layout layout = CaseField(row);
    // The block is exactly as long as the field, which leaves the typed value as the one thing to
    // refuse.
    const std::vector<std::uint8_t> block(layout.fields[0].type.Bytes());
    // Compares the whole message, so the field's name and the wording are both held fixed. A
    // change of wording in the layout code has to be made in the table too.
    EXPECT_EQ(Refusal([&] { Assign(layout, block, {"v=" + row["typed"].get<std::string>()}); }), row["message"]);
  }
}

TEST(LayoutValuesTest, StoredValuesWithNoTextAreRefusedByName) {
  const nlohmann::json cases = ValueCases()["unshown"];
  for (const nlohmann::json& row : cases) {
    SCOPED_TRACE(row.dump());
    // The layout is built inside the call, so a LayoutError from ParseLayout would be returned as
    // text as well; it would then differ from the message expected of ReadBlock.
    EXPECT_EQ(Refusal([&] { ReadBlock(CaseField(row), Bytes(row["bytes"])); }), row["message"]);
  }
}

TEST(LayoutFileTest, LayoutTextsOfTheSharedTableAreRefused) {
  const nlohmann::json cases = ValueCases()["layouts"];
  for (const nlohmann::json& row : cases) {
    SCOPED_TRACE(row.dump());
    // Here the table holds the layout as a string, not as an object, which lets it contain texts
    // that are not JSON at all.
    EXPECT_EQ(Refusal([&] { ParseLayout(row["layout"]); }), row["message"]);
  }
}

TEST(LayoutFileTest, ALayoutIsForTheBlockItNames) {
  const nlohmann::json cases = ValueCases()["blocks"];
  for (const nlohmann::json& row : cases) {
    SCOPED_TRACE(row.dump());
    nlohmann::json document = row["layout"];
    // The row's layout gets a field list added, because ParseLayout refuses a layout without
    // fields before OtherBlock could be asked.
    document["fields"] = nlohmann::json::parse(R"([{"name": "v", "offset": 0, "type": "u8"}])");
    const std::optional<std::string> other =
        korvanectl::layout::OtherBlock(ParseLayout(document.dump()), row["path"], row["parameter"]);
    // No value from OtherBlock means the layout fits the block, and the table writes that as null.
    // Both become the same words here, so one comparison covers the fitting and the refused rows.
    EXPECT_EQ(other.value_or("(for this block)"), row["refused"].is_null() ? "(for this block)" : row["refused"]);
  }
}

// A small block: a level, a frequency and four taps, 14 bytes.
const char kEqualizer[] = R"({
  "description": "a test block", "size": 14,
  "fields": [
    {"name": "level", "offset": 0, "type": "q1.15", "unit": "dB", "min": -60, "max": 0},
    {"name": "frequency", "offset": 2, "type": "u32", "unit": "Hz"},
    {"name": "taps", "offset": 6, "type": "i16", "count": 4}
  ]})";

// Follows one block with three kinds of field through reading, changing and refusing. The last
// check stores 0xC000 as the level, which is -16384 / 32768 = -0.5 in q1.15 and has no logarithm.
TEST(LayoutValuesTest, BlocksReadAndChangeFieldByField) {
  const Layout layout = ParseLayout(kEqualizer);
  // Numbers are stored low byte first. 0x4000 is 16384 / 32768 = 0.5, and 20 * log10(0.5) is
  // -6.0206 dB; e8030000 is 0x3e8 = 1000; feff is 0xfffe = -2; 0080 is 0x8000 = -32768. In the
  // same way the 48000 set below, 0xbb80, is stored as 80bb0000.
  const std::vector<std::uint8_t> block = Bytes("0040 e8030000 0100 feff 0300 0080");
  std::vector<std::string> lines;
  for (const auto& values : ReadBlock(layout, block)) lines.push_back(korvanectl::layout::FieldLine(values));
  EXPECT_EQ(lines, (std::vector<std::string>{"level = -6.0206 dB", "frequency = 1000 Hz", "taps = 1,-2,3,-32768"}));
  // The frequency of 1000 counts as whole, while the level, shown as -6.0206 dB, does not.
  EXPECT_TRUE(ReadBlock(layout, block)[1].values[0].whole);
  EXPECT_FALSE(ReadBlock(layout, block)[0].values[0].whole);

  // Only the named fields change; the others keep their bytes.
  EXPECT_EQ(korvanectl::HexString(Assign(layout, block, {"taps=-1,0,0,32767", "frequency=48000"})),
            "004080bb0000ffff00000000ff7f");
  // An empty list of assignments is accepted and gives the block back as it was.
  EXPECT_EQ(korvanectl::HexString(Assign(layout, block, {})), korvanectl::HexString(block));

  // Positions in the messages count from 1, so the x in taps=1,x,3,4 is value 2. A field takes
  // exactly as many values as its count: both three and five are refused for the four taps.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"gain=1"}, "unknown field 'gain' (the layout's fields: level, frequency, taps)"},
      {{"level"}, "'level' is not name=value (the layout's fields: level, frequency, taps)"},
      {{"level=-6", "level=-3"}, "field 'level' is given twice"},
      {{"taps=1,2,3"}, "field 'taps' takes 4 comma-separated values; got 3"},
      {{"taps=1,2,3,4,5"}, "field 'taps' takes 4 comma-separated values; got 5"},
      {{"frequency=1,2"}, "field 'frequency' takes 1 value; got 2"},
      {{"taps=1,x,3,4"}, "field 'taps' value 2: 'x' is not a number"},
      {{"taps=1,2,3,32768"}, "field 'taps' value 4: 32768 is not representable in i16, which holds -32768 to 32767"},
      // A later refusal leaves nothing of the earlier assignments.
      {{"frequency=5", "level=3"}, "field 'level': 3 is above the field's max of 0 dB"},
  };
  for (const auto& [assignments, message] : refused) {
    SCOPED_TRACE(assignments[0]);
    // The block is const and Assign returns its result, so each row starts from the same bytes
    // whatever the row before it asked for.
    EXPECT_EQ(Refusal([&] { Assign(layout, block, assignments); }), message);
  }
  // A stored value below zero has no level in dB.
  EXPECT_EQ(Refusal([&] { ReadBlock(layout, Bytes("00c0 00000000 0000 0000 0000 0000")); }),
            "field 'level' holds -0.5, below zero, which has no level in dB");
}

TEST(LayoutValuesTest, BlocksTheLayoutDoesNotDescribeAreRefused) {
  // This layout states a size of 14, so a block must have exactly that length. Twelve bytes are
  // too few, and sixteen are refused as well although all the fields would fit.
  const Layout fixed = ParseLayout(kEqualizer);
  EXPECT_EQ(Refusal([&] { ReadBlock(fixed, std::vector<std::uint8_t>(12)); }),
            "size mismatch: the block holds 12 bytes, the layout describes 14");
  EXPECT_EQ(Refusal([&] { Assign(fixed, std::vector<std::uint8_t>(16), {"frequency=1"}); }),
            "size mismatch: the block holds 16 bytes, the layout describes 14");
  // Without a size, any block the fields fit in.
  const Layout open = ParseLayout(R"({"fields": [{"name": "tail", "offset": 12, "type": "u32"}]})");
  // The u32 at offset 12 ends at byte 15, so 16 bytes is the smallest block that holds it; 20
  // leaves four bytes that belong to no field.
  EXPECT_NO_THROW(ReadBlock(open, std::vector<std::uint8_t>(16)));
  EXPECT_NO_THROW(ReadBlock(open, std::vector<std::uint8_t>(20)));
  EXPECT_EQ(Refusal([&] { ReadBlock(open, std::vector<std::uint8_t>(14)); }),
            "field 'tail' (bytes 12 to 15) runs past the block's 14 bytes");
}

TEST(LayoutFileTest, LayoutsThatCannotBeRightAreRefused) {
  // Messages name a field by its number, counted from 1, until its name is known to be good, and
  // by name after that. Ranges include their last byte: a u16 at 1048575 reaches 1048576, one past
  // the last byte allowed. Overlapping fields are reported in order of offset, not of listing, so
  // 'a' at 0 comes before 'b' at 6 although 'b' is listed first.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{", "is not JSON (line 1, column 2)"},
      {"{\n  \"fields\": [}\n", "is not JSON (line 2, column 14)"},
      {"[]", "is not a layout: a layout is a JSON object with \"fields\""},
      {R"({"fields": []})", "has no fields: \"fields\" is a list of at least one field"},
      {R"({"field": []})", "unknown key 'field' (a layout takes description, module, parameter, size, fields)"},
      {R"({"size": -1, "fields": [{"name": "a", "offset": 0, "type": "u8"}]})",
       "size must be a whole number of bytes, at most 1048576"},
      {R"({"module": 5, "fields": [{"name": "a", "offset": 0, "type": "u8"}]})", "'module' must be a text"},
      {R"({"fields": [7]})", "field #1: is not an object"},
      {R"({"fields": [{"offset": 0, "type": "u8"}]})", "field #1: has no name"},
      {R"({"fields": [{"name": "a b", "offset": 0, "type": "u8"}]})",
       "field #1: name \"a b\" is not a field name (letters, digits, '_', '.', '-', at most 64 bytes, a letter or '_' "
       "first)"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "units": "dB"}]})",
       "field 'a': unknown key 'units' (a field takes name, offset, type, count, unit, min, max)"},
      {R"({"fields": [{"name": "a", "type": "u8"}]})", "field 'a': has no offset"},
      {R"({"fields": [{"name": "a", "offset": 1.5, "type": "u8"}]})",
       "field 'a': offset must be a whole number of bytes, at most 1048576"},
      {R"({"fields": [{"name": "a", "offset": 0}]})", "field 'a': has no type"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u24"}]})",
       "field 'a': unknown type 'u24' (types: u8 i8 u16 i16 u32 i32 f32, qM.N, uqM.N)"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "q1.14"}]})",
       "field 'a': type 'q1.14' has 15 bits; its integer and fraction bits must add up to 8, 16 or 32"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "q0.16"}]})",
       "field 'a': type 'q0.16' has no integer bit, and a signed type's integer bits include its sign"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "q1_15"}]})",
       "field 'a': unknown type 'q1_15' (fixed point is qM.N or uqM.N: M integer bits, N fraction bits)"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "count": 0}]})",
       "field 'a': count must be a whole number from 1 to 1048576"},
      {R"({"fields": [{"name": "a", "offset": 1048575, "type": "u16"}]})",
       "field 'a': bytes 1048575 to 1048576 runs past the largest block a layout describes (1048576 bytes)"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "unit": 3}]})",
       "field 'a': unit must be a text of at most 16 bytes"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "min": "low"}]})",
       "field 'a': min must be a number (in the shown unit)"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "min": 3, "max": 2}]})", "field 'a': min is above max"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u8"}, {"name": "a", "offset": 1, "type": "u8"}]})",
       "field 'a' is named twice"},
      {R"({"fields": [{"name": "a", "offset": 0, "type": "u16"}, {"name": "b", "offset": 1, "type": "u8"}]})",
       "fields 'a' (bytes 0 to 1) and 'b' (byte 1) overlap"},
      {R"({"fields": [{"name": "b", "offset": 6, "type": "u8"}, {"name": "a", "offset": 0, "type": "i16", "count": 4}]})",
       "fields 'a' (bytes 0 to 7) and 'b' (byte 6) overlap"},
      {R"({"size": 4, "fields": [{"name": "a", "offset": 2, "type": "f32"}]})",
       "field 'a' (bytes 2 to 5) runs past the layout's size of 4 bytes"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Refusal([&] { ParseLayout(text); }), message);
  }
}

// The sample layouts in docs/ each describe a block of the demo laptop.
TEST(LayoutFileTest, SampleLayoutsDescribeTheDemoLaptopsBlocks) {
  const nlohmann::json machine =
      nlohmann::json::parse(std::ifstream(std::string(WINSIM_MACHINES_DIR) + "/demo-laptop.json"));
  // Counts the layouts tried, so that an empty folder fails at the end instead of passing with
  // nothing checked.
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KORVANE_DOCS_DIR) + "/layouts")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    ++samples;
    const Layout layout = korvanectl::layout::ReadLayoutFile(entry.path());
    // Must stop the test, because both optionals are dereferenced in the search below.
    ASSERT_TRUE(layout.module && layout.parameter);
    std::optional<std::string> hex;
    for (const auto& adapter : machine["adapters"]) {
      for (const auto& pin : adapter["ppPins"]) {
        for (const auto& module : pin["modules"]) {
          // The machine is const, and looking up a missing key in a const json object is
          // undefined, so contains() has to come before each lookup that may find nothing.
          if (module["guid"] == *layout.module && module.contains("parameters")) {
            if (module["parameters"].contains(*layout.parameter)) hex = module["parameters"][*layout.parameter];
          }
        }
      }
    }
    ASSERT_TRUE(hex.has_value());
    const std::vector<std::uint8_t> block = Bytes(*hex);
    const auto values = ReadBlock(layout, block);
    // Every byte is some field's.
    std::size_t covered = 0;
    // Adding up lengths is enough to prove full cover because ParseLayout refuses overlapping
    // fields: the sum reaches the block's size only if there is no gap.
    for (const auto& field : layout.fields) covered += field.End() - field.offset;
    EXPECT_EQ(covered, block.size());
    // Its values, set again as shown, give the same bytes.
    std::vector<std::string> assignments;
    for (const auto& value : values) {
      std::string assignment = value.field->name + "=";
      // Puts a comma before every value but the first, which gives the form Assign takes, such as
      // taps=1,-2,3,-32768.
      for (std::size_t i = 0; i < value.values.size(); ++i) assignment += (i ? "," : "") + value.values[i].text;
      assignments.push_back(assignment);
    }
    EXPECT_EQ(Assign(layout, block, assignments), block);
  }
  EXPECT_GE(samples, 3);
}

TEST(LayoutFileTest, LayoutFilesOfTheSharedTableAreRefused) {
  const nlohmann::json cases = ValueCases()["files"];
  ASSERT_FALSE(cases.empty());
  const auto file = std::filesystem::temp_directory_path() / ("korvanectl-layout-" + std::to_string(::getpid()) + ".json");
  for (const nlohmann::json& row : cases) {
    SCOPED_TRACE(row["hex"].get<std::string>());
    const std::vector<std::uint8_t> bytes = Bytes(row["hex"]);
    // The unnamed stream is closed at the end of the statement, so the bytes are on file before
    // ReadLayoutFile opens it, and each opening empties what the row before left. The "spaces"
    // count pads a file to a size the table need not spell out in hex.
    std::ofstream(file, std::ios::binary)
        << std::string(bytes.begin(), bytes.end()) << std::string(row.value("spaces", std::size_t{0}), ' ');
    EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(file); }), row["message"]);
  }
  std::filesystem::remove(file);
}

TEST(LayoutFileTest, FilesThatAreNoLayoutAreRefusedBeforeTheyAreRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvanectl-layout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // One byte over the limit, the smallest file that must be refused for its size.
  std::ofstream(dir / "big.json") << std::string(korvanectl::layout::kMaxFileBytes + 1, ' ');
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir); }), "is not a regular file");
  // This device never comes to an end, so the refusal has to come from the kind of file and not
  // from reading it.
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile("/dev/zero"); }), "is not a regular file");
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir / "big.json"); }),
            "holds 1048577 bytes, more than a layout's 1048576");
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir / "none.json"); }),
            "cannot be read: No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
