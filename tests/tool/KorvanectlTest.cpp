// korvanectl as a user runs it: the built tool as a process, on a copy of a
// sample machine, with its output, its exit status and the machine file it
// leaves behind.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "ToolTest.h"

namespace {

using tooltest::Outcome;
using tooltest::ReadFile;
using tooltest::ToolTest;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The demo laptop's speakers, as discovery names them.
const std::string kDevice = "func_01&ven_abcd&dev_1234";
// A module path is device id, endpoint name, a number of "Subpaths", "Modules", GUID and type. On
// Windows 8.1 or later two "Subpaths" go with SFX, one with MFX and none with EFX. This module is
// row #2 of the listing and the first module of the first ppPins entry in the machine file.
const std::string kFirmwarePath =
    kDevice + "/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX";
const std::string kApoGuid = "{a1b2c3d4-0000-4000-8000-000000000002}";
const std::string kApoPath = kDevice + "/espeakers/Subpaths/Modules/" + kApoGuid + "/MFX";
// An APO's parameter is a property key, written as GUID, comma and number, where a firmware module
// takes a plain decimal id such as 12.
const std::string kApoParameter = kApoGuid + ",3";

// Returns a copy of the endpoint, or a null value when there is none by that name. Indexing that
// null copy gives null again, so a caller's comparison fails as a normal expectation.
Json Speakers(const Json& machine) {
  for (const Json& endpoint : machine["endpoints"]) {
    if (endpoint["name"] == "Speakers") return endpoint;
  }
  return Json();
}

// ---- Listing --------------------------------------------------------------------

TEST_F(ToolTest, ModulesListsTheCatalogueWithAPathForEachModule) {
  // Machine() without a name gives a copy of the demo laptop in the test's directory, so that what
  // the tool writes does not reach the shared sample.
  const std::string machine = Machine();
  const Outcome text = Run({"--machine", machine, "modules"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out.rfind("Windows 8.1 or later: yes\n13 module(s): 7 on the DSP (FW), 6 APO\n\n#   STATUS  LOCATION", 0),
            0u)
      << text.out;
  // The on/off state as `status` reads it; "-" where it cannot be read (an
  // APO without a status value, a module without a path).
  for (const char* row : {"2   on      FW        SFX", "3   off     FW        MFX", "7   -       APO       SFX",
                          "8   -       APO       LFX", "10  on      APO       EFX"}) {
    // The line break before the row and the two blanks after it tie the match to a whole row
    // start; without the break, row "2" could also match the end of "12".
    EXPECT_NE(text.out.find(std::string("\n") + row + "  "), std::string::npos) << row << "\n" << text.out;
  }
  // The speakers also list the microphone's pin 7: those rows say so.
  const std::string note =
      "    note: the modules of emicarray's pin 7 (pin ids carry over to later endpoints of the same adapter)\n";
  EXPECT_NE(text.out.find("/Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/SFX\n" + note + "6   "),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("/espeakers/Modules/{0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f}/EFX\n" + note + "7   "),
            std::string::npos)
      << text.out;
  // This is the constant the other tests use, so if discovery named the speakers otherwise, the
  // cause would show here first.
  EXPECT_NE(text.out.find("    path: " + kFirmwarePath + "\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    no path: LFX modules have no module path on Windows 8.1 or later"), std::string::npos);

  const Outcome json = Run({"--machine", machine, "modules", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json listed = Json::parse(json.out);
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["windows81OrLater"], true);
  EXPECT_EQ(listed["firmwareModules"], 7);
  EXPECT_EQ(listed["apoModules"], 6);
  ASSERT_EQ(listed["modules"].size(), 13u);
  // Index 2 of the array is row #2 of the text listing, the module kFirmwarePath names.
  const Json& first = listed["modules"][2];
  EXPECT_EQ(first["location"], "FW");
  EXPECT_EQ(first["type"], "SFX");
  EXPECT_EQ(first["level"], "NOT_WRAPPED");
  EXPECT_EQ(first["flow"], "Render");
  EXPECT_EQ(first["endpointName"], "espeakers");
  EXPECT_EQ(first["deviceId"], kDevice);
  EXPECT_EQ(first["propertyPinId"], 1);
  EXPECT_EQ(first["path"], kFirmwarePath);
  EXPECT_EQ(first["status"], 1);
  EXPECT_EQ(first["enabled"], true);
  EXPECT_FALSE(first.contains("note"));
  EXPECT_EQ(listed["modules"][3]["enabled"], false);
  // A status that cannot be read is null, which keeps it apart from false, the value of a module
  // that is switched off.
  EXPECT_TRUE(listed["modules"][7]["status"].is_null());
  EXPECT_TRUE(listed["modules"][7]["enabled"].is_null());
  // The text form puts ten characters before the note, four blanks and "note: ", and a line break
  // after it. Dropping 10 at the front and 1 at the end makes the length size() - 11.
  EXPECT_EQ(listed["modules"][5]["note"], note.substr(10, note.size() - 11));
  for (std::size_t row = 0; row < 13; ++row) {
    // Compares two booleans, so rows 5 and 6 must have a note and the other eleven must have none.
    EXPECT_EQ(listed["modules"][row].contains("note"), row == 5 || row == 6) << row;
  }
  // The wrapped copy of the slot's EFX (#12) is shadowed by it (#10): the
  // path of both finds #10 first.
  EXPECT_EQ(listed["modules"][12]["noPathBecause"],
            "its module path names module #10 first (the same module GUID, type, endpoint name and device id)");
  // Every path printed names its own module: the library finds it.
  for (const Json& module : listed["modules"]) {
    // A row may lack a path for two reasons here: its type is LFX, or it is #12, whose path would
    // reach #10. In both cases the reason must come with it.
    if (module["path"].is_null()) {
      EXPECT_TRUE(module["type"] == "LFX" || module["row"] == 12) << module.dump();
      EXPECT_TRUE(module["noPathBecause"].is_string());
      continue;
    }
    // The exit status is not checked, since an APO without a status value makes this command fail
    // although its path is right. What counts is that the lookup found a module.
    const Outcome status = Run({"--machine", machine, "status", module["path"].get<std::string>()});
    EXPECT_EQ(status.err.find("Could not find a matching audio module"), std::string::npos) << module.dump();
  }
}

// Shows that the number of "Subpaths" means something else before Windows 8.1: one stands for LFX
// there, so LFX modules gain a path and MFX modules lose theirs.
TEST_F(ToolTest, PathsFollowTheWindowsVersion) {
  const Outcome listed = Run({"--machine", Machine("old-windows"), "modules", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Json result = Json::parse(listed.out);
  EXPECT_EQ(result["windows81OrLater"], false);
  // Keyed by location and type together, such as "FWSFX". A later module with the same key
  // replaces an earlier one, so one example of each kind is looked at.
  std::map<std::string, Json> byType;
  for (const Json& module : result["modules"])
    byType[module["location"].get<std::string>() + module["type"].get<std::string>()] = module;
  EXPECT_TRUE(byType["FWSFX"]["path"].get<std::string>().find("/Subpaths/Subpaths/Modules/") != std::string::npos);
  EXPECT_TRUE(byType["FWMFX"]["path"].is_null());
  EXPECT_EQ(byType["FWMFX"]["noPathBecause"],
            "MFX modules have no module path before Windows 8.1 (one \"Subpaths\" "
            "means LFX there)");
  EXPECT_TRUE(byType["FWEFX"]["path"].is_null());
  const std::string lfx = byType["APOLFX"]["path"].get<std::string>();
  EXPECT_NE(lfx.find("/espeakers/Subpaths/Modules/{1d7e4b9a-6c20-4f3e-a5b8-2e9d0c7f4a11}/"), std::string::npos);
}

TEST_F(ToolTest, SmallSampleMachinesShowWhatTheyAreFor) {
  const Outcome capture = Run({"--machine", Machine("capture-only"), "modules", "--json"});
  ASSERT_EQ(capture.status, 0) << capture.err;
  const Json modules = Json::parse(capture.out)["modules"];
  ASSERT_EQ(modules.size(), 2u);
  for (const Json& module : modules) {
    EXPECT_EQ(module["location"], "FW");
    EXPECT_EQ(module["flow"], "Capture");
  }
  // Without the policy-configuration class an APO is found but not reached.
  const std::string machine = Machine("no-policy-config");
  // The path is looked up by location, GUID and type instead of being written out, so the test
  // does not depend on how this sample names its device.
  const std::string apo = PathOf(machine, "APO", "{7c2e5a91-d4b3-4f06-8e1a-3b9f6c0d2e49}", "EFX");
  const Outcome get =
      Run({"--machine", machine, "get", apo, "{7c2e5a91-d4b3-4f06-8e1a-3b9f6c0d2e49},3", "--size", "8"});
  // The module is in the listing, so the failure comes from reading its value: status 1, with the
  // library's text first and the tool's explanation as a detail.
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.err,
            "Call to GetApoPropertyBinaryBlob() failed\n  detail: this machine has no policy-configuration object (its "
            "class is not registered), through which APO values are read\n");
}

// ---- Parameter blocks and status, kept between runs ---------------------------------

TEST_F(ToolTest, AFirmwareBlockSetInOneRunIsReadInTheNext) {
  const std::string machine = Machine();
  // The size has to equal the length of the stored block, 16 bytes in the sample; another size is
  // refused with a mismatch message.
  const Outcome before = Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "16"});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, "00000000  00 11 22 33 44 55 66 77  88 99 aa bb cc dd ee ff  |..\"3DUfw........|\n");

  const Outcome set = Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", "de ad be ef 41"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "wrote 5 byte(s) to parameter 12\n");

  // Asking for 5 bytes succeeds where 16 did before, so the write replaced the whole block, length
  // included, and did not patch its first bytes.
  const Outcome after = Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "5"});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "00000000  de ad be ef 41                                    |....A|\n");
  const Json file = Json::parse(ReadFile(machine));
  // The file stores a block as lower-case hex without blanks, whatever spacing the command line
  // used.
  EXPECT_EQ(file["adapters"][0]["ppPins"][0]["modules"][0]["parameters"]["12"], "deadbeef41");
  // Discovery switched the selectors onto the endpoints' paths; the file keeps that too.
  EXPECT_EQ(file["adapters"][0]["parts"][9], (Json{{"node", 5}, {"selector", "output"}, {"selection", "pin:3"}}));
  // The parentheses around the braced value are needed: the preprocessor would otherwise split the
  // macro's arguments at the commas inside the braces.
  EXPECT_EQ(file["adapters"][0]["parts"][10], (Json{{"node", 9}, {"selector", "input"}, {"selection", "pin:6"}}));
}

TEST_F(ToolTest, AnApoBlockSetInOneRunIsReadInTheNext) {
  const std::string machine = Machine();
  // The length is given because the block starts with a zero byte, at which a plain C string would
  // end. Four escaped bytes and the seven characters of " tuning" make 11.
  const std::string block("\x00\x01\xfe\xff tuning", 11);
  const std::string in = File("block.bin", block);
  const Outcome set = Run({"--machine", machine, "set", kApoPath, kApoParameter, "--in", in});
  ASSERT_EQ(set.status, 0) << set.err;

  const std::string out = dir_ + "/read.bin";
  const Outcome get = Run({"--machine", machine, "get", kApoPath, kApoParameter, "--size", "11", "--out", out});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "wrote 11 byte(s) to " + out + "\n");
  EXPECT_EQ(ReadFile(out), block);
  const Json file = Json::parse(ReadFile(machine));
  // The same 11 bytes in hex: 00 01 fe ff, then 20 for the blank and the letters of "tuning". The
  // value is stored on the endpoint, not on the adapter as a firmware block is.
  EXPECT_EQ(Speakers(file)["fxProperties"][kApoParameter], (Json{{"binary", "0001feff2074756e696e67"}}));
}

TEST_F(ToolTest, EnableDisableAndStatusOfBothKindsOfModule) {
  const std::string machine = Machine();
  const std::string apoEffect = kDevice + "/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX";
  // Takes one firmware module and one APO through the same steps. Both start enabled, so the
  // status read after "disable" can only come from the saved change, as each command is a process
  // of its own.
  for (const std::string& path : {kFirmwarePath, apoEffect}) {
    EXPECT_EQ(Run({"--machine", machine, "status", path}).out, "enabled\n") << path;
    const Outcome off = Run({"--machine", machine, "disable", path});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "module disabled\n");
    EXPECT_EQ(Run({"--machine", machine, "status", path}).out, "disabled\n") << path;
    EXPECT_EQ(Run({"--machine", machine, "enable", path}).out, "module enabled\n");
    const Outcome on = Run({"--machine", machine, "status", path, "--json"});
    // The JSON result gives the raw status number, where the text form says "enabled".
    EXPECT_EQ(Json::parse(on.out)["status"], 1) << path;
  }
  // The loop leaves the module enabled, so it is disabled once more to have a value of 0 to look
  // for in the file. For this APO the status is the property numbered 7.
  EXPECT_EQ(Run({"--machine", machine, "disable", apoEffect}).status, 0);
  const Json file = Json::parse(ReadFile(machine));
  EXPECT_EQ(Speakers(file)["fxProperties"]["{a1b2c3d4-0000-4000-8000-000000000003},7"], (Json{{"dword", 0}}));
}

// ---- Exit statuses ------------------------------------------------------------------

struct ExitCase {
  // Also becomes the last part of the test's name, through the generator passed to
  // INSTANTIATE_TEST_SUITE_P, so it has to be unique in the table and made of letters and digits.
  const char* name;
  std::vector<std::string> args;  // after --machine FILE
  int status;
  std::string err;  // stderr, or the start of it when `whole` is false
  // Table entries that leave this out are compared in full. False suits messages whose remainder
  // comes from the option parser or lists more than the case is about.
  bool whole = true;
  // GoogleTest prints a parameter through this operator in its messages; without it the struct
  // would be shown as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.name; }
};

// Joins the tool fixture with the parameter interface, so a TEST_P body has both Run() and
// GetParam().
class ToolExit : public ToolTest, public ::testing::WithParamInterface<ExitCase> {};

// Checks one table row twice: first the status and standard error of the plain command, then, for
// a failure, that the JSON result holds enough to rebuild the same standard error.
TEST_P(ToolExit, EachOutcomeHasItsStatusAndMessage) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args = {"--machine", Machine()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  if (c.whole) {
    EXPECT_EQ(outcome.err, c.err);
  } else {
    EXPECT_EQ(outcome.err.rfind(c.err, 0), 0u) << outcome.err;
  }
  // With --json the same outcome is on stdout too, for scripts.
  if (c.status != 0) {
    // A case that has --json in its arguments already gets it a second time here, and the outcome
    // must still be the same.
    args.push_back("--json");
    const Outcome json = Run(args);
    EXPECT_EQ(json.status, c.status);
    const Json result = Json::parse(json.out);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["exitStatus"], c.status);
    EXPECT_EQ(result["schema"], 1);
    ASSERT_TRUE(result["details"].is_array());
    // A library failure: its text, the details it logged, the tool's hint.
    // A usage error: the message alone (stderr puts "korvanectl: " before
    // it), no details, the tool's hint, and where help is.
    std::string err;
    // Status 1 is a failure of the library, whose text stands without a prefix; status 2 is a
    // mistake in the call, where the tool speaks and puts "korvanectl: " in front.
    if (c.status == 1) {
      err = result["error"].get<std::string>() + "\n";
      for (const Json& detail : result["details"]) err += "  detail: " + detail.get<std::string>() + "\n";
      if (result.contains("hint")) err += "korvanectl: " + result["hint"].get<std::string>() + "\n";
    } else {
      EXPECT_EQ(result["details"], Json::array());
      // The prefix belongs to the terminal output. A script reading the JSON gets the bare
      // message, so it must not begin with it.
      EXPECT_EQ(result["error"].get<std::string>().rfind("korvanectl: ", 0), std::string::npos);
      err = "korvanectl: " + result["error"].get<std::string>() + "\n";
      if (result.contains("hint")) err += "korvanectl: " + result["hint"].get<std::string>() + "\n";
      if (result.contains("help")) err += result["help"].get<std::string>() + "\n";
    }
    // The order of assembly above counts: error, details and hint for the library, error, hint and
    // help for usage. A part present in one form and absent from the other shows as a difference.
    EXPECT_EQ(err, json.err);
  }
}

// Built when the program starts, after kDevice and kFirmwarePath, which these entries copy:
// objects of one source file are initialised in the order they are defined. Moving the table above
// those constants would fill it with strings not yet constructed.
const ExitCase kExits[] = {
    {"Success", {"status", kFirmwarePath}, 0, ""},
    {"LibraryFailureNoSuchModule",
     {"status", kDevice + "/espeakers/Modules/{00000000-0000-0000-0000-000000000001}/EFX"},
     1,
     "Could not find a matching audio module for path: " + kDevice +
         "/espeakers/Modules/{00000000-0000-0000-0000-000000000001}/EFX\n"},
    {"LibraryFailureWrongSize",
     {"get", kFirmwarePath, "12", "--size", "8"},
     1,
     "Parameter size mismatch. Expected: 8. Was: 16.\n"},
    {"LibraryFailureParameterId",
     {"set", kFirmwarePath, "0x10", "--hex", "00"},
     1,
     "Invalid paramaterId format: 0x10\n"},
    {"ExceptionFromTheLibrary", {"status", "d/e/y/q/x"}, 1, "Invalid module path: invalid module GUID format\n"},
    // The errors the library logged during the failed call come with its text.
    {"DetailsOfAFailedCall",
     {"status", "garbage"},
     1,
     "Could not find a matching audio module for path: garbage\n  detail: Invalid module path: too little elements\n"},
    {"DetailsOfAnApoFailure",
     {"status", "@7"},
     1,
     "Call to GetApoPropertyDword() failed\n  detail: the endpoint's FX properties hold no value "
     "{b2c5e8f1-4a7d-4c0e-9b3a-6d1f8e2a5c47},5\n"},
    // Hardware ids as Windows shows them, in upper case: the listed path that
    // differs only in letter case is named.
    {"PathDiffersOnlyInLetterCase",
     {"status", "FUNC_01&VEN_ABCD&DEV_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX"},
     1,
     "Could not find a matching audio module for path: "
     "FUNC_01&VEN_ABCD&DEV_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX\n"
     "korvanectl: the path of module #2 differs only in letter case, which module paths do not ignore: " +
         kFirmwarePath + "\n"},
    {"RowWithoutAPath",
     {"enable", "@8"},
     2,
     "korvanectl: @8: module #8 has no module path: LFX modules have no module path on Windows 8.1 or later (one "
     "\"Subpaths\" means MFX there)\n"},
    {"RowPastTheListing",
     {"disable", "@13"},
     2,
     "korvanectl: @13: there is no module #13; 'korvanectl modules' lists #0 to #12\n"},
    {"RowNotANumber",
     {"get", "@two", "12", "--size", "4"},
     2,
     "korvanectl: '@two' is neither a module path nor @N, the # of a row of 'korvanectl modules'\n"},
    {"OddHex",
     {"set", kFirmwarePath, "12", "--hex", "abc"},
     2,
     "korvanectl: --hex 'abc' is not a block of bytes: it has an odd number of hex digits (3); each byte takes two\n"},
    {"NotHex",
     {"set", kFirmwarePath, "12", "--hex", "0g"},
     2,
     "korvanectl: --hex '0g' is not a block of bytes: 'g' at position 2 is not a hex digit\n"},
    {"MissingInFile",
     {"set", kFirmwarePath, "12", "--in", "/nonexistent/block.bin"},
     2,
     "korvanectl: cannot read --in file '/nonexistent/block.bin': No such file or directory\n"},
    {"NoBlock",
     {"set", kFirmwarePath, "12"},
     2,
     "korvanectl: set takes the new block either as --hex HEX or from --in FILE, or named fields as --layout FILE "
     "name=value...\n"},
    {"BothBlocks",
     {"set", kFirmwarePath, "12", "--hex", "00", "--in", "x"},
     2,
     "korvanectl: --hex excludes --in",
     false},
    {"SizeNotANumber",
     {"get", kFirmwarePath, "12", "--size", "many"},
     2,
     "korvanectl: --size must be a whole number of bytes, not 'many'\n"},
    {"SizeNegative", {"get", kFirmwarePath, "12", "--size", "-4"}, 2, "korvanectl: ", false},
    {"LayoutWithOut",
     {"get", kFirmwarePath, "12", "--layout", "l.json", "--out", "b.bin"},
     2,
     "korvanectl: --out excludes --layout",
     false},
    {"UnknownCommand",
     {"frobnicate"},
     2,
     "korvanectl: unknown command 'frobnicate'\nRun 'korvanectl help' for the commands.\n"},
    {"MistypedCommand",
     {"modul"},
     2,
     "korvanectl: unknown command 'modul'; did you mean 'modules'?\nRun 'korvanectl help' for the commands.\n"},
    {"MistypedCommandAfterOptions", {"-v", "stauts", kFirmwarePath}, 2,
     "korvanectl: unknown command 'stauts'; did you mean 'status'?\n", false},
    {"CommandNearTwo", {"et", kFirmwarePath}, 2,
     "korvanectl: unknown command 'et'; did you mean 'get' or 'set'?\n", false},
    {"HelpForAnUnknownCommand", {"help", "gte"}, 2, "korvanectl: unknown command 'gte'; did you mean 'get'?\n", false},
    {"EmptyHex",
     {"set", kFirmwarePath, "12", "--hex", ""},
     2,
     "korvanectl: --hex '' holds no bytes; give --allow-empty to write an empty block\n"},
    {"EmptyInFile",
     {"set", kFirmwarePath, "12", "--in", "/dev/null"},
     2,
     "korvanectl: --in file '/dev/null' is empty; give --allow-empty to write an empty block\n"},
    {"EmptyStandardInput",
     {"set", kFirmwarePath, "12", "--in", "-"},
     2,
     "korvanectl: standard input held no bytes; give --allow-empty to write an empty block\n"},
    {"InFileIsAFolder",
     {"set", kFirmwarePath, "12", "--in", "/"},
     2,
     "korvanectl: cannot read --in file '/': it is a folder\n"},
    {"BlockToStandardOutputWithJson",
     {"get", kFirmwarePath, "12", "--size", "16", "--out", "-", "--json"},
     2,
     "korvanectl: --out - writes the block to standard output, where --json writes the result; give --out a file, "
     "or leave out one of them\n"},
    {"NoCommand", {}, 2, "korvanectl: A subcommand is required", false},
    {"SnapshotParametersNotIds",
     {"snapshot", "--parameters", "0-63,x"},
     2,
     "korvanectl: --parameters: 'x' is neither a parameter id nor a range of them (decimal, 0 to 4294967295, as in "
     "0-63,100), nor auto\n"},
    {"SnapshotRangeBackwards", {"snapshot", "--parameters", "9-3"}, 2,
     "korvanectl: --parameters: the range '9-3' ends before it begins\n"},
    {"SnapshotToStandardOutputWithJson",
     {"snapshot", "--json"},
     2,
     "korvanectl: the machine file goes to standard output, where --json writes the result; give --out a file, or "
     "leave out --json\n"},
    {"MistypedOption", {"modules", "--jsn"}, 2,
     "korvanectl: unknown option '--jsn'; did you mean '--json'?\nRun 'korvanectl help' for usage.\n"},
    {"MistypedCommandOption", {"get", kFirmwarePath, "12", "--szie", "16"}, 2,
     "korvanectl: unknown option '--szie'; did you mean '--size'?\nRun 'korvanectl help' for usage.\n"},
    {"MistypedOptionWithValue", {"restore", "x.json", "--dryrun=1"}, 2,
     "korvanectl: unknown option '--dryrun'; did you mean '--dry-run'?\nRun 'korvanectl help' for usage.\n"},
    {"QuotedPath", {"status", "\"" + kFirmwarePath + "\""}, 1,
     "Could not find a matching audio module for path: \"" + kFirmwarePath +
         "\"\nkorvanectl: the module path is wrapped in double "
         "quote marks, which reached the tool as part of it (quoted twice, or quoted where the shell keeps quotes); "
         "leave the inner quotes out\n"},
    {"PathWithALeadingBlank", {"disable", " " + kFirmwarePath}, 1,
     "Could not find a matching audio module for path:  " + kFirmwarePath +
         "\nkorvanectl: the module path begins with white space, which is part of it as typed\n"},
    {"QuotedRow", {"status", "@2 "}, 2,
     "korvanectl: '@2 ' is neither a module path nor @N, the # of a row of 'korvanectl modules'\nkorvanectl: it ends "
     "with white space, which is part of it as typed\n"},
    {"QuotedInFile", {"set", kFirmwarePath, "12", "--in", "'block.bin'"}, 2,
     "korvanectl: cannot read --in file ''block.bin'': No such file or directory\nkorvanectl: the file name is "
     "wrapped in single quote marks, which reached the tool as part of it (quoted twice, or quoted where the shell "
     "keeps quotes); leave the inner quotes out\n"},
    {"SnapshotOutIsAFolder", {"snapshot", "--out", "/"}, 2, "korvanectl: --out '/' is a folder\n"},
    {"SnapshotOutInNoFolder", {"snapshot", "--out", "/no/such/folder/m.json"}, 2,
     "korvanectl: cannot write --out file '/no/such/folder/m.json': No such file or directory\n"},
};

// Makes one test of each table entry and names it after the entry, as in
// Outcomes/ToolExit.EachOutcomeHasItsStatusAndMessage/OddHex, so that a single case can be run
// with a filter.
INSTANTIATE_TEST_SUITE_P(Outcomes, ToolExit, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// A snapshot reads the machine and changes nothing; its replay lists the same
// modules; without --out it goes to standard output, the summary to stderr.
TEST_F(ToolTest, SnapshotWritesAMachineFileThatReplaysTheMachine) {
  const std::string machine = Machine();
  const std::string before = ReadFile(machine);
  const std::string file = dir_ + "/snapshot.json";
  const Outcome written = Run({"--machine", machine, "snapshot", "--out", file, "--parameters", "0-15"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "wrote " + file + ": 4 endpoint(s), 1 adapter(s), 0 recorded failure(s)\n");
  // Discovery moves the selectors of the simulated machine while it runs; the unchanged bytes show
  // that snapshot does not save that.
  EXPECT_EQ(ReadFile(machine), before);
  // The snapshot is used as a machine in its turn. Comparing the two JSON listings covers paths,
  // status values and notes of the modules at once.
  EXPECT_EQ(Run({"--machine", file, "modules", "--json"}).out, Run({"--machine", machine, "modules", "--json"}).out);

  const Outcome printed = Run({"--machine", machine, "snapshot", "--parameters", "0-15"});
  EXPECT_EQ(printed.status, 0);
  // Standard output holds the very bytes that --out wrote, which is why the summary has to go
  // elsewhere.
  EXPECT_EQ(printed.out, ReadFile(file));
  // The ids it read are said: blocks at others are not in the file.
  EXPECT_EQ(printed.err,
            "snapshot: DSP parameter blocks read at ids 0-15 of each module; blocks at other ids are not recorded "
            "(--parameters auto finds each module's ids)\nsnapshot: 4 endpoint(s), 1 adapter(s), 0 recorded "
            "failure(s)\n");

  // No --parameters this time, so the result reports the default range, "0-63". The output file
  // from the first run exists already, which makes this a replacement.
  const Json json = Json::parse(Run({"--machine", machine, "snapshot", "--out", file, "--json"}).out);
  EXPECT_EQ(json, (Json{{"ok", true}, {"command", "snapshot"}, {"out", file}, {"endpoints", 4}, {"adapters", 1},
                        {"failures", 0}, {"parameters", "0-63"}, {"notes", Json::array()}, {"schema", 1}}));
  // The file was replaced whole, and nothing else is left beside it.
  EXPECT_EQ(ReadFile(file), Run({"--machine", machine, "snapshot"}).out);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The final dot in the pattern matters: it matches names that add something to the file's
    // name, such as a temporary file, and not snapshot.json itself.
    EXPECT_EQ(entry.path().filename().string().find("snapshot.json."), std::string::npos) << entry.path();
  }
}

TEST_F(ToolTest, AMalformedMachineFileIsRefusedNamingTheFileAndTheProblem) {
  // The adapter has one part, pin 0, and one link, whose second end names a node it does not have.
  // The reported place, /adapters/0/links/0/1, counts from 0: first adapter, first link, second
  // end.
  const std::string text = R"({"adapters": [{"name": "hda", "parts": [{"pin": 0}], "links": [["pin:0", "node:9"]]}]})";
  const std::string machine = File("broken.json", text);
  const Outcome outcome = Run({"--machine", machine, "modules"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "korvanectl: machine file \"" + machine +
                             "\", /adapters/0/links/0/1: the link names \"node:9\", which is not a part of this "
                             "adapter\n");
  EXPECT_EQ(outcome.out, "");
  // The refusal comes before anything is written, so a file with a mistake in it stays as its
  // owner left it.
  EXPECT_EQ(ReadFile(machine), text);

  // A file that is not there is reported in the same form as a malformed one, with the file's name
  // and status 2, and is not created from the demo.
  const Outcome missing = Run({"--machine", dir_ + "/none.json", "modules"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "korvanectl: machine file \"" + dir_ + "/none.json\": cannot be read: No such file or directory\n");

  // WINSIM_MACHINE is read the same way.
  const Outcome named = Run({"modules"}, {{"WINSIM_MACHINE", machine}});
  EXPECT_EQ(named.status, 2);
  EXPECT_NE(named.err.find("/adapters/0/links/0/1"), std::string::npos) << named.err;
}

// ---- Output forms --------------------------------------------------------------------

TEST_F(ToolTest, EveryCommandAnswersInJson) {
  const std::string machine = Machine();
  // Puts --json before the command, while the calls below put it last; both places have to work.
  const Json set = Json::parse(Run({"--json", "--machine", machine, "set", kFirmwarePath, "12", "--hex", "0102"}).out);
  // Compares the whole object, so an added or dropped key fails too. The parameter id is a string,
  // since for an APO it would be a property key, while the size is a number.
  EXPECT_EQ(set, (Json{{"ok", true},
                       {"command", "set"},
                       {"path", kFirmwarePath},
                       {"parameterId", "12"},
                       {"size", 2},
                       {"hex", "0102"},
                       {"schema", 1}}));
  const Json get = Json::parse(Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "2", "--json"}).out);
  EXPECT_EQ(get["hex"], "0102");
  EXPECT_EQ(get["size"], 2);
  const Json disable = Json::parse(Run({"--machine", machine, "disable", kFirmwarePath, "--json"}).out);
  EXPECT_EQ(disable["status"], 0);
  const Json status = Json::parse(Run({"--machine", machine, "status", kFirmwarePath, "--json"}).out);
  // Read by a new process, so the 0 comes from the machine file that "disable" saved.
  EXPECT_EQ(status["status"], 0);
  EXPECT_EQ(status["enabled"], false);
  const Json log = Json::parse(Run({"--machine", machine, "log", "--json"}).out);
  ASSERT_TRUE(log["log"].is_array());
  // Log entries keep the order in which the library made them: the first is the start of Init and,
  // below, the last is its end.
  EXPECT_EQ(log["log"].front(), (Json{{"level", 0}, {"message", "Korvane DLL: Init() starting..."}}));
  EXPECT_EQ(log["log"].back()["message"], "Korvane DLL: Init() completed successfully.");
}

TEST_F(ToolTest, LogPrintsTheWholeLogOfInit) {
  const Outcome log = Run({"--machine", Machine(), "log"});
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out.rfind("Korvane DLL: Init() starting...\nKorvane DLL: CoInitializeEx() starting...\n", 0), 0u);
  EXPECT_NE(log.out.find("=======================================\nDiscovered audio modules: \n"), std::string::npos);
  EXPECT_NE(log.out.find("Discovered FW audio module(s) count: 7\n"), std::string::npos);
  const std::string last = "Korvane DLL: Init() completed successfully.\n";
  // Takes as many characters from the end as the expected line has, so nothing may follow the
  // completion message.
  EXPECT_EQ(log.out.substr(log.out.size() - last.size()), last);
}

TEST_F(ToolTest, VerboseShowsTheLibrarysLogOnStderrWithErrorsMarked) {
  const Outcome outcome =
      Run({"--machine", Machine(), "-v", "status", "d/e/Modules/{00000000-0000-0000-0000-000000000001}"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // With -v the log of Init comes first on standard error, ahead of the log of the command itself;
  // standard output stays free for results.
  EXPECT_EQ(outcome.err.rfind("Korvane DLL: Init() starting...\n", 0), 0u);
  // The call message's "\r\n" shows as a plain line break.
  EXPECT_NE(outcome.err.find("Korvane DLL: GetModuleStatus() called\nmodulePath=d/e/Modules/"), std::string::npos);
  // Lines the library logged as errors get "error: " in front, which sets them apart from the
  // ordinary log lines around them.
  EXPECT_NE(outcome.err.find("\nerror: Invalid module path: too little elements\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("Could not find a matching audio module for path: d/e/Modules/"), std::string::npos);
}

// The status reads of the listing log a line for every record before each
// match: shown with -v, not made without it, and the listing is the same.
TEST_F(ToolTest, ModulesListsTheSameWithAndWithoutTheLogOfItsStatusReads) {
  const std::string machine = Machine();
  // Runs the comparison for the text form and for the JSON form; the empty vector stands for no
  // extra argument.
  for (const std::vector<std::string>& format : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> quiet = {"--machine", machine, "modules"};
    quiet.insert(quiet.end(), format.begin(), format.end());
    std::vector<std::string> verbose = quiet;
    // The option goes to the very front, before --machine, as a global option.
    verbose.insert(verbose.begin(), "-v");
    const Outcome plain = Run(quiet);
    const Outcome shown = Run(verbose);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(plain.out, shown.out);
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(shown.err.find("Korvane DLL: GetModuleStatus() called\n"), std::string::npos);
    // Looking up a module walks the records in turn, so a listing that reads many status values
    // logs misses as well as matches. Seeing both shows that the reads ran with their log on.
    EXPECT_NE(shown.err.find("\nNO MATCH\n"), std::string::npos);
    EXPECT_NE(shown.err.find("\nMATCHING MODULE FOUND\n"), std::string::npos);
  }
}

// ---- The built-in demo machine --------------------------------------------------------

TEST_F(ToolTest, TheDemoMachineIsKeptInTheStateDirectoryBetweenRuns) {
  // Without --machine the tool works on its own copy below the state directory, which the fixture
  // keeps apart from the user's real one through state_.
  const std::string kept = state_ + "/korvanectl/demo-laptop.json";
  const Outcome first = Run({"set", kFirmwarePath, "12", "--hex", "cafe"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "korvanectl: no --machine given, so this runs on the built-in demo laptop, copied to " + kept +
                           "; what you change is kept there between runs (delete the file to start over)\n");
  // The copy exists by now, so the notice about it is not repeated and standard error is empty.
  // The block read is the one the first process wrote.
  const Outcome second = Run({"get", kFirmwarePath, "12", "--size", "2", "--json"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Json::parse(second.out)["hex"], "cafe");
  EXPECT_EQ(Json::parse(ReadFile(kept))["adapters"][0]["ppPins"][0]["modules"][0]["parameters"]["12"], "cafe");
}

TEST_F(ToolTest, AReadOnlyMachineKeepsItsFile) {
  const std::string machine = Machine();
  const std::string before = ReadFile(machine);
  // The variable lets commands run as usual but keeps their changes out of the file: both writes
  // below succeed with status 0.
  const std::map<std::string, std::string> readOnly = {{"WINSIM_MACHINE_READONLY", "1"}};
  EXPECT_EQ(Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", "cafe"}, readOnly).status, 0);
  EXPECT_EQ(Run({"--machine", machine, "disable", kFirmwarePath}, readOnly).status, 0);
  EXPECT_EQ(ReadFile(machine), before);
  // Run without the variable. The module is still enabled, so the "disable" above ended with its
  // process.
  EXPECT_EQ(Run({"--machine", machine, "status", kFirmwarePath}).out, "enabled\n");
}

TEST_F(ToolTest, EveryCommandTakesTheRowOfAModuleForItsPath) {
  const std::string machine = Machine();
  // "@2" stands for row #2 of the listing. The result gives both the path it was turned into and
  // the row, so a script can see which module it reached.
  const Outcome set = Run({"--machine", machine, "set", "@2", "12", "--hex", "0a0b", "--json"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Json::parse(set.out)["path"], kFirmwarePath);
  EXPECT_EQ(Json::parse(set.out)["row"], 2);
  // The same read by path and by row must print the same, which ties the two ways of naming a
  // module to one block.
  EXPECT_EQ(Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "2"}).out,
            Run({"--machine", machine, "get", "@2", "12", "--size", "2"}).out);
  EXPECT_EQ(Run({"--machine", machine, "disable", "@2"}).out, "module disabled\n");
  EXPECT_EQ(Run({"--machine", machine, "status", kFirmwarePath}).out, "disabled\n");
  EXPECT_EQ(Run({"--machine", machine, "enable", "@2"}).out, "module enabled\n");
  EXPECT_EQ(Run({"--machine", machine, "status", "@2"}).out, "enabled\n");
  // An APO's row too, with its property-key parameter.
  EXPECT_EQ(Run({"--machine", machine, "set", "@9", kApoParameter, "--hex", "ff"}).status, 0);
  // Row #9 was written by number; reading it back through kApoPath confirms which module that row
  // is.
  const Outcome apo = Run({"--machine", machine, "get", kApoPath, kApoParameter, "--size", "1", "--json"});
  EXPECT_EQ(Json::parse(apo.out)["hex"], "ff") << apo.err;
}

TEST_F(ToolTest, ADashIsStandardInputOrOutputAndStatusLinesThenGoToStandardError) {
  const std::string machine = Machine();
  // A zero byte, line feeds, a carriage return and 0xff: bytes that text handling would cut off or
  // convert. Getting exactly these five back shows that both directions are binary.
  const std::string block("\x00\n\r\n\xff", 5);
  const Outcome set = RunWithInput(File("in.bin", block), {"--machine", machine, "set", kFirmwarePath, "12", "--in", "-"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "wrote 5 byte(s) to parameter 12\n");
  const Outcome get = Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "5", "--out", "-"});
  ASSERT_EQ(get.status, 0) << get.err;
  // Standard output holds the block and nothing else. The status line, which "set" prints there,
  // moves to standard error for this command.
  EXPECT_EQ(get.out, block);
  EXPECT_EQ(get.err, "wrote 5 byte(s) to standard output\n");
  // Had "-" been taken as a file name, the tool would have made a file called that.
  EXPECT_FALSE(fs::exists(dir_ + "/-"));
}

TEST_F(ToolTest, AnEmptyBlockIsWrittenOnlyWhenAskedFor) {
  const std::string machine = Machine();
  const std::string before = ReadFile(machine);
  // A blank holds no hex digits, so it counts as an empty block just as "" does, and is refused
  // before the file is touched.
  EXPECT_EQ(Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", " "}).status, 2);
  EXPECT_EQ(ReadFile(machine), before);
  const Outcome set = Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", "", "--allow-empty"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "wrote 0 byte(s) to parameter 12\n");
  // Size 0 matches the stored length, so the read succeeds and says so in words, as there are no
  // bytes to dump.
  EXPECT_EQ(Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "0"}).out, "(0 bytes)\n");
}

TEST_F(ToolTest, HelpListsTheCommandsOrDescribesOne) {
  const Outcome all = Run({"help"});
  EXPECT_EQ(all.status, 0);
  // The command and the option must print the same text, here for the whole tool and in the loop
  // below for single commands.
  EXPECT_EQ(all.out, Run({"--help"}).out);
  EXPECT_NE(all.out.find("help                        Show the commands, or what one command takes"),
            std::string::npos)
      << all.out;
  for (const char* command : {"modules", "get", "set", "enable", "disable", "status", "log", "help"}) {
    const Outcome one = Run({"help", command});
    EXPECT_EQ(one.status, 0) << command;
    EXPECT_EQ(one.out, Run({command, "--help"}).out) << command;
    EXPECT_NE(one.out.find("Usage: korvanectl " + std::string(command) + " "), std::string::npos) << one.out;
  }
  EXPECT_NE(Run({"help", "set"}).out.find("--allow-empty"), std::string::npos);
}

// Bash completion as the shell runs it: the script the tool prints, its
// function called with the words of a command line.
TEST_F(ToolTest, BashCompletesCommandsOptionsFilesAndModules) {
  const std::string machine = Machine();
  const std::string file = File("block.bin", "x");
  // Puts a backslash before '&', '{' and '}', which mean something to the shell. A completed path
  // contains them, so "ven_abcd&dev_1234" is offered as "ven_abcd\&dev_1234".
  const auto escaped = [](const std::string& path) {
    std::string text;
    for (const char c : path) text += std::string(c == '&' || c == '{' || c == '}' ? "\\" : "") + c;
    return text;
  };
  std::vector<std::string> rows;
  // Builds the eleven rows that have a path, in listing order. A row without one could not be used
  // in a command, so it must not be offered.
  for (int row = 0; row < 13; ++row) {
    // #8 has no path (LFX); #12 neither: its path names #10 first.
    if (row != 8 && row != 12) rows.push_back("@" + std::to_string(row));
  }
  struct Case {
    std::vector<std::string> words;  // after the program's name, the last one being completed
    std::vector<std::string> expected;
  };
  // The expected words are compared in order, so "s" must offer set, status, snapshot and serve in
  // that sequence. "@1" leaves out @12, which has no path, and the last case expects nothing where
  // a free parameter id is due.
  const Case cases[] = {
      {{"mod"}, {"modules"}},
      {{"s"}, {"set", "status", "snapshot", "serve"}},
      {{"--json", "st"}, {"status"}},
      {{"get", "--s"}, {"--size"}},
      {{"set", "@2", "12", "--a"}, {"--allow-empty"}},
      {{"help", "di"}, {"disable", "diff"}},
      {{"completion", ""}, {"bash"}},
      {{"set", "@2", "12", "--in", dir_ + "/blo"}, {file}},
      {{"restore", dir_ + "/blo"}, {file}},
      {{"graph", "--format", ""}, {"dot", "svg", "png"}},
      {{"graph", "--format", "p"}, {"png"}},
      {{"--machine", machine, "status", ""}, rows},
      {{"--machine", machine, "get", "@1"}, {"@1", "@10", "@11"}},
      {{"--machine", machine, "enable", kDevice + "/espeakers/Subpaths/M"},
       {escaped(kDevice + "/espeakers/Subpaths/Modules/{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}/MFX"), escaped(kApoPath)}},
      // A word already quoted for the shell is compared unquoted.
      {{"--machine", machine, "get", escaped(kDevice + "/espeakers/Subpaths/Modules/{a")}, {escaped(kApoPath)}},
      {{"--machine", machine, "get", "@2", ""}, {}},
  };
  // Stands in for an interactive shell. With bash -c, $0 is the first word after the script, the
  // tool's path, and "$@" holds the typed words. COMP_WORDS starts with the program, so $# is the
  // index of the last word, the one being completed. Exit status 9 marks a completion script that
  // could not be loaded.
  const std::string script =
      "source <(\"$0\" completion bash) || exit 9\n"
      "COMP_WORDS=(\"$0\" \"$@\"); COMP_CWORD=$#\n"
      "_korvanectl\n"
      "for word in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$word\"; done\n";
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/bash", "-c", script, KORVANECTL_PATH};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    // Starts bash directly with the fixture's environment and no input, as Run() would start the
    // tool itself.
    const Outcome outcome = Spawn(argv, "/dev/null", Environment());
    std::vector<std::string> offered;
    std::istringstream lines(outcome.out);
    // The script prints one suggestion a line, so reading by line gives back the list; no output
    // at all gives an empty list.
    for (std::string line; std::getline(lines, line);) offered.push_back(line);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(offered, c.expected) << c.words.back();
  }
}

TEST_F(ToolTest, HelpAndVersion) {
  const Outcome help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searches for a few words and does not compare the whole text, so wording may change as long as
  // commands, options and the section on exit statuses are there.
  for (const char* word : {"modules", "get", "set", "enable", "disable", "status", "log", "snapshot", "restore",
                           "graph", "--machine", "--json", "--verbose", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Outcome version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // KORVANECTL_VERSION is a string literal from the build and joins its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "korvanectl " KORVANECTL_VERSION "\n");
}

// ---- Machine files: one writer at a time, no change lost or kept unsaved ---------------

TEST_F(ToolTest, ProcessesChangingOneMachineFileAtOnceKeepEveryChange) {
  const std::string machine = Machine();
  const std::string apoEffect = kDevice + "/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX";
  // Holds the processes that run side by side. They are all started before the first is waited
  // for; finishing each one at once would leave nothing to compete.
  std::vector<Started> running;
  for (int i = 0; i < 6; ++i) {
    // Each process writes its own id, 100 to 105, with its own value, c0de00 to c0de05. A process
    // that saved over another's change with an older state would leave an id out. The last
    // argument differs for every process started here.
    running.push_back(Start({"--machine", machine, "set", kFirmwarePath, std::to_string(100 + i), "--hex",
                             "c0de0" + std::to_string(i)},
                            {}, std::to_string(i)));
    // Listings in between: they wait their turn and write nothing.
    if (i % 3 == 1) running.push_back(Start({"--machine", machine, "modules"}, {}, "m" + std::to_string(i)));
  }
  // Changes an APO value, which is stored under an endpoint and not under the adapter, so the two
  // kinds of change have to survive in one file.
  running.push_back(Start({"--machine", machine, "disable", apoEffect}, {}, "apo"));
  for (const Started& started : running) {
    const Outcome outcome = Finish(started);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  // Read after the last process has ended, so that the file has its final content.
  const Json file = Json::parse(ReadFile(machine));
  const Json& parameters = file["adapters"][0]["ppPins"][0]["modules"][0]["parameters"];
  for (int i = 0; i < 6; ++i) EXPECT_EQ(parameters[std::to_string(100 + i)], "c0de0" + std::to_string(i)) << i;
  EXPECT_EQ(Speakers(file)["fxProperties"]["{a1b2c3d4-0000-4000-8000-000000000003},7"], (Json{{"dword", 0}}));
}

// An APO value that cannot be read keeps the library's text, and the tool
// adds why as a detail: no policy-configuration object, no such value, or a
// value of another type than the operation reads.
TEST_F(ToolTest, AnApoValueThatCannotBeReadSaysWhyAsADetail) {
  const std::string mfx = "{a1b2c3d4-0000-4000-8000-000000000002}";
  const std::string efx = "{a1b2c3d4-0000-4000-8000-000000000003}";
  // One row for each way the read can fail. The machine names the sample to copy, and each
  // expected text has the library's message first and the tool's detail after it.
  const struct {
    const char* name;
    std::string machine;
    // Empty for most rows. The last row needs it to store a block where a status number belongs.
    std::vector<std::string> before;  // a command run first
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"no policy-configuration object", "no-policy-config", {}, {"status", "@1"},
       "Call to GetApoPropertyDword() failed\n  detail: this machine has no policy-configuration object (its class is "
       "not registered), through which APO values are read\n"},
      {"no such status value", "demo-laptop", {}, {"status", "@9"},
       "Call to GetApoPropertyDword() failed\n  detail: the endpoint's FX properties hold no value " + mfx + ",6\n"},
      {"no such block", "demo-laptop", {}, {"get", "@9", mfx + ",9", "--size", "4"},
       "Call to GetApoPropertyBinaryBlob() failed\n  detail: the endpoint's FX properties hold no value " + mfx +
           ",9\n"},
      {"a number read as a block", "demo-laptop", {}, {"get", "@10", efx + ",7", "--size", "4"},
       "Call to GetApoPropertyBinaryBlob() failed\n  detail: the value " + efx +
           ",7 is a number (VT_UI4), not a block (VT_BLOB)\n"},
      {"a block read as a status", "demo-laptop", {"set", "@9", mfx + ",6", "--hex", "0102"}, {"status", "@9"},
       "Call to GetApoPropertyDword() failed\n  detail: the value " + mfx +
           ",6 is a block (VT_BLOB), not a number (VT_UI4)\n"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failure messages from this pass of the loop, which the compared texts
    // alone would not show.
    SCOPED_TRACE(c.name);
    // A new copy for each row, so a value written by one row's preparation does not reach the
    // next.
    const std::string machine = Machine(c.machine);
    if (!c.before.empty()) {
      std::vector<std::string> args = {"--machine", machine};
      args.insert(args.end(), c.before.begin(), c.before.end());
      ASSERT_EQ(Run(args).status, 0);
    }
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_F(ToolTest, AWriterThatCannotGetTheMachineFileExits2AndReadersDoNotWait) {
  const std::string machine = Machine();
  const std::string before = ReadFile(machine);
  // Another writer holds the file.
  const int held = ::open(machine.c_str(), O_RDONLY | O_CLOEXEC);
  // Takes the lock through the test's own descriptor, which keeps it until the close below. The
  // lock is advisory: it holds off processes that ask for it, while ReadFile can still read. If
  // the open had failed, flock would return -1 and the test would stop here.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A wait of 0.2 seconds keeps the test short. The writer gives up after it with status 2, and
  // the message repeats the time as it was given.
  const Outcome waited =
      Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", "cafe"}, {{"WINSIM_MACHINE_LOCK_WAIT", "0.2"}});
  EXPECT_EQ(waited.status, 2);
  EXPECT_EQ(waited.err, "korvanectl: machine file \"" + machine +
                            "\": another process is changing it and holds it for writing; gave up waiting after 0.2 "
                            "seconds (WINSIM_MACHINE_LOCK_WAIT sets how long to wait, WINSIM_MACHINE_READONLY=1 reads "
                            "it without waiting)\n");
  // Runs while the lock is still held, so success shows that the read-only mode does not wait for
  // a writer.
  const Outcome read = Run({"--machine", machine, "modules"}, {{"WINSIM_MACHINE_READONLY", "1"}});
  EXPECT_EQ(read.status, 0) << read.err;
  // Commands that only read take no lock either.
  const std::vector<std::vector<std::string>> reading = {
      {"modules"}, {"log"}, {"status", kFirmwarePath}, {"get", kFirmwarePath, "12", "--size", "16"}};
  for (const std::vector<std::string>& command : reading) {
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), command.begin(), command.end());
    // The short wait is set here too, so a command that did ask for the lock would fail with
    // status 2 instead of holding up the test.
    const Outcome outcome = Run(args, {{"WINSIM_MACHINE_LOCK_WAIT", "0.2"}});
    EXPECT_EQ(outcome.status, 0) << command.front() << ": " << outcome.err;
  }
  ::close(held);
  // The writer that gave up and the four readers must all have left the bytes alone.
  EXPECT_EQ(ReadFile(machine), before);
}

// No copy of the demo exists yet, so four processes meet while the file is being made. One that
// put a fresh copy over a file already changed would lose a block.
TEST_F(ToolTest, FirstRunsAtOnceOnTheBuiltInDemoKeepEveryChange) {
  std::vector<Started> running;
  for (int i = 0; i < 4; ++i) {
    const std::string id = std::to_string(100 + i);
    // Ids 100 to 103 get the values f000 to f003, one id for each process, so a lost change can be
    // traced to its writer.
    running.push_back(Start({"set", kFirmwarePath, id, "--hex", "f00" + std::to_string(i)}, {}, std::to_string(i)));
  }
  for (const Started& started : running) {
    const Outcome outcome = Finish(started);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  const Json file = Json::parse(ReadFile(state_ + "/korvanectl/demo-laptop.json"));
  const Json& parameters = file["adapters"][0]["ppPins"][0]["modules"][0]["parameters"];
  for (int i = 0; i < 4; ++i) EXPECT_EQ(parameters[std::to_string(100 + i)], "f00" + std::to_string(i)) << i;
  // Nothing but the copy is left in the state directory.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state_ + "/korvanectl")) names.push_back(entry.path().filename());
  // The comparison is with the full list of names, so a lock file or a temporary file beside the
  // copy would fail it.
  EXPECT_EQ(names, std::vector<std::string>{"demo-laptop.json"});
}

// An operation whose save fails, and a second command that must show the state from before it.
struct FailedSaveCase {
  const char* name;
  std::vector<std::string> args;  // after --machine FILE
  std::string libraryError;       // the library's failure text for the operation
  std::vector<std::string> check;  // a command whose outcome shows the old state
  // Not 0 in every row: the APO block did not exist before the failed write, so reading it has to
  // fail with 1 and print nothing.
  int checkStatus;
  std::string checkOut;
  friend std::ostream& operator<<(std::ostream& out, const FailedSaveCase& c) { return out << c.name; }
};

class ToolFailedSave : public ToolTest, public ::testing::WithParamInterface<FailedSaveCase> {};

// Shows that a change which cannot be saved is reported by the library call that made it, and that
// neither the old file nor the state a later process reads has changed.
TEST_P(ToolFailedSave, ExitsWith1SayingWhatFailedAndKeepsTheOldFileWhole) {
  const FailedSaveCase& c = GetParam();
  const std::string machine = Machine();
  const std::string before = ReadFile(machine);
  std::vector<std::string> args = {"--machine", machine};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Declared outside the inner block because the limit must apply while the process starts and be
  // gone before the test goes on to run its check command.
  Started started;
  {
    // No file may grow past 1 KB: the new machine file cannot be written.
    const FileSizeLimit full(1024);
    started = Start(args);
  }
  const Outcome outcome = Finish(started);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  // The temporary file's name ends in characters that differ from run to run, so the message is
  // checked in two pieces: its start up to that point, and the rest from the colon after the name.
  const std::string said = "winsim: cannot save machine file \"" + machine + "\": cannot write " + dir_ +
                           "/.demo-laptop.json.winsim-";
  EXPECT_EQ(outcome.err.rfind(said, 0), 0u) << outcome.err;
  // The second line is the library's own text for the failed call, which shows that the error went
  // through the library and was not only noted by the simulation.
  EXPECT_NE(outcome.err.find(": File too large; the change is undone and the call that made it fails with "
                             "0x800700DF\n" +
                             c.libraryError + "\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadFile(machine), before);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".demo-laptop.json.winsim-"), std::string::npos);
  }
  std::vector<std::string> check = {"--machine", machine};
  check.insert(check.end(), c.check.begin(), c.check.end());
  // A new process, without the limit, reads what the file holds; it has to find the old value.
  const Outcome checked = Run(check);
  EXPECT_EQ(checked.status, c.checkStatus) << checked.err;
  EXPECT_EQ(checked.out, c.checkOut);
}

// Covers the four kinds of write: block and status, each for a firmware module and for an APO.
// Those of the firmware quote the error code in the library's text, those of the APO do not.
const FailedSaveCase kFailedSaves[] = {
    {"FirmwareBlock",
     {"set", kFirmwarePath, "12", "--hex", "cafe"},
     "Call to SetModuleParameter() failed! Result: 0x800700df",
     {"get", kFirmwarePath, "12", "--size", "16"},
     0,
     "00000000  00 11 22 33 44 55 66 77  88 99 aa bb cc dd ee ff  |..\"3DUfw........|\n"},
    {"FirmwareStatus",
     {"disable", kFirmwarePath},
     "Call to SetModuleEnablementStatus() failed. Error status: 0x800700df",
     {"status", kFirmwarePath},
     0,
     "enabled\n"},
    // The block was never there, and is not now.
    {"ApoBlock",
     {"set", kApoPath, kApoParameter, "--hex", "cafe"},
     "Call to SetApoPropertyBinaryBlob() failed",
     {"get", kApoPath, kApoParameter, "--size", "2"},
     1,
     ""},
    {"ApoStatus",
     {"disable", kDevice + "/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX"},
     "Call to SetApoPropertyDword() failed",
     {"status", kDevice + "/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX"},
     0,
     "enabled\n"},
};

// Test names come from the table's names, so these too must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Operations, ToolFailedSave, ::testing::ValuesIn(kFailedSaves),
                         [](const ::testing::TestParamInfo<FailedSaveCase>& info) { return std::string(info.param.name); });

TEST_F(ToolTest, CommandsThatOnlyReadLeaveTheMachineFileByteForByte) {
  // Goes through the folder of samples, so a sample added later is tested without a change here.
  // The file name without its extension is the name Machine() takes.
  for (const auto& entry : fs::directory_iterator(WINSIM_MACHINES_DIR)) {
    const std::string name = entry.path().stem().string();
    const std::string machine = Machine(name);
    const std::string sample = ReadFile(entry.path().string());
    for (const char* command : {"modules", "log", "graph"}) {
      EXPECT_EQ(Run({"--machine", machine, command}).status, 0) << name << " " << command;
      // Compared after each command, so a failure names the one that wrote. Discovery has set the
      // selectors in memory by then, and that must not reach the file.
      EXPECT_EQ(ReadFile(machine), sample) << name << " " << command;
    }
  }
  const std::string machine = Machine();
  const std::string sample = ReadFile(machine);
  EXPECT_EQ(Run({"--machine", machine, "status", kFirmwarePath}).status, 0);
  EXPECT_EQ(Run({"--machine", machine, "get", kFirmwarePath, "12", "--size", "16"}).status, 0);
  EXPECT_EQ(ReadFile(machine), sample);
  // The README's first command, on the built-in demo.
  EXPECT_EQ(Run({"modules"}).status, 0);
  // The first run makes the copy and the second finds it. After both, the kept file must still
  // equal the sample byte for byte.
  EXPECT_EQ(Run({"modules"}).status, 0);
  EXPECT_EQ(ReadFile(state_ + "/korvanectl/demo-laptop.json"), sample);
}

// A write of what the machine holds already saves nothing: the file keeps its
// bytes and its time (set in the past, so that a rewrite within the same
// clock tick shows too).
TEST_F(ToolTest, WritesThatChangeNothingLeaveTheFileAndItsTimeAlone) {
  // The path is fixed here because the restore entry needs it, but the file is written anew in
  // each pass of the loop, before it is used.
  const std::string snapshot = dir_ + "/as-it-is.json";
  const std::vector<std::vector<std::string>> writes = {
      {"set", kFirmwarePath, "12", "--hex", "00112233445566778899aabbccddeeff"},
      {"enable", kFirmwarePath},
      // An APO's status value, which the policy-configuration object writes.
      {"enable", kDevice + "/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX"},
      {"restore", snapshot},
  };
  for (const std::vector<std::string>& write : writes) {
    const std::string machine = Machine();
    // A first change puts the selector settings discovery makes into the file.
    ASSERT_EQ(Run({"--machine", machine, "disable", kFirmwarePath}).status, 0);
    // Turns the module on again, so that the "enable" entry finds the state it asks for. What
    // stays behind from the pair is a file that already holds the selector settings; without it,
    // the tested write could save those.
    ASSERT_EQ(Run({"--machine", machine, "enable", kFirmwarePath}).status, 0);
    // Taken after the two changes, so that restoring it asks for exactly what the machine holds.
    ASSERT_EQ(Run({"--machine", machine, "snapshot", "--out", snapshot}).status, 0);
    // utimensat takes the access time first and the modification time second; index 1 is therefore
    // the one compared with st_mtim below.
    const timespec past[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, machine.c_str(), past, 0), 0);
    // Read after the preparation and before the tested write, so the selector settings are part of
    // the bytes that must stay.
    const std::string before = ReadFile(machine);
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), write.begin(), write.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << write[0] << ": " << outcome.err;
    EXPECT_EQ(ReadFile(machine), before) << write[0];
    struct stat info {};
    ASSERT_EQ(::stat(machine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, past[1].tv_sec) << write[0];
    // The nanoseconds are compared as well as the seconds, so the time must be untouched and not
    // merely close.
    EXPECT_EQ(info.st_mtim.tv_nsec, past[1].tv_nsec) << write[0];
  }
}

TEST_F(ToolTest, AWriterRemovesTheTemporaryFilesOfAnInterruptedWriteBack) {
  const std::string machine = Machine();
  // Named as the tool names its temporary files, the machine file's name between a dot and
  // ".winsim-" with a random ending, and holding half a JSON text as an interrupted write would
  // leave.
  const std::string left = File(".demo-laptop.json.winsim-Ab12Cd", "{\"half");
  // Begins with the same dot and file name but lacks the ".winsim-" part, so it belongs to someone
  // else and must survive the clean-up.
  const std::string theirs = File(".demo-laptop.json.backup", "{}");
  // Any command that writes would do: the old temporary file goes when a writer works on the same
  // machine file, and its broken content does not disturb the write.
  EXPECT_EQ(Run({"--machine", machine, "set", kFirmwarePath, "12", "--hex", "cafe"}).status, 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace
