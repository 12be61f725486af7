// Tuning in values: the blocks a module holds and their sizes, blocks read at
// their size, named fields read and written through a layout, two machines
// compared, and restore's dry run listing only what would change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using tooltest::Outcome;
using tooltest::ReadFile;
using tooltest::ToolTest;
using Json = nlohmann::json;

// Both layouts come from the docs tree, so the documented examples are what the tests run against.
// The path is also repeated in the expected error texts, which quote the layout exactly as it was
// given on the command line.
const std::string kEqualizer = std::string(KORVANE_DOCS_DIR) + "/layouts/speaker-eq.json";
const std::string kCrossover = std::string(KORVANE_DOCS_DIR) + "/layouts/speaker-crossover.json";
const std::string kSpeakersBlock = "00112233445566778899aabbccddeeff";

// Little-endian bytes of a whole number, as hex.
std::string Le(std::int64_t value, int bytes) {
  // Emits the lowest byte first, two digits per byte: Le(1000, 2) takes 0x03e8 and gives "e803".
  // The cast to an unsigned type before the shift makes a negative value come out as its two's
  // complement bytes. The width must stay at 8 or below, because shifting a 64-bit value by 64 or
  // more bits is undefined.
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

std::string ToHex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) hex += Le(static_cast<unsigned char>(c), 1);
  return hex;
}

// Keeps one simulated machine per test, held in the file that machine_ names. Successive runs of
// the tool share that file, so a set made through On is seen by a later get, params or diff, and a
// test can compare the file's text to prove that nothing was written.
class ValuesTest : public ToolTest {
 protected:
  // The base set-up goes first, so that whatever it prepares is in place when Machine() is called.
  void SetUp() override {
    ToolTest::SetUp();
    machine_ = Machine();
  }
  // The list is taken by value, so putting the option in front does not change the caller's copy.
  // On({"get", "@2", "12"}) runs the tool with --machine, the path, then get @2 12.
  Outcome On(std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", machine_});
    return Run(args);
  }
  // The raw bytes of a block, as hex, read at its size.
  std::string Block(const std::string& path, const std::string& parameter) {
    // A helper that returns a string cannot use ASSERT_EQ, which returns void, so a failed read is
    // recorded here and the parse below then throws if the output is not JSON.
    const Outcome read = On({"get", path, parameter, "--json"});
    EXPECT_EQ(read.status, 0) << read.err;
    return Json::parse(read.out)["hex"];
  }
  std::string machine_;
};

TEST_F(ValuesTest, ParamsListsTheBlocksAModuleHoldsWithTheirSizes) {
  // The expected 0-268 follows from the one block at id 12: the search stops after 256 ids in a
  // row without a block, which are 13 to 268. The table goes to standard output and the account of
  // the search to standard error, so the two are checked apart.
  const Outcome listed = On({"params", "@2"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "ID  SIZE\n12  16 bytes\n");
  // Which ids were asked is said, and what the others answered.
  EXPECT_EQ(listed.err,
            "korvanectl: asked parameter ids 0-268 (ids from 0 until 256 in a row after the last that answered gave no "
            "block, at most 65536); 268 gave no block: Call to GetModuleParameterData() failed! Result: 0x80070490\n");

  // A lone id in --ids is reported as a range that begins and ends on it, hence [3000, 3000]. Id
  // 3000 was asked but holds nothing, so it shows up in "ids" and not in "parameters".
  const Json json = Json::parse(On({"params", "@3", "--ids", "0-9,3000", "--json"}).out);
  EXPECT_EQ(json["ids"], Json::parse("[[0, 9], [3000, 3000]]"));
  EXPECT_EQ(json["parameters"], Json::parse(R"([{"parameterId": "3", "size": 4}])"));
  EXPECT_EQ(json["location"], "FW");

  // A block written at a far id is found as long as the ids before it are close.
  ASSERT_EQ(On({"set", "@2", "200", "--hex", "01"}).status, 0);
  ASSERT_EQ(On({"set", "@2", "450", "--hex", "0203"}).status, 0);
  ASSERT_EQ(On({"set", "@2", "800", "--hex", "04"}).status, 0);
  // Each block found moves the end of the search: 12 carries it to 268, which takes in 200; 200
  // carries it to 456, which takes in 450; 450 carries it to 706. The block at 800 lies beyond
  // that and is not listed, although it was written.
  EXPECT_EQ(On({"params", "@2"}).out, "ID   SIZE\n12   16 bytes\n200  1 bytes\n450  2 bytes\n");

  // An APO module: the values under its GUID in the FX store.
  const std::string apoKey = "{a1b2c3d4-0000-4000-8000-000000000003},9";
  ASSERT_EQ(On({"set", "@10", apoKey, "--hex", "0a0b0c"}).status, 0);
  const Outcome apo = On({"params", "@10", "--json"});
  ASSERT_EQ(apo.status, 0) << apo.err;
  // The value ending in 7 was there before the set and is a number, so it is listed with a null
  // size and a reason instead of being dropped. No ids are asked for an APO module, which is why
  // "ids" is null below.
  EXPECT_EQ(Json::parse(apo.out)["parameters"],
            Json::parse(R"([{"parameterId": "{a1b2c3d4-0000-4000-8000-000000000003},7", "size": null,
                             "notABlock": "a number (1), not a block"},
                            {"parameterId": "{a1b2c3d4-0000-4000-8000-000000000003},9", "size": 3}])"));
  EXPECT_TRUE(Json::parse(apo.out)["ids"].is_null());

  // Ranges include both ends, so 0-70000 counts 70001 ids. Each row needs four arguments, since
  // the loop uses args[3], the value given to --ids, to label a failure.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"params", "@10", "--ids", "3"},
       "korvanectl: --ids asks a firmware module's numbered blocks; an APO module's blocks are the values under its "
       "GUID in the FX store, which params lists whole\n"},
      {{"params", "@2", "--ids", "3-1"}, "korvanectl: --ids: the range '3-1' ends before it begins\n"},
      {{"params", "@2", "--ids", "0-70000"},
       "korvanectl: --ids: '0-70000' holds 70001 parameter ids; at most 65536 are read in one snapshot\n"},
  };
  for (const auto& [args, message] : refused) {
    const Outcome outcome = On(args);
    EXPECT_EQ(outcome.status, 2) << args[3];
    EXPECT_EQ(outcome.err, message);
  }
}

TEST_F(ValuesTest, GetWithoutASizeReadsTheBlockAtTheSizeTheModuleHolds) {
  const Outcome whole = On({"get", "@2", "12"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Bytes without a printable character show as dots: 00 and 11 do, 22 to 77 read as "3DUfw with
  // the quote in front, and 88 upwards are dots again.
  EXPECT_EQ(whole.out, "00000000  00 11 22 33 44 55 66 77  88 99 aa bb cc dd ee ff  |..\"3DUfw........|\n");
  // Writing by hex replaces the whole block and its size with it: 16 bytes become 2. The read that
  // follows must find the new size by itself, and the one after it fails because it still insists
  // on 16.
  ASSERT_EQ(On({"set", "@2", "12", "--hex", "dead"}).status, 0);
  EXPECT_EQ(Block("@2", "12"), "dead");
  // With --size the library still checks the size it is told.
  const Outcome sized = On({"get", "@2", "12", "--size", "16"});
  // Status 1 stands for a read that was tried and failed, while arguments refused beforehand give
  // 2.
  EXPECT_EQ(sized.status, 1);
  EXPECT_EQ(sized.err, "Parameter size mismatch. Expected: 16. Was: 2.\n");
  // An id the module does not hold fails as the library says.
  const Outcome missing = On({"get", "@2", "13"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Call to GetModuleParameterData() failed! Result: 0x80070490\n");
}

TEST_F(ValuesTest, SetByLayoutWritesTheEncodingOfEachNamedField) {
  // The width field is left out on purpose: a set by layout has to read the block, change the
  // named fields and write it back, so the bytes of an unnamed field must survive. The band values
  // include both ends of the range and two that fall between steps.
  const Outcome set = On({"set", "@2", "12", "--layout", kEqualizer, "preGain=-6", "frequency=1000",
                          "bandTrim=-8,7.9375,0.0625,-0.0625,0.03,0.04,1.5,-1.5"});
  ASSERT_EQ(set.status, 0) << set.err;
  // The named fields as stored: rounded to the nearest step.
  EXPECT_EQ(set.out,
            "wrote 16 byte(s) to parameter 12\npreGain = -6 dB\nfrequency = 1000 Hz\n"
            "bandTrim = -8,7.9375,0.0625,-0.0625,0,0.0625,1.5,-1.5\n");
  // q1.31 of 10^(-6/20), u16, the width's bytes as they were, q4.4 in steps of 1/16.
  const std::string expected = Le(std::llround(std::pow(10.0, -6.0 / 20) * 2147483648.0), 4) + Le(1000, 2) + "6677" +
                               "807f01ff000118e8";
  // The raw bytes are checked apart from the layout's own decoding, so an encoder and a decoder
  // that share a mistake cannot pass together. For the bands, -8 is -128 sixteenths or 80, 7.9375
  // is 127 or 7f, 1.5 is 24 or 18, and -1.5 is -24 or e8.
  const std::string raw = dir_ + "/raw";
  ASSERT_EQ(On({"get", "@2", "12", "--out", raw}).status, 0);
  EXPECT_EQ(ToHex(ReadFile(raw)), expected);

  const Outcome fields = On({"get", "@2", "12", "--layout", kEqualizer, "--json"});
  ASSERT_EQ(fields.status, 0) << fields.err;
  // The untouched width bytes 66 77 are 0x7766, or 30566, and 30566 / 4096 is 7.46240234375. The
  // gain comes back as -6 although the block stores it as a rounded linear factor.
  EXPECT_EQ(Json::parse(fields.out)["fields"],
            Json::parse(R"({"preGain": -6, "frequency": 1000, "width": 7.46240234375,
                            "bandTrim": [-8, 7.9375, 0.0625, -0.0625, 0, 0.0625, 1.5, -1.5]})"));
  EXPECT_EQ(On({"get", "@2", "12", "--layout", kEqualizer}).out,
            "preGain = -6 dB\nfrequency = 1000 Hz\nwidth = 7.46240234375 oct\n"
            "bandTrim = -8,7.9375,0.0625,-0.0625,0,0.0625,1.5,-1.5\n");
}

TEST_F(ValuesTest, ASetByLayoutThatIsRefusedWritesNothing) {
  // The whole machine file is kept as text, so a change anywhere in it would show, not just one in
  // the block being set.
  const std::string before = ReadFile(machine_);
  const std::string prefix = "korvanectl: layout '" + kEqualizer + "': ";
  // The row with frequency=100 and gain=1 pairs a good field with an unknown one: the good one
  // must not be written before the bad one is noticed. In the band rows a wrong count is told
  // apart from a value out of range, and the latter names its position counting from 1.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"preGain=3"}, prefix + "field 'preGain': 3 is above the field's max of 0 dB\n"},
      {{"frequency=100", "gain=1"}, prefix + "unknown field 'gain' (the layout's fields: preGain, frequency, width, "
                                             "bandTrim)\n"},
      {{"bandTrim=1,2"}, prefix + "field 'bandTrim' takes 8 comma-separated values; got 2\n"},
      {{"bandTrim=1,2,3,4,5,6,7,8"},
       prefix + "field 'bandTrim' value 8: 8 is above the field's max of 7.9375\n"},
      {{"width=abc"}, prefix + "field 'width': 'abc' is not a number\n"},
      {{}, "korvanectl: --layout takes the fields to change as name=value ...\n"},
  };
  for (const auto& [assignments, message] : refused) {
    std::vector<std::string> args = {"set", "@2", "12", "--layout", kEqualizer};
    args.insert(args.end(), assignments.begin(), assignments.end());
    const Outcome outcome = On(args);
    EXPECT_EQ(outcome.status, 2) << message;
    EXPECT_EQ(outcome.err, message);
  }
  // A layout written for another block, or a block of another size.
  const Outcome other = On({"set", "@3", "3", "--layout", kEqualizer, "preGain=-6"});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err, prefix + "it describes parameter 12 of module {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}, not "
                                "parameter 3 of {7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}\n");
  // One comparison covers the refused rows and the mismatched module together, so it has to come
  // before the deliberate set below, which does change the file.
  EXPECT_EQ(ReadFile(machine_), before);
  ASSERT_EQ(On({"set", "@2", "12", "--hex", "0102"}).status, 0);
  // Taken after the block was cut to 2 bytes, as the earlier copy no longer matches. Reading by
  // layout is refused for the same size mismatch as writing, since fields would lie outside the
  // block.
  const std::string shorter = ReadFile(machine_);
  const Outcome size = On({"set", "@2", "12", "--layout", kEqualizer, "preGain=-6"});
  EXPECT_EQ(size.status, 2);
  EXPECT_EQ(size.err, prefix + "size mismatch: the block holds 2 bytes, the layout describes 16\n");
  const Outcome asFields = On({"get", "@2", "12", "--layout", kEqualizer});
  EXPECT_EQ(asFields.status, 2);
  EXPECT_EQ(ReadFile(machine_), shorter);
  // name=value without a layout, and a layout that is no layout.
  EXPECT_EQ(On({"set", "@2", "12", "preGain=-6"}).err,
            "korvanectl: 'preGain=-6': name=value sets a field of a layout; give --layout FILE\n");
  // The machine file serves as a JSON document that parses but has keys no layout knows, so the
  // refusal comes from the key check and not from the parser.
  const Outcome notLayout = On({"get", "@3", "3", "--layout", machine_});
  EXPECT_EQ(notLayout.status, 2);
  EXPECT_EQ(notLayout.err, "korvanectl: layout '" + machine_ +
                               "': unknown key 'windows' (a layout takes description, module, parameter, size, "
                               "fields)\n");
  // A number no double holds is refused as any layout that cannot be right.
  const std::string huge = File("huge.json", R"({"fields": [{"name": "a", "offset": 0, "type": "u8", "max": 1e400}]})");
  // 1e400 is valid JSON text but exceeds the largest double, about 1.8e308, so it must be reported
  // with the field it belongs to.
  const Outcome beyond = On({"get", "@3", "3", "--layout", huge});
  EXPECT_EQ(beyond.status, 2);
  EXPECT_EQ(beyond.err, "korvanectl: layout '" + huge + "': field #1: 'max' holds a number beyond a double's range\n");
  EXPECT_EQ(On({"get", "@3", "3", "--layout", kCrossover}).out, "crossover = 10000 Hz\n");
}

TEST_F(ValuesTest, DiffOfASnapshotAgainstItselfOrItsMachineIsEmpty) {
  const std::string snapshot = dir_ + "/s.json";
  ASSERT_EQ(On({"snapshot", "--out", snapshot}).status, 0);
  // The three pairs cover file against file, file against live and live against live. Equal sides
  // give status 0 and no output at all, not even the line naming left and right.
  for (const std::vector<std::string>& sides : {std::vector<std::string>{snapshot, snapshot},
                                                std::vector<std::string>{snapshot, "live"},
                                                std::vector<std::string>{"live", "live"}}) {
    const Outcome same = On({"diff", sides[0], sides[1]});
    EXPECT_EQ(same.status, 0) << sides[1] << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "");
  }
  // JSON output is never blank: equal sides still give a full object with empty lists, which a
  // script can read without a special case.
  const Json json = Json::parse(On({"diff", snapshot, "live", "--json"}).out);
  EXPECT_EQ(json["equal"], true);
  EXPECT_EQ(json["modules"], Json::array());
  EXPECT_EQ(json["fxValues"], Json::array());
}

TEST_F(ValuesTest, DiffAfterOneSetShowsExactlyThatBlock) {
  const std::string snapshot = dir_ + "/s.json";
  ASSERT_EQ(On({"snapshot", "--out", snapshot}).status, 0);
  // Two digits make a byte, so the changed pair, aa to 00, is byte 10 counting from 0.
  ASSERT_EQ(On({"set", "@2", "12", "--hex", "0011223344556677889900bbccddeeff"}).status, 0);
  const Outcome changed = On({"diff", snapshot, "live"});
  EXPECT_EQ(changed.status, 1);
  // Rows hold eight bytes and start at multiples of eight. The row at 0 is the same on both sides
  // and is left out; the row at 8 contains byte 10. Status 1 means that the sides differ, not that
  // the command failed.
  EXPECT_EQ(changed.out,
            "left: " + snapshot + ", right: live\n"
            "FW {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} (SFX) on pin 1 of func_01&ven_abcd&dev_1234:\n"
            "  parameter 12: 16 | 16 bytes, first difference at byte 10\n"
            "        8  88 99 aa bb cc dd ee ff | 88 99 00 bb cc dd ee ff\n");
  // With the layout of that block, the fields that differ.
  EXPECT_EQ(On({"diff", snapshot, "live", "--layout", kEqualizer, "--layout", kCrossover}).out,
            "left: " + snapshot + ", right: live\n"
            "FW {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} (SFX) on pin 1 of func_01&ven_abcd&dev_1234:\n"
            "  parameter 12: 16 | 16 bytes, first difference at byte 10\n"
            "    bandTrim: -7.5,-6.4375,-5.375,-4.3125,-3.25,-2.1875,-1.125,-0.0625 | "
            "-7.5,-6.4375,0,-4.3125,-3.25,-2.1875,-1.125,-0.0625\n");
  // The bands fill bytes 8 to 15, one signed byte each, so byte 10 is the third band: aa is -86
  // sixteenths, or -5.375, and 00 is 0. The crossover layout given in the run above adds nothing,
  // because its block is equal on both sides.
  const Outcome json = On({"diff", snapshot, "live", "--json", "--layout", kEqualizer});
  EXPECT_EQ(json.status, 1);
  const Json result = Json::parse(json.out);
  EXPECT_EQ(result["equal"], false);
  ASSERT_EQ(result["modules"].size(), 1u);
  EXPECT_EQ(result["modules"][0]["parameters"], Json::parse(R"([{"parameterId": "12",
      "a": {"size": 16, "hex": "00112233445566778899aabbccddeeff"},
      "b": {"size": 16, "hex": "0011223344556677889900bbccddeeff"}, "firstDifference": 10,
      "fields": [{"name": "bandTrim", "a": "-7.5,-6.4375,-5.375,-4.3125,-3.25,-2.1875,-1.125,-0.0625",
                  "b": "-7.5,-6.4375,0,-4.3125,-3.25,-2.1875,-1.125,-0.0625"}]}])"));
  // "only" is null when both sides have the module. The key has to be present even so, as reading
  // a missing key from a const JSON object is not allowed.
  EXPECT_TRUE(result["modules"][0]["only"].is_null());
  EXPECT_EQ(result["fxValues"], Json::array());

  // Blocks of other sizes side by side, on/off states, FX values.
  ASSERT_EQ(On({"set", "@2", "12", "--hex", "0102"}).status, 0);
  ASSERT_EQ(On({"disable", "@4"}).status, 0);
  ASSERT_EQ(On({"disable", "@10"}).status, 0);
  // The snapshot on the left still holds the first state, so the output shows the sum of the
  // changes since then. The shorter block leaves its side of the row at 8 empty. Disabling module
  // 4 shows as a status, while disabling module 10 shows as the FX value that its state is stored
  // in.
  EXPECT_EQ(On({"diff", snapshot, "live"}).out,
            "left: " + snapshot + ", right: live\n"
            "FW {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} (SFX) on pin 1 of func_01&ven_abcd&dev_1234:\n"
            "  parameter 12: 16 | 2 bytes, first difference at byte 0\n"
            "        0  00 11 22 33 44 55 66 77 | 01 02\n"
            "        8  88 99 aa bb cc dd ee ff |\n"
            "FW {c3b1f2e4-8a6d-4e0f-b5c7-29d84a1e6f02} (EFX) on pin 1 of func_01&ven_abcd&dev_1234:\n"
            "  status: on (1) | off (0)\n"
            "FX value {a1b2c3d4-0000-4000-8000-000000000003},7 of Speakers (func_01&ven_abcd&dev_1234/espeakers): "
            "dword 1 | dword 0\n");
}

TEST_F(ValuesTest, DiffNamesWhatOnlyOneSideHas) {
  const std::string snapshot = dir_ + "/s.json";
  ASSERT_EQ(On({"snapshot", "--out", snapshot}).status, 0);
  Json trimmed = Json::parse(ReadFile(snapshot));
  // A reference, so the edits below reach the document that is dumped to the second file. The GUID
  // is asserted before the erase to make sure the entry removed is the one the expected text
  // names.
  Json& modules = trimmed["adapters"][0]["ppPins"][0]["modules"];
  ASSERT_EQ(modules[1]["guid"], "{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}");
  modules.erase(1);
  modules[0]["parameters"]["40"] = "aa";
  const std::string other = File("other.json", trimmed.dump());
  // The edited file is on the left, so the added parameter 40 exists on the left alone and the
  // erased module on the right alone. JSON calls these sides "a" and "b", and gives null for a
  // block that one side lacks.
  const Outcome outcome = On({"diff", other, snapshot});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "left: " + other + ", right: " + snapshot + "\n"
            "FW {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} (SFX) on pin 1 of func_01&ven_abcd&dev_1234:\n"
            "  parameter 40: only in " + other + " (1 bytes)\n"
            "only in " + snapshot + ": FW {7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13} (MFX) on pin 1 of "
            "func_01&ven_abcd&dev_1234\n");
  const Json json = Json::parse(On({"diff", other, snapshot, "--json"}).out);
  EXPECT_EQ(json["modules"][1]["only"], "b");
  EXPECT_EQ(json["modules"][0]["parameters"][0]["b"], nullptr);

  // Bad input is exit status 2, as diff's trouble is.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"diff", "-", "-"}, "korvanectl: only one side can be standard input ('-')\n"},
      {{"diff", dir_ + "/none.json", snapshot},
       "korvanectl: cannot read '" + dir_ + "/none.json': No such file or directory\n"},
      {{"diff", snapshot, snapshot, "--parameters", "0-3"},
       "korvanectl: --parameters says which ids a live side reads; neither side is live\n"},
      {{"diff", snapshot, "live", "--layout", File("any.json", R"({"fields": [{"name": "a", "offset": 0, "type": "u8"}]})")},
       "korvanectl: layout '" + dir_ + "/any.json': diff applies a layout to the block it names; give it \"module\" "
       "and \"parameter\"\n"},
  };
  for (const auto& [args, message] : refused) {
    const Outcome bad = On(args);
    EXPECT_EQ(bad.status, 2) << message;
    EXPECT_EQ(bad.err, message);
  }
}

// A snapshot names the ids it read; restore says which modules hold blocks at
// other ids, which the file cannot vouch for.
TEST_F(ValuesTest, RestoreNamesTheModulesWithBlocksAtIdsTheSnapshotDidNotRead) {
  const std::string snapshot = dir_ + "/s.json";
  ASSERT_EQ(On({"snapshot", "--out", snapshot, "--parameters", "0-20"}).status, 0);
  EXPECT_EQ(Json::parse(ReadFile(snapshot))["snapshot"]["parameters"], "0-20");
  // Both blocks appear after the snapshot was taken. Id 40 lies outside 0-20, so the file says
  // nothing about it and the note must name it; id 7 lies inside, so its absence from the file is
  // itself a statement and the note leaves it out.
  ASSERT_EQ(On({"set", "@2", "40", "--hex", "01"}).status, 0);
  ASSERT_EQ(On({"set", "@2", "7", "--hex", "02"}).status, 0);
  const Outcome dry = On({"restore", snapshot, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "korvanectl: note: DSP module {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} (SFX) on pin 1 of adapter "
                     "adapter1 holds blocks at ids 40 that " + snapshot +
                     " cannot vouch for: it read ids 0-20; restore leaves them as they are\n");
  const Json json = Json::parse(On({"restore", snapshot, "--json"}).out);
  ASSERT_EQ(json["unvouched"].size(), 1u);
  // An id inside the range the snapshot read is its to vouch for, block or none.
  EXPECT_EQ(json["unvouched"][0].get<std::string>().find(" 7"), std::string::npos);

  // A snapshot that found each module's ids itself leaves nothing unvouched.
  const std::string found = dir_ + "/found.json";
  // Taken while the machine still has the block at 40, so the automatic search can find it and the
  // file covers it.
  ASSERT_EQ(On({"snapshot", "--out", found, "--parameters", "auto"}).status, 0);
  EXPECT_EQ(Json::parse(ReadFile(found))["snapshot"]["parameters"], "auto");
  const Outcome none = On({"restore", found, "--dry-run"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "");
}

}  // namespace
