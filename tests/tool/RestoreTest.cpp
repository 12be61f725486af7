// korvanectl restore: what a snapshot records goes back to the machine's
// modules through the library, and what the machine lacks is said.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "ToolTest.h"

namespace {

using tooltest::Outcome;
using tooltest::ReadFile;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs the korvanectl tool as a user would and checks its exit status, its text or JSON, and the
// machine file it leaves behind. The usual path is to make a machine file, record it with
// Snapshot, change it through Expect, run restore, and compare a second snapshot or the file's
// bytes with the first. The order matters: a recording has to be taken before the changes it is
// meant to undo. In these tests status 0 means restored, 1 that a write failed or nothing recorded
// was found, and 2 that the input was refused or the machine's lock was not to be had.
class RestoreTest : public tooltest::ToolTest {
 protected:
  // Returns the path even when the run failed: a fatal gtest assertion cannot stand in a function
  // that returns a value, so the failure is noted and the caller goes on.
  std::string Snapshot(const std::string& machine, const std::string& name) {
    const std::string file = dir_ + "/" + name;
    const Outcome taken = Run({"--machine", machine, "snapshot", "--out", file});
    EXPECT_EQ(taken.status, 0) << taken.err;
    return file;
  }

  // Runs a step that has to succeed but whose output does not matter. It needs at least two
  // arguments, because the failure message reads args[0] and args[1].
  void Expect(const std::string& machine, const std::vector<std::string>& args) {
    std::vector<std::string> line = {"--machine", machine};
    line.insert(line.end(), args.begin(), args.end());
    const Outcome done = Run(line);
    EXPECT_EQ(done.status, 0) << args[0] << " " << args[1] << ": " << done.err;
  }
};

std::size_t Lines(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  std::size_t count = 0;
  // rfind with position 0 matches at the start of the line and nowhere else, so a prefix that
  // turns up in the middle of a line is not counted.
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// GUIDs of modules in the machine file that Machine() gives when called without a name. The first
// three are DSP modules, looked up with "FW"; the last two are APO modules, looked up with "APO".
const std::string kSfx = "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}";
const std::string kMfx = "{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}";
const std::string kMicSfx = "{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}";
const std::string kApoMfx = "{a1b2c3d4-0000-4000-8000-000000000002}";
const std::string kApoEfx = "{a1b2c3d4-0000-4000-8000-000000000003}";

// Changes at least one value of each recorded kind (DSP block, DSP enable byte, APO block, APO
// status) and expects the restored machine to give the same snapshot, byte for byte.
TEST_F(RestoreTest, ASnapshotRestoredAfterChangesIsTheMachineAgain) {
  const std::string machine = Machine();
  const std::string sfx = PathOf(machine, "FW", kSfx, "SFX");
  const std::string mfx = PathOf(machine, "FW", kMfx, "MFX");
  const std::string micSfx = PathOf(machine, "FW", kMicSfx, "SFX");
  const std::string apoMfx = PathOf(machine, "APO", kApoMfx, "MFX");
  const std::string apoEfx = PathOf(machine, "APO", kApoEfx, "EFX");
  // An APO block, so that the snapshot records one.
  Expect(machine, {"set", apoMfx, kApoMfx + ",3", "--hex", "0102030405"});
  // Taken after the APO block is set, or the snapshot would hold nine values and not the ten
  // counted below.
  const std::string before = Snapshot(machine, "before.json");

  // One byte replaces a block of sixteen, so the restore has to bring back the length as well as
  // the content.
  Expect(machine, {"set", sfx, "12", "--hex", "ff"});
  Expect(machine, {"disable", sfx});
  Expect(machine, {"set", mfx, "3", "--hex", "00000000000000"});
  Expect(machine, {"enable", mfx});
  Expect(machine, {"set", micSfx, "1", "--hex", "09"});
  Expect(machine, {"set", apoMfx, kApoMfx + ",3", "--hex", "aa"});
  Expect(machine, {"disable", apoEfx});
  // If the changes did not show in a snapshot, the comparison at the end would pass without any
  // restore.
  ASSERT_NE(ReadFile(Snapshot(machine, "changed.json")), ReadFile(before));

  const Outcome restored = Run({"--machine", machine, "restore", before});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  // Five DSP modules: their blocks (three) and enable bytes; the APO block and
  // the APO status value.
  EXPECT_EQ(Lines(restored.out, "wrote "), 4u) << restored.out;
  // Five DSP enable bytes and one APO status make six, and with the four blocks ten. The steps
  // above changed seven values, so a real restore also writes values the machine holds already;
  // the dry run is what tells them apart.
  EXPECT_EQ(Lines(restored.out, "switched "), 6u) << restored.out;
  EXPECT_NE(restored.out.find("wrote 16 byte(s) to parameter 12 of " + sfx + "\n"), std::string::npos);
  EXPECT_NE(restored.out.find("switched off " + mfx + "\n"), std::string::npos);
  EXPECT_NE(restored.out.find("wrote 5 byte(s) to parameter " + kApoMfx + ",3 of " + apoMfx + "\n"), std::string::npos);
  EXPECT_NE(restored.out.find("switched on " + apoEfx + "\n"), std::string::npos);
  // The line break at the front makes sure the summary starts a line of its own.
  EXPECT_NE(restored.out.find("\nrestored 10 value(s) from " + before + "; 0 failed, 0 skipped\n"), std::string::npos)
      << restored.out;

  EXPECT_EQ(ReadFile(Snapshot(machine, "after.json")), ReadFile(before));
}

// Makes one change and then a second, and checks that the dry run counts exactly those as writes,
// in text and in JSON.
TEST_F(RestoreTest, ADryRunListsTheWritesAndChangesNothing) {
  const std::string machine = Machine();
  const std::string recorded = Snapshot(machine, "recorded.json");
  Expect(machine, {"disable", PathOf(machine, "FW", kSfx, "SFX")});
  // Read after the change and before the dry run, so that it shows what the dry run itself does to
  // the file.
  const std::string file = ReadFile(machine);

  // Only what would change is listed; what the machine holds already is counted.
  const Outcome text = Run({"--machine", machine, "restore", recorded, "--dry-run"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Two lines begin with "would ": the one write, and the summary.
  EXPECT_EQ(Lines(text.out, "would "), 2u) << text.out;
  EXPECT_NE(text.out.find("would switch on " + PathOf(machine, "FW", kSfx, "SFX") + "\n"), std::string::npos);
  // One to write and eight equal make nine values: three DSP blocks, five enable bytes and the APO
  // status. No APO block is set in this test, hence one fewer than the ten above.
  EXPECT_NE(text.out.find("\nwould restore 1 value(s) from " + recorded + "; 8 already equal, 0 skipped\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(ReadFile(machine), file);

  // With the module still switched off, a second value now differs, so two writes are listed and
  // seven values are equal.
  Expect(machine, {"set", PathOf(machine, "FW", kSfx, "SFX"), "12", "--hex", "0102"});
  const Outcome json = Run({"--machine", machine, "restore", recorded, "--dry-run", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json result = Json::parse(json.out);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["dryRun"], true);
  EXPECT_EQ(result["equal"], 7);
  ASSERT_EQ(result["writes"].size(), 2u);
  // A module's block is listed before its enable byte, and the hex is what the snapshot holds, not
  // the 0102 now on the machine.
  EXPECT_EQ(result["writes"][0]["parameterId"], "12");
  EXPECT_EQ(result["writes"][0]["hex"], "00112233445566778899aabbccddeeff");
  EXPECT_EQ(result["writes"][1]["status"], 1);
  // Each entry has the form a real restore gives it, with "done" false because nothing was
  // written.
  for (const Json& write : result["writes"]) {
    EXPECT_EQ(write["done"], false);
    EXPECT_TRUE(write["path"].is_string());
  }

  // Right after a restore, a dry run finds nothing to write.
  Expect(machine, {"restore", recorded});
  const Outcome again = Run({"--machine", machine, "restore", recorded, "--dry-run"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "would restore 0 value(s) from " + recorded + "; 9 already equal, 0 skipped\n");
  // Read again here, because the real restore in between has rewritten the file.
  const std::string restored = ReadFile(machine);
  // The result is not looked at; this run is there for the comparison of the file after it.
  Run({"--machine", machine, "restore", recorded, "--dry-run", "--json"});
  EXPECT_EQ(ReadFile(machine), restored);
}

TEST_F(RestoreTest, WhatTheMachineLacksIsSkippedAndAFailedWriteExits1) {
  const std::string machine = Machine();
  // A module of the file that this machine does not have, beside those it has.
  Json recorded = Json::parse(ReadFile(Snapshot(machine, "recorded.json")));
  // Adds a module to the first pin's list under a GUID the machine does not know. Type 2 is the
  // EFX that the skip message names.
  recorded["adapters"][0]["ppPins"][0]["modules"].push_back(
      Json{{"type", 2}, {"guid", "{00000000-1111-4222-8333-444444444444}"}, {"enabled", 0}});
  const std::string partial = File("partial.json", recorded.dump());
  const Outcome some = Run({"--machine", machine, "restore", partial, "--json"});
  // A skipped module is no failure: the nine values the machine does have are written, and the
  // status stays 0.
  ASSERT_EQ(some.status, 0) << some.err;
  const Json result = Json::parse(some.out);
  EXPECT_EQ(result["writes"].size(), 9u);
  ASSERT_EQ(result["skipped"].size(), 1u);
  EXPECT_EQ(result["skipped"][0]["recorded"],
            "DSP module {00000000-1111-4222-8333-444444444444} (EFX) on pin 1 of adapter adapter1");
  EXPECT_EQ(result["skipped"][0]["why"],
            "this machine has no such module (device id func_01&ven_abcd&dev_1234, pin, type and GUID)");

  // Nothing of another machine is here: that restores nothing, and says so.
  const Outcome none = Run({"--machine", machine, "restore", std::string(WINSIM_MACHINES_DIR) + "/capture-only.json"});
  // No write failed here, yet a restore that matches nothing must not look like a success to a
  // script.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(Lines(none.out, "skipped: DSP module "), 2u) << none.out;
  EXPECT_NE(none.err.find("records is on this machine"), std::string::npos) << none.err;

  // The APO value of a machine without the policy-configuration class cannot
  // be written: the library's text, and exit status 1.
  const std::string unwritable = Machine("no-policy-config");
  // A machine file has the same form as a snapshot, so the file can be restored onto itself. It
  // records a single value, which is why one failed write is all of them.
  const Outcome failed = Run({"--machine", unwritable, "restore", unwritable});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("failed to write 8 byte(s) to parameter {7c2e5a91-d4b3-4f06-8e1a-3b9f6c0d2e49},3 of "),
            std::string::npos)
      << failed.out;
  EXPECT_NE(failed.out.find(": Call to SetApoPropertyBinaryBlob() failed\n"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err, "korvanectl: 1 of 1 write(s) failed\n");
  // The same failure as JSON: "ok" is false, and the library's text stands with the write it
  // belongs to.
  const Outcome json = Run({"--machine", unwritable, "restore", unwritable, "--json"});
  EXPECT_EQ(json.status, 1);
  const Json listed = Json::parse(json.out);
  EXPECT_EQ(listed["ok"], false);
  EXPECT_EQ(listed["failed"], 1);
  ASSERT_EQ(listed["writes"].size(), 1u);
  EXPECT_EQ(listed["writes"][0]["done"], false);
  EXPECT_EQ(listed["writes"][0]["error"], "Call to SetApoPropertyBinaryBlob() failed");
}

TEST_F(RestoreTest, AFileThatCannotBeReadIsAUsageErrorAndTouchesNothing) {
  const std::string machine = Machine();
  const std::string file = ReadFile(machine);
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"{\n  \"a\": 1,\n  x", "', line 3, column 3: not valid JSON: syntax error while parsing object key"},
      {"[]", ", /: expected an object, found an array"},
      {R"({"adapters": {}})", ", /adapters: expected an array, found an object"},
      {R"({"adapters": [{"name": "a", "ppPins": [{"pin": 1, "modules": [{"guid": "x"}]}]}]})",
       ", /adapters/0/ppPins/0/modules/0/guid: \"x\" is not a GUID"},
      {R"({"adapters": [{"name": "a", "ppPins": [{"modules": [{"parameters": {"12": "0g"}}]}]}]})",
       ", /adapters/0/ppPins/0/modules/0/parameters/12: "},
      {R"({"adapters": [{"name": "a", "ppPins": [{"modules": [{"enabled": 256}]}]}]})",
       ", /adapters/0/ppPins/0/modules/0/enabled: expected a whole number from 0 to 255, found 256"},
      {R"({"endpoints": [{"fxProperties": {"{a1b2c3d4-0000-4000-8000-000000000003},7": {"dword": -1}}}]})",
       "/endpoints/0/fxProperties/{a1b2c3d4-0000-4000-8000-000000000003},7/dword: expected a whole number"},
      // Names as JSON pointers write them.
      {R"({"endpoints": [{"fxProperties": {"x/y~": {"sz": 1}}}]})",
       "/endpoints/0/fxProperties/x~1y~0/sz: expected a text"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run({"--machine", machine, "restore", File("bad.json", c.content)});
    EXPECT_EQ(outcome.status, 2) << c.content;
    // Position 0 means that the message has to open with the tool's name.
    EXPECT_EQ(outcome.err.rfind("korvanectl: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.content << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  const Outcome missing = Run({"--machine", machine, "restore", dir_ + "/none.json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "korvanectl: cannot read '" + dir_ + "/none.json': No such file or directory\n");
  // A folder can be opened like a file on some systems, so it has a message of its own.
  const Outcome folder = Run({"--machine", machine, "restore", dir_});
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << folder.err;
  // Checked once, after all the refused files, so it covers each of them.
  EXPECT_EQ(ReadFile(machine), file);
}

// Only what is a snapshot is restored: JSON of another kind, and a file that
// records nothing to restore, are refused at once (exit status 2, why, the
// machine untouched).
TEST_F(RestoreTest, WhatIsNotASnapshotIsRefusedSayingWhy) {
  const std::string machine = Machine();
  const std::string file = ReadFile(machine);
  // Uses the tool's own listing as input, since that is JSON a user could easily mistake for a
  // snapshot.
  const std::string listing = Run({"--machine", machine, "modules", "--json"}).out;
  // Fields that no machine file has are reported first, and at most five by name: the listing has
  // seven, so five are named and "2 more" counted. An empty object has none, so what it fails to
  // record is the reason given. With the mark present the file is taken for a snapshot, and the
  // message becomes "holds nothing to restore".
  const struct {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"empty object", "{}",
       "is not a snapshot (korvanectl snapshot writes one): it records no DSP module and no FX property value of an "
       "APO module\n"},
      {"package.json", R"({"name": "x", "version": "1.0.0", "dependencies": {}})",
       "is not a snapshot (korvanectl snapshot writes one): it has fields no machine file has (\"name\", "
       "\"version\", \"dependencies\")\n"},
      {"a listing", listing,
       "is not a snapshot (korvanectl snapshot writes one): it has fields no machine file has (\"ok\", \"command\", "
       "\"schema\", \"windows81OrLater\", \"firmwareModules\" and 2 more)\n"},
      {"a marked snapshot of nothing", R"({"snapshot": {"by": "korvanectl 0.1.0"}, "endpoints": []})",
       "holds nothing to restore: it records no DSP module and no FX property value of an APO module\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("input.json", c.content);
    const Outcome outcome = Run({"--machine", machine, "restore", path});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "korvanectl: '" + path + "' " + c.message);
    EXPECT_EQ(outcome.out, "");
    // With --json and --dry-run the input is refused just the same, and the document on standard
    // output repeats the exit status.
    const Outcome json = Run({"--machine", machine, "restore", path, "--json", "--dry-run"});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(Json::parse(json.out)["exitStatus"], 2);
  }
  EXPECT_EQ(ReadFile(machine), file);
}

// The files snapshot writes carry its mark; one written before the mark (the
// same machine file without it) restores as well.
TEST_F(RestoreTest, SnapshotsAreMarkedAndUnmarkedOnesStillRestore) {
  const std::string machine = Machine();
  const std::string marked = Snapshot(machine, "marked.json");
  const std::string text = ReadFile(marked);
  // The mark has to be the very first entry of the file, written exactly like this; the version is
  // joined in at compile time.
  ASSERT_EQ(text.rfind("{\n  \"snapshot\": {\"by\": \"korvanectl " KORVANECTL_VERSION "\", \"parameters\": \"0-63\"},\n", 0),
            0u)
      << text;
  // Parsing and dumping also sorts the keys, so the unmarked file differs from the marked one in
  // order as well as in the missing entry.
  Json unmarked = Json::parse(text);
  unmarked.erase("snapshot");
  const std::string old = File("old.json", unmarked.dump(2));
  // Both files go onto the same machine. The second finds every value in place already and still
  // reports nine restored, because a real restore writes equal values too.
  for (const std::string& file : {marked, old}) {
    const Outcome restored = Run({"--machine", machine, "restore", file});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("restored 9 value(s) from "), std::string::npos) << restored.out;
  }
  // The mark is no part of the machine: the snapshot replays as the machine.
  EXPECT_EQ(Run({"--machine", marked, "modules", "--json"}).out, Run({"--machine", machine, "modules", "--json"}).out);
}

// A restore file is a regular file of at most 1 GiB (KORVANECTL_MAX_FILE_BYTES
// sets the limit): anything else is refused at once, with its size; standard
// input and --in are read no further than the limit.
TEST_F(RestoreTest, InputsAreBoundedAndRefusedAtOnceWithTheirSize) {
  const std::string machine = Machine();
  const std::string file = ReadFile(machine);
  const std::string recorded = Snapshot(machine, "recorded.json");
  // 2560 bytes is 2.5 KiB, a size that shows the fraction in the message.
  const std::string big = File("big.json", std::string(2560, ' '));
  const std::map<std::string, std::string> small = {{"KORVANECTL_MAX_FILE_BYTES", "100"}};
  // The ending shared by three messages. Only the regular file has a size to put before it; a
  // stream that is cut off at the limit has none.
  const std::string limit = "more than the 100 bytes a file the tool reads may hold (KORVANECTL_MAX_FILE_BYTES sets "
                            "the limit)\n";
  // "input" is the file connected to standard input. It is /dev/zero, which never ends, where "-"
  // makes the tool read it. The same device is refused outright as a restore file, but as an --in
  // file it is read up to the limit.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;
    std::string message;
  } cases[] = {
      {"a device", {"restore", "/dev/zero"}, {}, "/dev/null",
       "cannot read '/dev/zero': it is not a regular file (a device, a pipe or a socket)\n"},
      {"past the limit", {"restore", big}, small, "/dev/null",
       "cannot read '" + big + "': it holds 2560 bytes (2.5 KiB), " + limit},
      {"standard input past the limit", {"restore", "-"}, small, "/dev/zero",
       "cannot read standard input: it holds " + limit},
      {"--in past the limit", {"set", "@2", "12", "--in", "/dev/zero"}, small, "/dev/null",
       "cannot read --in file '/dev/zero': it holds " + limit},
      {"a limit that is no number", {"restore", recorded}, {{"KORVANECTL_MAX_FILE_BYTES", "1G"}}, "/dev/null",
       "KORVANECTL_MAX_FILE_BYTES must be a whole number of bytes above 0, not '1G'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunWithInput(c.input, args, c.env);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "korvanectl: " + c.message);
  }
  EXPECT_EQ(ReadFile(machine), file);
}

// A recorded DSP module goes back to the module of this machine with its pin,
// its type and its GUID, behind any device id its adapter is reached from:
// here one GUID is an SFX on two pins and an MFX too, and the adapter is
// reached from a second device id (Line In's), the only one left active on
// the second machine.
TEST_F(RestoreTest, RecordedModulesAreMatchedOnPinTypeAndEveryDeviceId) {
  Json machine = Json::parse(ReadFile(Machine()));
  // A reference, so that edits made through it change the machine that is written out below.
  Json& pins = machine["adapters"][0]["ppPins"];
  // The return type is spelled out because a lambda would otherwise return a copy, and the
  // assignments below would be lost. A pin that is not there throws and so fails the test.
  const auto module = [&](int pin, std::size_t index) -> Json& {
    for (Json& entry : pins) {
      if (entry["pin"] == pin) return entry["modules"][index];
    }
    throw std::runtime_error("no pin " + std::to_string(pin));
  };
  // The three modules share one GUID and have different blocks, so a block that went to the wrong
  // pin or type shows up as the wrong digits.
  module(1, 0) = Json{{"type", 0}, {"guid", kSfx}, {"enabled", 1}, {"parameters", {{"12", "1111"}}}};
  module(1, 1) = Json{{"type", 1}, {"guid", kSfx}, {"enabled", 0}, {"parameters", {{"12", "2222"}}}};
  module(7, 0) = Json{{"type", 0}, {"guid", kSfx}, {"enabled", 1}, {"parameters", {{"12", "7777"}}}};
  Json& lineIn = machine["endpoints"][3];
  // The endpoint is picked by its position, and this check stops the test if the machine file's
  // order changes.
  ASSERT_EQ(lineIn["name"], "Line In");
  lineIn["state"] = "active";
  Json& devicePath = lineIn["properties"].begin().value()["sz"];
  std::string path = devicePath;
  // 25 is the length of func_01&ven_abcd&dev_1234. If the text is not there, find gives npos and
  // replace throws, so the test cannot go on with an unchanged id.
  path.replace(path.find("func_01&ven_abcd&dev_1234"), 25, "func_02&ven_abcd&dev_5678");
  devicePath = path;
  const std::string source = File("source.json", machine.dump(2));
  // Has to be recorded before the loop below overwrites the blocks in the same JSON object.
  const std::string recorded = Snapshot(source, "recorded.json");

  // The same machine with every block 12 zeroed, and with only Line In left.
  for (Json& pin : pins) {
    for (Json& m : pin["modules"]) {
      // Replaces the whole set of parameters with a one-byte block 12, which differs from the
      // recorded two-byte blocks in length as well as in content.
      if (m.contains("parameters")) m["parameters"] = Json{{"12", "00"}};
    }
  }
  // Written out before the endpoints are switched off, because both files come from the same
  // object.
  const std::string zeroed = File("zeroed.json", machine.dump(2));
  for (Json& endpoint : machine["endpoints"]) {
    if (endpoint["name"] != "Line In") endpoint["state"] = "disabled";
  }
  const std::string lineInOnly = File("line-in-only.json", machine.dump(2));

  // Reads the block from the saved machine file, not from what the tool says it did. A pin that is
  // not found gives a text that no expected block equals.
  const auto block = [](const std::string& file, int pin, std::size_t index) {
    const Json saved = Json::parse(ReadFile(file));
    for (const Json& entry : saved["adapters"][0]["ppPins"]) {
      if (entry["pin"] == pin) return entry["modules"][index]["parameters"]["12"].get<std::string>();
    }
    return std::string("no pin");
  };
  const Outcome all = Run({"--machine", zeroed, "restore", recorded});
  EXPECT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(block(zeroed, 1, 0), "1111");
  EXPECT_EQ(block(zeroed, 1, 1), "2222");
  EXPECT_EQ(block(zeroed, 7, 0), "7777");

  // In the recording the adapter could be reached from either device id. On this machine only the
  // second leads to it, and the module on pin 7 still has to be found.
  const Outcome second = Run({"--machine", lineInOnly, "restore", recorded});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(block(lineInOnly, 7, 0), "7777");
  // The path in the output carries the second device id, which shows the way the write took. The
  // two bytes are 7777.
  EXPECT_NE(second.out.find("wrote 2 byte(s) to parameter 12 of func_02&ven_abcd&dev_5678/elinein/"),
            std::string::npos)
      << second.out;
}

// A dry run reads the machine as a reader does: with another writer holding
// the file it neither waits nor fails, and it leaves alone what a writer
// would clear away (the debris of an interrupted write-back).
TEST_F(RestoreTest, ADryRunNeitherTakesNorWaitsForTheWriterLockAndRemovesNothing) {
  const std::string machine = Machine();
  const std::string recorded = Snapshot(machine, "recorded.json");
  // Named after the machine file, with half a JSON text inside, like the temporary file of a write
  // that was cut short.
  const std::string debris = File(".demo-laptop.json.winsim-Ab12Cd", "{\"half");
  const std::string before = ReadFile(machine);
  // Close-on-exec keeps the tool from inheriting this descriptor, which belongs to the lock. The
  // lock is tied to this opening of the file, so the tool's own opening conflicts with it even
  // though the test started the tool.
  const int held = ::open(machine.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // With a wait of 0 a run that needed the lock would fail at once, so status 0 shows that the dry
  // run did not ask for it.
  const Outcome dry = Run({"--machine", machine, "restore", recorded, "--dry-run"}, {{"WINSIM_MACHINE_LOCK_WAIT", "0"}});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("would restore 0 value(s) from " + recorded + "; 9 already equal"), std::string::npos)
      << dry.out;
  // A real restore is a writer, and waits for the lock.
  const Outcome real = Run({"--machine", machine, "restore", recorded}, {{"WINSIM_MACHINE_LOCK_WAIT", "0"}});
  // The same wait makes the real restore give up at once. It shows that the lock was truly held
  // during the dry run before it.
  EXPECT_EQ(real.status, 2);
  ::close(held);
  EXPECT_TRUE(fs::exists(debris));
  EXPECT_EQ(ReadFile(machine), before);
}

TEST_F(RestoreTest, TheFileMayComeFromStandardInput) {
  const std::string machine = Machine();
  const std::string recorded = Snapshot(machine, "recorded.json");
  // The first argument is the file connected to standard input; "-" tells restore to read from
  // there, and the summary then says "standard input" where a path would stand.
  const Outcome outcome = RunWithInput(recorded, {"--machine", machine, "restore", "-"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\nrestored 9 value(s) from standard input; 0 failed, 0 skipped\n"), std::string::npos)
      << outcome.out;
}

// How often `part` stands in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search goes on one character after each match, so overlapping matches count: "aa" stands
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Lets one save fail and checks that both writes are reported as lost and the file is as before,
// then runs the same restore again without the limit.
TEST_F(RestoreTest, TheWritesAreSavedOnceAndASaveThatFailsKeepsNoneOfThem) {
  const std::string machine = Machine();
  const std::string sfx = PathOf(machine, "FW", kSfx, "SFX");
  // A snapshot of one module, so that what the tool prints stays small.
  Json recorded = Json::parse(ReadFile(Snapshot(machine, "recorded.json")));
  Json& pins = recorded["adapters"][0]["ppPins"];
  // The pin is copied into the new list before the old list is replaced. After this line and the
  // next, the recording holds the first pin with its first module alone.
  pins = Json::array({pins[0]});
  pins[0]["modules"] = Json::array({pins[0]["modules"][0]});
  // Takes away the recorded APO values, which leaves two writes: block 12 and the enable byte.
  for (Json& endpoint : recorded["endpoints"]) endpoint.erase("fxProperties");
  const std::string file = File("one.json", recorded.dump());
  Expect(machine, {"set", sfx, "12", "--hex", "ff"});
  Expect(machine, {"disable", sfx});
  // The state to compare with: after the changes, before the restore that fails.
  const std::string changed = ReadFile(machine);

  // Declared outside the block so that it outlives the limit. The limit is in force while the tool
  // is started and is gone again when Finish collects the run.
  Started started;
  {
    // The machine file cannot grow past 1 KB: its save fails.
    const FileSizeLimit full(1024);
    started = Start({"--machine", machine, "restore", file});
  }
  const Outcome failed = Finish(started);
  EXPECT_EQ(failed.status, 1);
  // Both writes end in the same words, because they are saved together and one failed save loses
  // them both.
  const std::string notKept =
      ": the machine file could not be saved (0x800700DF), so the machine kept none of this run's changes\n";
  EXPECT_EQ(failed.out, "failed to write 16 byte(s) to parameter 12 of " + sfx + notKept + "failed to switch on " +
                            sfx + notKept + "restored 0 value(s) from " + file + "; 2 failed, 0 skipped\n");
  // One save, so one notice from the platform.
  EXPECT_EQ(Occurrences(failed.err, "winsim: cannot save machine file"), 1u) << failed.err;
  EXPECT_NE(failed.err.find("\nkorvanectl: 2 of 2 write(s) failed\n"), std::string::npos) << failed.err;
  // The file still holds the changed values in full: a failed save must leave neither a part of
  // the new text nor one of the two writes.
  EXPECT_EQ(ReadFile(machine), changed);

  // With the limit gone the same command succeeds, so the failed run left nothing in its way.
  const Outcome restored = Run({"--machine", machine, "restore", file});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  // A separate run reads the state back from the file, which shows that the write was saved and
  // not merely reported.
  const Outcome status = Run({"--machine", machine, "status", sfx});
  EXPECT_EQ(status.out, "enabled\n");
}

// A codec whose software connector is connected to a DSP of its own: the
// modules' device id is the endpoint's, reached over the connection.
const char* const kTwoAdapters = R"({
 "adapters": [
  {"name":"codec","deviceId":"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&1&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo",
   "parts":[{"pin":0,"type":"Software_IO"},{"pin":1,"type":"Physical_Internal","name":"Speaker"},{"node":0}],
   "links":[["pin:0","node:0"],["node:0","pin:1"]],
   "connections":[{"pin":0,"to":{"adapter":"dsp","pin":1}}]},
  {"name":"dsp","deviceId":"{2}.\\\\?\\acpi#dsp_0001#1&0&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\edsp",
   "parts":[{"pin":0,"type":"Software_IO"},{"pin":1,"type":"Software_IO"},{"node":0}],
   "links":[["pin:0","node:0"],["node:0","pin:1"]],
   "ppPins":[{"pin":0,"modules":[{"type":1,"guid":"{11111111-2222-4333-8444-555555555555}","enabled":1,"parameters":{"4":"0a0b"}}]},
             {"pin":1,"modules":[{"type":2,"guid":"{11111111-2222-4333-8444-666666666666}","enabled":0}]}]}
 ],
 "endpoints":[{"guid":"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}","name":"Speakers","connector":{"to":{"adapter":"codec","pin":1}},
   "properties":{"{233164c8-1b2c-4c7d-bc68-b671687a2567},1":{"sz":"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&1&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\espeakers"}}}]
})";

TEST_F(RestoreTest, ModulesOfAnAdapterBehindAConnectionAreFoundRestoredAndDrawn) {
  // The endpoint leads to pin 1 of the codec, through its node to pin 0, and over the connection
  // to pin 1 of the dsp adapter. Both modules sit on that second adapter, so they are found only
  // if the search follows the connection.
  const std::string machine = File("two.json", kTwoAdapters);
  const std::string recorded = Snapshot(machine, "recorded.json");
  const std::string mfx = PathOf(machine, "FW", "{11111111-2222-4333-8444-555555555555}", "MFX");
  Expect(machine, {"set", mfx, "4", "--hex", "ffff"});
  Expect(machine, {"enable", PathOf(machine, "FW", "{11111111-2222-4333-8444-666666666666}", "EFX")});
  const Outcome restored = Run({"--machine", machine, "restore", recorded});
  ASSERT_EQ(restored.status, 0) << restored.err;
  // Three values: block 4 of the first module and the enable byte of each of the two.
  EXPECT_NE(restored.out.find("\nrestored 3 value(s) from " + recorded + "; 0 failed, 0 skipped\n"), std::string::npos)
      << restored.out;
  EXPECT_EQ(ReadFile(Snapshot(machine, "after.json")), ReadFile(recorded));

  // The drawing shows the connection, and both modules found.
  const Outcome graph = Run({"--machine", machine, "graph"});
  ASSERT_EQ(graph.status, 0) << graph.err;
  // Adapters are numbered from 1 in the order of the file, so the codec is adapter1 and the dsp
  // adapter2; the edge is the connection from pin 0 to pin 1.
  EXPECT_NE(graph.out.find("\"adapter1/pin:0\" -> \"adapter2/pin:1\" [class=connected"), std::string::npos)
      << graph.out;
  EXPECT_NE(graph.out.find("found by Init: #1\""), std::string::npos) << graph.out;
}

}  // namespace
