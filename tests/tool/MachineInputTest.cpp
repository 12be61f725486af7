// The machine the tool runs on, as a user names it (--machine, WINSIM_MACHINE)
// and tunes its loading (WINSIM_MACHINE_MAX_BYTES, WINSIM_MACHINE_LOCK_WAIT):
// what is no machine file is refused at once, and a writer that waits says
// so where a script's output is not.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ToolTest.h"

namespace {

using tooltest::Json;
using tooltest::Outcome;

class MachineInputTest : public tooltest::ToolTest {};

TEST_F(MachineInputTest, WhatIsNoMachineFileIsRefusedAtOnceWithExitStatus2) {
  const std::string machine = Machine();
  const std::string size = std::to_string(tooltest::ReadFile(machine).size());
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string said;
  } cases[] = {
      // Read for ever, once: now not at all.
      {{"--machine", "/dev/zero", "modules"},
       {},
       "machine file \"/dev/zero\": is a character device, not a regular file"},
      {{"modules"}, {{"WINSIM_MACHINE", "/dev/zero"}}, "is a character device, not a regular file"},
      {{"--machine", machine, "modules"},
       {{"WINSIM_MACHINE_MAX_BYTES", "100"}},
       "is " + size + " bytes, more than a machine file may hold (100 bytes; WINSIM_MACHINE_MAX_BYTES sets the limit)"},
      {{"--machine", machine, "modules"},
       {{"WINSIM_MACHINE_MAX_BYTES", "1G"}},
       "WINSIM_MACHINE_MAX_BYTES is \"1G\", not a whole number of bytes above 0"},
      // Not 30 seconds of waiting for a typing error.
      {{"--machine", machine, "enable", "@1"},
       {{"WINSIM_MACHINE_LOCK_WAIT", "abc"}},
       "WINSIM_MACHINE_LOCK_WAIT is \"abc\", not a number of seconds from 0 to 86400"},
      {{"--machine", machine, "enable", "@1"},
       {{"WINSIM_MACHINE_LOCK_WAIT", ""}},
       "WINSIM_MACHINE_LOCK_WAIT is \"\", not a number of seconds from 0 to 86400"},
  };
  const std::string before = tooltest::ReadFile(machine);
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args, c.env);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(tooltest::ReadFile(machine), before);
}

// Holds a file's writer lock from another process until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    // Close-on-exec: the tool started meanwhile must not keep the pipes open.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char held = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &held, 1);
      char ignored;
      (void)!::read(release_[0], &ignored, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    ::close(release_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(MachineInputTest, AWriterThatWaitsSaysSoOnStandardErrorNeverInItsJson) {
  const std::string machine = Machine();
  const LockHolder other(machine);
  ASSERT_TRUE(other.held());
  const Outcome outcome = Run({"--json", "--machine", machine, "enable", "@1"}, {{"WINSIM_MACHINE_LOCK_WAIT", "1.5"}});
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_NE(outcome.err.find("winsim: waiting for machine file \"" + machine + "\", which process " +
                             std::to_string(other.pid()) + " ("),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("holds for writing (at most 1.5 seconds)\n"), std::string::npos) << outcome.err;
  // Standard output is the one JSON document, which says why it failed.
  const Json result = Json::parse(outcome.out);
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(outcome.out.find("winsim: waiting"), std::string::npos) << outcome.out;
}

}  // namespace
