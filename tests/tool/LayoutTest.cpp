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

std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::string problem;
  return korvanectl::ParseHex(hex, problem).value();
}

// A layout of one field "v" at offset 0; `extra` adds keys to the field.
Layout OneField(const std::string& type, const std::string& extra = "") {
  return ParseLayout(R"({"fields": [{"name": "v", "offset": 0, "type": ")" + type + "\"" + extra + "}]}");
}

// What a refused call says.
template <typename Call>
std::string Refusal(Call call) {
  try {
    call();
  } catch (const LayoutError& e) {
    return e.what();
  }
  return "(not refused)";
}

struct Stored {
  const char* type;
  const char* extra;  // more keys of the field
  const char* typed;  // the value as set takes it
  const char* bytes;  // what it stores
  const char* shown;  // what get shows of those bytes
};

// Each form at its most negative and most positive value, its smallest step,
// and rounding (half a step away from zero, just under half a step down).
const Stored kStored[] = {
    {"u8", "", "0", "00", "0"},
    {"u8", "", "255", "ff", "255"},
    {"u8", "", "1.5", "02", "2"},
    {"u8", "", "2.49", "02", "2"},
    {"i8", "", "-128", "80", "-128"},
    {"i8", "", "127", "7f", "127"},
    {"i8", "", "-1.5", "fe", "-2"},
    {"u16", "", "65535", "ffff", "65535"},
    {"i16", "", "-32768", "0080", "-32768"},
    {"i16", "", "-2", "feff", "-2"},
    {"u32", "", "4294967295", "ffffffff", "4294967295"},
    {"u32", "", "+7", "07000000", "7"},
    {"i32", "", "-2147483648", "00000080", "-2147483648"},
    {"i32", "", "2147483647", "ffffff7f", "2147483647"},
    {"f32", "", "1", "0000803f", "1"},
    {"f32", "", "-2.5", "000020c0", "-2.5"},
    {"f32", "", "0.1", "cdcccc3d", "0.1"},
    {"f32", "", "-3.4028234663852886e38", "ffff7fff", "-3.4028235e+38"},
    {"f32", "", "3.4028234663852886e38", "ffff7f7f", "3.4028235e+38"},
    {"f32", "", "1.401298464324817e-45", "01000000", "1e-45"},
    {"f32", "", "-0", "00000080", "-0"},
    {"q1.15", "", "-1", "0080", "-1"},
    {"q1.15", "", "0.999969482421875", "ff7f", "0.999969482421875"},
    {"q1.15", "", "0.99998", "ff7f", "0.999969482421875"},
    {"q1.15", "", "0.000030517578125", "0100", "0.000030517578125"},
    {"q1.15", "", "0.0000152587890625", "0100", "0.000030517578125"},
    {"q1.15", "", "-0.0000152587890625", "ffff", "-0.000030517578125"},
    {"q1.15", "", "0.00001525", "0000", "0"},
    {"q1.15", "", "0.5", "0040", "0.5"},
    {"q1.15", "", ".25", "0020", "0.25"},
    {"q4.4", "", "-8", "80", "-8"},
    {"q4.4", "", "7.9375", "7f", "7.9375"},
    {"q4.4", "", "0.0625", "01", "0.0625"},
    {"q4.4", "", "-0.03125", "ff", "-0.0625"},
    {"uq0.8", "", "0", "00", "0"},
    {"uq0.8", "", "-0.001", "00", "0"},
    {"uq0.8", "", "0.99609375", "ff", "0.99609375"},
    {"uq0.8", "", "0.00390625", "01", "0.00390625"},
    {"uq8.8", "", "255.99609375", "ffff", "255.99609375"},
    {"q8.24", "", "-128", "00000080", "-128"},
    {"q8.24", "", "127.999999940395355224609375", "ffffff7f", "127.999999940395355224609375"},
    {"q8.24", "", "0.000000059604644775390625", "01000000", "0.000000059604644775390625"},
    {"q8.24", "", "0.00000005", "01000000", "0.000000059604644775390625"},
    {"q1.31", "", "-1", "00000080", "-1"},
    {"q1.31", "", "0.25", "00000020", "0.25"},
    {"q32.0", "", "-1", "ffffffff", "-1"},
    {"uq16.16", "", "65535.9999847412109375", "ffffffff", "65535.9999847412109375"},
    {"uq16.16", "", "1.5", "00800100", "1.5"},
    // dB: shown and typed as 20*log10 of the stored value.
    {"q1.15", R"(, "unit": "dB")", "-6.0206", "0040", "-6.0206"},
    {"q1.15", R"(, "unit": "dB")", "-6.02", "0140", "-6.02"},
    {"q1.15", R"(, "unit": "dB")", "-inf", "0000", "-inf"},
    {"q1.15", R"(, "unit": "dB")", "-90.309", "0100", "-90"},
    {"uq1.15", R"(, "unit": "dB")", "0", "0080", "0"},
    {"u8", R"(, "unit": "dB")", "6", "02", "6"},
    {"u8", R"(, "unit": "dB")", "48.13", "ff", "48.13"},
    {"f32", R"(, "unit": "dB")", "-20", "cdcccc3d", "-20"},
    {"f32", R"(, "unit": "dB")", "6.0206", "00000040", "6.0206"},
    {"q8.24", R"(, "unit": "dB", "min": -40, "max": 12)", "12", "8427fb03", "12"},
};

TEST(LayoutValuesTest, EachFormStoresTheNearestValueAndShowsItBack) {
  for (const Stored& row : kStored) {
    SCOPED_TRACE(std::string(row.type) + row.extra + " = " + row.typed);
    const Layout layout = OneField(row.type, row.extra);
    const std::vector<std::uint8_t> before(layout.fields[0].type.Bytes(), 0x5a);
    const std::vector<std::uint8_t> stored = Assign(layout, before, {std::string("v=") + row.typed});
    EXPECT_EQ(korvanectl::HexString(stored), row.bytes);
    const auto values = ReadBlock(layout, stored);
    ASSERT_EQ(values.size(), 1u);
    ASSERT_EQ(values[0].values.size(), 1u);
    EXPECT_EQ(values[0].values[0].text, row.shown);
    // What get shows, set takes back to the same bytes.
    EXPECT_EQ(Assign(layout, before, {"v=" + values[0].values[0].text}), stored);
  }
}

struct Refused {
  const char* type;
  const char* extra;
  const char* typed;
  const char* message;
};

const Refused kRefusedValues[] = {
    {"u8", "", "256", "field 'v': 256 is not representable in u8, which holds 0 to 255"},
    {"u8", "", "-1", "field 'v': -1 is not representable in u8, which holds 0 to 255"},
    {"u8", "", "255.5", "field 'v': 255.5 is not representable in u8, which holds 0 to 255"},
    {"i8", "", "-128.5", "field 'v': -128.5 is not representable in i8, which holds -128 to 127"},
    {"i32", "", "2147483648", "field 'v': 2147483648 is not representable in i32, which holds -2147483648 to 2147483647"},
    {"u32", "", "4294967296", "field 'v': 4294967296 is not representable in u32, which holds 0 to 4294967295"},
    {"f32", "", "1e39",
     "field 'v': 1e39 is not representable in f32, which holds -3.4028234663852886e+38 to 3.4028234663852886e+38"},
    {"q1.15", "", "1", "field 'v': 1 is not representable in q1.15, which holds -1 to 0.999969482421875"},
    {"q1.15", "", "0.99999", "field 'v': 0.99999 is not representable in q1.15, which holds -1 to 0.999969482421875"},
    {"uq0.8", "", "-0.002", "field 'v': -0.002 is not representable in uq0.8, which holds 0 to 0.99609375"},
    {"q1.15", R"(, "unit": "dB")", "0",
     "field 'v': 0 dB (linear 1) is not representable in q1.15, which holds -1 to 0.999969482421875"},
    {"u8", "", "abc", "field 'v': 'abc' is not a number"},
    {"u8", "", "", "field 'v': '' is not a number"},
    {"u8", "", " 1", "field 'v': ' 1' is not a number"},
    {"u8", "", "0x10", "field 'v': '0x10' is not a number"},
    {"u8", "", "+-1", "field 'v': '+-1' is not a number"},
    {"f32", "", "nan", "field 'v': 'nan' is not a number"},
    {"f32", "", "inf", "field 'v': 'inf' is not a number"},
    {"f32", "", "-inf", "field 'v': '-inf' is not a number"},
    {"q1.15", R"(, "unit": "dB")", "-", "field 'v': '-' is not a number (a level in dB, or -inf for a linear 0)"},
    {"q1.15", R"(, "unit": "dB", "min": -40, "max": -3)", "-41", "field 'v': -41 is below the field's min of -40 dB"},
    {"q1.15", R"(, "unit": "dB", "min": -40, "max": -3)", "-2.5", "field 'v': -2.5 is above the field's max of -3 dB"},
    {"q1.15", R"(, "unit": "dB", "min": -40)", "-inf", "field 'v': -inf is below the field's min of -40 dB"},
    {"u16", R"(, "unit": "Hz", "min": 20, "max": 20000)", "20001", "field 'v': 20001 is above the field's max of 20000 Hz"},
};

TEST(LayoutValuesTest, ValuesOutsideTheFieldAreRefusedByName) {
  for (const Refused& row : kRefusedValues) {
    SCOPED_TRACE(std::string(row.type) + row.extra + " = '" + row.typed + "'");
    const Layout layout = OneField(row.type, row.extra);
    const std::vector<std::uint8_t> block(layout.fields[0].type.Bytes());
    EXPECT_EQ(Refusal([&] { Assign(layout, block, {std::string("v=") + row.typed}); }), row.message);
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

TEST(LayoutValuesTest, BlocksReadAndChangeFieldByField) {
  const Layout layout = ParseLayout(kEqualizer);
  const std::vector<std::uint8_t> block = Bytes("0040 e8030000 0100 feff 0300 0080");
  std::vector<std::string> lines;
  for (const auto& values : ReadBlock(layout, block)) lines.push_back(korvanectl::layout::FieldLine(values));
  EXPECT_EQ(lines, (std::vector<std::string>{"level = -6.0206 dB", "frequency = 1000 Hz", "taps = 1,-2,3,-32768"}));
  EXPECT_TRUE(ReadBlock(layout, block)[1].values[0].whole);
  EXPECT_FALSE(ReadBlock(layout, block)[0].values[0].whole);

  // Only the named fields change; the others keep their bytes.
  EXPECT_EQ(korvanectl::HexString(Assign(layout, block, {"taps=-1,0,0,32767", "frequency=48000"})),
            "004080bb0000ffff00000000ff7f");
  EXPECT_EQ(korvanectl::HexString(Assign(layout, block, {})), korvanectl::HexString(block));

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
    EXPECT_EQ(Refusal([&] { Assign(layout, block, assignments); }), message);
  }
  // A stored value below zero has no level in dB.
  EXPECT_EQ(Refusal([&] { ReadBlock(layout, Bytes("00c0 00000000 0000 0000 0000 0000")); }),
            "field 'level' holds -0.5, below zero, which has no level in dB");
}

TEST(LayoutValuesTest, BlocksTheLayoutDoesNotDescribeAreRefused) {
  const Layout fixed = ParseLayout(kEqualizer);
  EXPECT_EQ(Refusal([&] { ReadBlock(fixed, std::vector<std::uint8_t>(12)); }),
            "size mismatch: the block holds 12 bytes, the layout describes 14");
  EXPECT_EQ(Refusal([&] { Assign(fixed, std::vector<std::uint8_t>(16), {"frequency=1"}); }),
            "size mismatch: the block holds 16 bytes, the layout describes 14");
  // Without a size, any block the fields fit in.
  const Layout open = ParseLayout(R"({"fields": [{"name": "tail", "offset": 12, "type": "u32"}]})");
  EXPECT_NO_THROW(ReadBlock(open, std::vector<std::uint8_t>(16)));
  EXPECT_NO_THROW(ReadBlock(open, std::vector<std::uint8_t>(20)));
  EXPECT_EQ(Refusal([&] { ReadBlock(open, std::vector<std::uint8_t>(14)); }),
            "field 'tail' (bytes 12 to 15) runs past the block's 14 bytes");
}

TEST(LayoutFileTest, LayoutsThatCannotBeRightAreRefused) {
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
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KORVANE_DOCS_DIR) + "/layouts")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    ++samples;
    const Layout layout = korvanectl::layout::ReadLayoutFile(entry.path());
    ASSERT_TRUE(layout.module && layout.parameter);
    std::optional<std::string> hex;
    for (const auto& adapter : machine["adapters"]) {
      for (const auto& pin : adapter["ppPins"]) {
        for (const auto& module : pin["modules"]) {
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
    for (const auto& field : layout.fields) covered += field.End() - field.offset;
    EXPECT_EQ(covered, block.size());
    // Its values, set again as shown, give the same bytes.
    std::vector<std::string> assignments;
    for (const auto& value : values) {
      std::string assignment = value.field->name + "=";
      for (std::size_t i = 0; i < value.values.size(); ++i) assignment += (i ? "," : "") + value.values[i].text;
      assignments.push_back(assignment);
    }
    EXPECT_EQ(Assign(layout, block, assignments), block);
  }
  EXPECT_GE(samples, 3);
}

TEST(LayoutFileTest, FilesThatAreNoLayoutAreRefusedBeforeTheyAreRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvanectl-layout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "big.json") << std::string(korvanectl::layout::kMaxFileBytes + 1, ' ');
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir); }), "is not a regular file");
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir / "big.json"); }),
            "holds 1048577 bytes, more than a layout's 1048576");
  EXPECT_EQ(Refusal([&] { korvanectl::layout::ReadLayoutFile(dir / "none.json"); }),
            "cannot be read: No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
