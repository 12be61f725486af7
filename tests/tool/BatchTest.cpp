// korvanectl batch: commands one a line on one machine, with one Init and one
// save at the end; a result a line, stopping at the first failure unless told
// to go on, and input that is refused whole before anything runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FileSizeLimit.h"
#include "ToolTest.h"

namespace {

using tooltest::Outcome;
using tooltest::ReadFile;
using Json = nlohmann::json;

// The demo laptop's speakers: #2 an SFX on, with block 12 of 16 bytes; #3 an
// MFX off, with block 3.
const std::string kSfx =
    "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX";

// Each test runs the tool on the machine file named by machine_. What a batch did is then checked
// by separate runs, or by reading the file, so a change counts only if it reached the file.
class BatchTest : public tooltest::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    machine_ = Machine();
  }

  // The options follow the script's name on the command line. The script is always script.txt in
  // the test's folder, which is the path the expected error messages spell out.
  Outcome Batch(const std::string& script, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--machine", machine_, "batch", File("script.txt", script)};
    args.insert(args.end(), options.begin(), options.end());
    return Run(args);
  }

  // What a command run on its own prints now.
  std::string Alone(const std::vector<std::string>& command) {
    // This is a fresh run on the same file, so after a batch it shows what the batch saved. A
    // failed status is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    std::vector<std::string> args = {"--machine", machine_};
    args.insert(args.end(), command.begin(), command.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return outcome.out;
  }

  std::string machine_;
};

// Json::parse throws on a line that is not JSON, so stray text or a blank line in the output fails
// the calling test.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST_F(BatchTest, EachLineRunsAsOnItsOwnAndTheChangesAreKept) {
  // The script mixes in a comment line, a blank line, both kinds of quotes, a trailing comment and
  // a CRLF ending. The set replaces a block of 16 bytes with 2, so the get with --size 2 can
  // succeed only if it sees the change made one line earlier.
  const Outcome outcome = Batch(
      "# speakers\n"
      "\n"
      "status @2\n"
      "set '" + kSfx + "' 12 --hex \"aa bb\"   # the path quoted, as a shell would take it\n"
      "get @2 12 --size 2\r\n"
      "disable @2\n"
      "status @2\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // Alone runs after the batch has ended, so its get reads the saved file. Equal text shows both
  // that the batch printed what a single command prints and that the two new bytes were kept.
  EXPECT_EQ(outcome.out, "enabled\nwrote 2 byte(s) to parameter 12\n" +
                             Alone({"get", "@2", "12", "--size", "2"}) + "module disabled\ndisabled\n");
  EXPECT_EQ(Alone({"status", "@2"}), "disabled\n");
}

TEST_F(BatchTest, OneInitServesEveryLine) {
  const Outcome outcome = Batch("status @2\nstatus @3\ndisable @2\n", {"-v"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Counts the places where the text occurs in the log that -v sends to standard error. Each
  // search starts one character past the last match.
  const auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = outcome.err.find(part); at != std::string::npos; at = outcome.err.find(part, at + 1)) ++n;
    return n;
  };
  // Three commands share one Init, while the calls per module still follow the lines: two for the
  // two status lines and one for the disable.
  EXPECT_EQ(count("Korvane DLL: Init() starting..."), 1u) << outcome.err;
  EXPECT_EQ(count("Korvane DLL: GetModuleStatus() called"), 2u);
  EXPECT_EQ(count("Korvane DLL: SetModuleStatus() called"), 1u) << outcome.err;
}

TEST_F(BatchTest, JsonGivesOneObjectALineWithItsNumber) {
  // The get asks for 3 bytes of a 16-byte block and fails, so --keep-going is needed for the
  // enable after it to run.
  const Outcome outcome = Batch("status @2\n# not a command\nset @3 3 --hex 01\nget @2 12 --size 3\nenable @3\n",
                                {"--json", "--keep-going"});
  EXPECT_EQ(outcome.status, 1);
  const std::vector<Json> lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 4u) << outcome.out;
  const int numbers[] = {1, 3, 4, 5};
  const bool ok[] = {true, true, false, true};
  const char* commands[] = {"status", "set", "get", "enable"};
  std::istringstream raw(outcome.out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string text;
    std::getline(raw, text);
    // The raw text is checked because a parsed nlohmann::json object sorts its keys and no longer
    // shows that "line" came first.
    EXPECT_EQ(text.rfind("{\"line\":" + std::to_string(numbers[i]) + ",", 0), 0u) << text;
    EXPECT_EQ(lines[i]["line"], numbers[i]);
    EXPECT_EQ(lines[i]["ok"], ok[i]);
    EXPECT_EQ(lines[i]["command"], commands[i]);
  }
  EXPECT_EQ(lines[0]["status"], 1);
  EXPECT_EQ(lines[0]["row"], 2);
  EXPECT_EQ(lines[2]["error"], "Parameter size mismatch. Expected: 3. Was: 16.");
  EXPECT_EQ(lines[2]["exitStatus"], 1);
}

// One way to run the same four-line script, with everything it should print and leave behind.
struct StopCase {
  const char* name;
  std::vector<std::string> options;
  int status;
  std::string out;
  std::vector<std::pair<int, std::string>> failures;  // line, what is said of it
  std::string summary;
  std::string mfxAfter;  // the MFX's status after the batch
};

class BatchStops : public BatchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BatchStops, AtTheFirstFailureUnlessToldToGoOn) {
  const StopCase& c = GetParam();
  const Outcome outcome = Batch("disable @2\nstatus @99\nset @2 12 --hex zz\nenable @3\n", c.options);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, c.out);
  std::string err;
  for (const auto& [line, said] : c.failures) {
    err += "korvanectl: line " + std::to_string(line) + " of '" + dir_ + "/script.txt': " + said + "\n";
  }
  // The whole of standard error is compared: one message for each failed line, in script order,
  // then the summary. Any further output fails the test.
  EXPECT_EQ(outcome.err, err + "korvanectl: " + c.summary + "\n");
  // What ran before the failure is kept.
  EXPECT_EQ(Alone({"status", "@2"}), "disabled\n");
  EXPECT_EQ(Alone({"status", "@3"}), c.mfxAfter);
}

const StopCase kStops[] = {
    {"Stops",
     {},
     2,
     "module disabled\n",
     {{2, "@99: there is no module #99; 'korvanectl modules' lists #0 to #12"}},
     "1 of 2 line(s) run failed; stopped at the first, so 2 line(s) did not run (--keep-going runs them)",
     "disabled\n"},
    {"KeepsGoing",
     {"--keep-going"},
     2,
     "module disabled\nmodule enabled\n",
     {{2, "@99: there is no module #99; 'korvanectl modules' lists #0 to #12"},
      {3, "--hex 'zz' is not a block of bytes: 'z' at position 1 is not a hex digit"}},
     "2 of 4 line(s) run failed",
     "enabled\n"},
};

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ways, BatchStops, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(BatchTest, ASaveThatFailsFailsEveryChangeAndKeepsTheFile) {
  const std::string before = ReadFile(machine_);
  // Start and Finish are separate calls so that the limit covers the start of the run but is gone
  // before its results are collected. The script is written under the limit too, and is short
  // enough to fit.
  Started started;
  {
    // The machine file cannot grow past 1 KB: the one save at the end fails.
    const FileSizeLimit full(1024);
    started = Start({"--machine", machine_, "--json", "batch", File("script.txt", "disable @2\nstatus @2\nenable @3\n")});
  }
  const Outcome outcome = Finish(started);
  EXPECT_EQ(outcome.status, 1);
  const std::vector<Json> lines = JsonLines(outcome.out);
  ASSERT_EQ(lines.size(), 3u) << outcome.out;
  const std::string why =
      "the machine file could not be saved (0x800700DF), so the machine kept none of this run's changes";
  // Indexes 0 and 2 are the disable and the enable. Both are reported as failed although each ran,
  // since their outcome depends on the save that follows the last line.
  for (const std::size_t changed : {0u, 2u}) {
    EXPECT_EQ(lines[changed]["ok"], false);
    EXPECT_EQ(lines[changed]["exitStatus"], 1);
    EXPECT_EQ(lines[changed]["error"], why);
  }
  // A read is what it was: the machine held the change while the batch ran.
  EXPECT_EQ(lines[1]["ok"], true);
  EXPECT_EQ(lines[1]["status"], 0);
  std::size_t notices = 0;
  // Two changes but a single notice: the save is tried once for the whole batch, not once for each
  // change.
  for (std::size_t at = outcome.err.find("winsim: cannot save"); at != std::string::npos;
       at = outcome.err.find("winsim: cannot save", at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 1u) << outcome.err;
  EXPECT_NE(outcome.err.find("korvanectl: 2 of 3 line(s) run failed\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadFile(machine_), before);
}

TEST_F(BatchTest, ASaveThatFailsPrintsEachChangeAsAFailedLineInText) {
  const std::string before = ReadFile(machine_);
  Started started;
  {
    const FileSizeLimit full(1024);
    started = Start({"--machine", machine_, "batch", File("script.txt", "disable @2\nstatus @2\nenable @3\n")});
  }
  const Outcome outcome = Finish(started);
  EXPECT_EQ(outcome.status, 1);
  // Only the read prints on standard output; the changes failed, and say so
  // where every failed line does.
  EXPECT_EQ(outcome.out, "disabled\n");
  const std::string why =
      ": the machine file could not be saved (0x800700DF), so the machine kept none of this run's changes\n";
  const std::string script = "'" + dir_ + "/script.txt'";
  EXPECT_NE(outcome.err.find("none of the 2 held change(s) reached the file, which is as it was before them "
                             "(0x800700DF)\nkorvanectl: line 1 of " + script + why + "korvanectl: line 3 of " +
                             script + why + "korvanectl: 2 of 3 line(s) run failed\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadFile(machine_), before);
}

TEST_F(BatchTest, InputThatCannotRunIsRefusedWholeBeforeTheMachineIsTouched) {
  const std::string before = ReadFile(machine_);
  const struct {
    std::string script;
    std::string said;  // after "korvanectl: "
  } cases[] = {
      {"disable @2\nset 'open\n", "line 2 of 'SCRIPT': the quote (') at column 5 is not closed"},
      {"disable @2\nstatus @2 \\\n", "line 2 of 'SCRIPT': it ends in a backslash"},
      {"disable @2\nstats @2\n", "line 2 of 'SCRIPT': unknown command 'stats'; did you mean 'status'?"},
      {"disable @2\nrestore x.json\n", "line 2 of 'SCRIPT': 'restore' does not run in a batch, whose lines run "
                                       "modules, get, set, enable, disable and status; run it on its own"},
      {"disable @2\nbatch\n", "line 2 of 'SCRIPT': 'batch' does not run in a batch"},
      {"disable @2\nset @2 12 --hex 00 --in f\n", "line 2 of 'SCRIPT': --hex excludes --in"},
      {"disable @2\nstatus\n", "line 2 of 'SCRIPT': path is required"},
      {"disable @2\nget @2 12 --sise 4\n", "line 2 of 'SCRIPT': unknown option '--sise'; did you mean '--size'?"},
      {"disable @2\nstatus --help\n", "line 2 of 'SCRIPT': --help does not run in a batch"},
      {std::string("disable @2\nstatus @\0 2\n", 23), "line 2 of 'SCRIPT' holds a NUL character"},
      {"disable @2\nstatus @2 # " + std::string(1 << 20, 'x') + "\n",
       "line 2 of 'SCRIPT' is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Batch(c.script);
    EXPECT_EQ(outcome.status, 2) << c.said;
    EXPECT_EQ(outcome.out, "");
    std::string said = "korvanectl: " + c.said;
    // Puts the script's real path in place of the 6 letters of SCRIPT. Each case must contain that
    // word, or replace would throw.
    said.replace(said.find("SCRIPT"), 6, dir_ + "/script.txt");
    // Only the start of standard error is compared, so more text may follow the message.
    EXPECT_EQ(outcome.err.rfind(said, 0), 0u) << outcome.err;
    EXPECT_EQ(ReadFile(machine_), before);
  }
  std::string many;
  // The loop includes 100000 and so writes 100001 lines, one more than a batch may hold.
  for (int i = 0; i <= 100000; ++i) many += "status @2\n";
  const Outcome tooMany = Batch(many);
  EXPECT_EQ(tooMany.status, 2);
  EXPECT_EQ(tooMany.err.rfind("korvanectl: line 100001 of '" + dir_ + "/script.txt': a batch holds at most 100000 lines"),
            0u)
      << tooMany.err.substr(0, 200);
  // One failure of Init fails the batch at once, as it fails a command.
  const Outcome broken = Run({"--machine", File("broken.json", R"({"registry": [{"key":
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\not-a-guid", "values": {}}]})"),
                              "batch", File("s2.txt", "status @0\n")});
  // The script itself is valid here, so the failure belongs to no line: the status is 1 rather
  // than 2, and no message names a line.
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.find("korvanectl: line"), std::string::npos) << broken.err;
}

TEST_F(BatchTest, OnlyABatchOfChangesTakesTheWritersLock) {
  // The test holds the lock through its own descriptor until the close at the end. O_CLOEXEC keeps
  // that descriptor out of the programs it starts.
  const int held = ::open(machine_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A short wait lets the run that cannot get the lock give up quickly.
  const std::map<std::string, std::string> wait = {{"WINSIM_MACHINE_LOCK_WAIT", "0.2"}};
  const Outcome reads = Run({"--machine", machine_, "batch", File("r.txt", "status @2\nmodules\nget @2 12 --size 16\n")}, wait);
  EXPECT_EQ(reads.status, 0) << reads.err;
  // One change among the lines is enough to need the lock, even though the first line only reads.
  const Outcome writes = Run({"--machine", machine_, "batch", File("w.txt", "status @2\ndisable @2\n")}, wait);
  EXPECT_EQ(writes.status, 2);
  EXPECT_NE(writes.err.find("another process is changing it and holds it for writing"), std::string::npos)
      << writes.err;
  ::close(held);
}

TEST_F(BatchTest, TheCommandsMayComeFromStandardInput) {
  const std::string script = File("in.txt", "status @2\n");
  // Leaving the file name out and giving "-" must behave alike.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--machine", machine_, "batch"},
                                               std::vector<std::string>{"--machine", machine_, "batch", "-"}}) {
    const Outcome outcome = RunWithInput(script, args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "enabled\n");
  }
  // With no file to name, the message says "standard input" where the script's path would stand.
  const Outcome failed = RunWithInput(File("bad.txt", "status @99\n"), {"--machine", machine_, "batch"});
  EXPECT_EQ(failed.err.rfind("korvanectl: line 1 of standard input: @99: there is no module #99", 0), 0u)
      << failed.err;
}

}  // namespace
