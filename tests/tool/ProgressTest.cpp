// Progress of long runs: shown on standard error when that is a terminal (a
// pseudo-terminal here), never with --json, --quiet or redirected output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using tooltest::Outcome;

class ProgressTest : public tooltest::ToolTest {
 protected:
  // Runs korvanectl with its standard error on a new pseudo-terminal, whose
  // other end collects what it shows; standard output goes to a file.
  Outcome RunOnTerminal(const std::vector<std::string>& args) {
    Outcome outcome;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return outcome;
    }
    const std::string terminal = ::ptsname(master);
    std::vector<std::string> argv = {KORVANECTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers;
    for (std::string& arg : argv) argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = Environment();
    std::vector<char*> envPointers;
    for (std::string& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    const std::string outPath = dir_ + "/terminal-stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ::close(master);
      ADD_FAILURE() << "cannot run korvanectl";
      return outcome;
    }
    // Until the program's end closes the terminal's other side.
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) {
        outcome.err.append(chunk, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = tooltest::ReadFile(outPath);
    return outcome;
  }
};

TEST_F(ProgressTest, IsShownOnlyOnATerminalAndNeverWithJsonOrQuiet) {
  const std::string machine = Machine();
  const std::string snapshot = dir_ + "/snapshot.json";
  ASSERT_EQ(Run({"--machine", machine, "snapshot", "--out", snapshot}).status, 0);
  ASSERT_EQ(Run({"--machine", machine, "disable", "@2"}).status, 0);
  const std::string script = File("script.txt", "status @2\nenable @2\nstatus @2\n");
  const struct {
    std::vector<std::string> args;  // after --machine FILE
    std::string shown;              // the first progress line, cut to 79 columns; "" for none
  } cases[] = {
      {{"restore", snapshot}, "\rrestore: 1 of 9: write 16 byte(s) to parameter 12 of func_01&ven_abcd&dev_1234/\r"},
      {{"batch", script}, "\rbatch: 1 of 3: status @2"},
      {{"snapshot", "--out", dir_ + "/again.json"}, "\rsnapshot: adapter adapter1, pin 1: module 1 of 3"},
      {{"--quiet", "restore", snapshot}, ""},
      {{"batch", script, "-q"}, ""},
      {{"--json", "restore", snapshot}, ""},
      {{"--json", "batch", script}, ""},
      {{"--json", "snapshot", "--out", dir_ + "/again.json"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--machine", machine};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome shown = RunOnTerminal(args);
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(shown.status, 0) << what << ": " << shown.err;
    EXPECT_EQ(shown.out.find('\r'), std::string::npos) << what;
    if (c.shown.empty()) {
      // (The terminal ends each line with a carriage return of its own.)
      for (const char* task : {"\rrestore:", "\rbatch:", "\rsnapshot:"}) {
        EXPECT_EQ(shown.err.find(task), std::string::npos) << what << ": " << shown.err;
      }
    } else {
      EXPECT_EQ(shown.err.find(c.shown), 0u) << what << ": " << shown.err;
      // The line is blanked at the end, so what follows starts clean.
      EXPECT_NE(shown.err.find("  \r"), std::string::npos) << what << ": " << shown.err;
    }
    // Redirected, standard error shows no progress.
    const Outcome redirected = Run(args);
    EXPECT_EQ(redirected.status, 0) << what;
    EXPECT_EQ(redirected.err.find('\r'), std::string::npos) << what << ": " << redirected.err;
  }
}

}  // namespace
