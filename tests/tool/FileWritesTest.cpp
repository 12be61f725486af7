// Every command that writes a file, run as a user does: the write reaches the
// file --out leads to and no other, whole, however many runs write at once.
#include <atomic>
#include <thread>

#include "ToolTest.h"

namespace tooltest {
namespace {

// Each command that writes --out, with what it writes there.
struct Writer {
  const char* name;
  std::vector<std::string> args;  // --out FILE follows
};

const std::vector<Writer> kWriters = {
    {"snapshot", {"snapshot", "--parameters", "0-15"}},
    {"graph", {"graph"}},
    {"get", {"get", "@2", "12", "--size", "16"}},
};

// What --out holds: what the command prints, but raw bytes for a block (the
// hex dump's bytes).
std::string Expected(const Writer& writer, const std::string& printed) {
  if (std::string(writer.name) != "get") return printed;
  std::string bytes;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    // "00000000  00 11 22 ...  |text|": the sixteen byte columns after the offset.
    std::istringstream words(line.substr(10, 16 * 3 + 1));
    for (std::string word; words >> word;) bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
  }
  return bytes;
}

// --out a link: the link stays and its target gets the output; links planted
// at the names a temporary file had before (fixed ones) and beside the link
// lead to files that nothing changes.
TEST_F(ToolTest, OutputGoesToTheLinksTargetAndNoOtherFileChanges) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string machine = Machine();
    const std::string before = ReadFile(machine);
    const std::string victim = File("victim", "keep me");
    const std::string real = dir_ + "/real.out";
    const std::string out = dir_ + "/link.out";
    fs::remove(out);
    fs::create_symlink(real, out);
    for (const std::string& planted : {real + ".snapshot-part", out + ".snapshot-part", real + ".tmp", out + ".tmp",
                                       dir_ + "/.real.out.korvanectl-", dir_ + "/.link.out.korvanectl-"}) {
      fs::remove(planted);
      fs::create_symlink(victim, planted);
    }
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), writer.args.begin(), writer.args.end());
    const Outcome printed = Run(args);
    ASSERT_EQ(printed.status, 0) << printed.err;
    args.insert(args.end(), {"--out", out});
    const Outcome written = Run(args);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(ReadFile(real), Expected(writer, printed.out));
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(machine), before);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find(".korvanectl-") == std::string::npos || name.back() == '-') << "left behind: " << name;
    }
  }
}

// A machine file reached through a link: a change is written back to the
// link's target, the link stays, and a link planted beside either leads to a
// file that nothing changes.
TEST_F(ToolTest, AWriteBackThroughALinkReachesItsTargetAndNoOtherFile) {
  const std::string real = Machine();
  const std::string before = ReadFile(real);
  const std::string victim = File("victim", "keep me");
  const std::string link = dir_ + "/machine-link.json";
  fs::create_symlink(real, link);
  fs::create_symlink(victim, dir_ + "/.demo-laptop.json.winsim-");
  fs::create_symlink(victim, dir_ + "/.machine-link.json.winsim-");
  const Outcome disabled = Run({"--machine", link, "disable", "@2"});
  ASSERT_EQ(disabled.status, 0) << disabled.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadFile(real), before);
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(Run({"--machine", real, "status", "@2"}).out, "disabled\n");
}

// Snapshots written to one --out at once: every one succeeds, and a reader
// meanwhile finds the file whole each time it looks.
TEST_F(ToolTest, ConcurrentSnapshotsToOneOutLeaveItWholeForEveryReader) {
  const std::string machine = Machine();
  const std::string out = dir_ + "/snapshot.json";
  const std::vector<std::string> args = {"--machine", machine, "snapshot", "--parameters", "0-15", "--out", out};
  ASSERT_EQ(Run(args).status, 0);
  const std::string whole = ReadFile(out);

  std::atomic<bool> done{false};
  int reads = 0;
  int torn = 0;
  std::thread reader([&] {
    while (!done) {
      ++reads;
      if (ReadFile(out) != whole) ++torn;
    }
  });
  std::vector<Started> runs;
  for (int i = 0; i < 12; ++i) runs.push_back(Start(args, {}, std::to_string(i)));
  std::vector<Outcome> outcomes;
  for (const Started& run : runs) outcomes.push_back(Finish(run));
  done = true;
  reader.join();
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(ReadFile(out), whole);
}

}  // namespace
}  // namespace tooltest
