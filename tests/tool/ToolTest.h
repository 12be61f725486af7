// Runs korvanectl as a user does: the built tool as a process, on a copy of a
// sample machine, with its output, its exit status and the machine file it
// leaves behind. The fixture of the tool's tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// One test's directory: the machine copy, the tool's state directory, files.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvanectl-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    state_ = dir_ + "/state";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A copy of a sample machine, which the tool may change.
  std::string Machine(const std::string& name = "demo-laptop") {
    const std::string copy = dir_ + "/" + name + ".json";
    fs::copy_file(std::string(WINSIM_MACHINES_DIR) + "/" + name + ".json", copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  std::string File(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs korvanectl with `args`; the user's state directory is the test's,
  // and no machine comes from the environment unless `env` says so.
  Outcome Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return RunWithInput("/dev/null", args, env);
  }

  // The same, with standard input read from the file `input`.
  Outcome RunWithInput(const std::string& input, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {}) {
    const Started started = Start(args, env, "", input);
    const Outcome outcome = Finish(started);
    if (std::find(args.begin(), args.end(), "--json") != args.end() && !outcome.out.empty()) {
      ExpectSchema(started.outPath);
    }
    return outcome;
  }

  // A --json output follows the schema of its command (docs/json).
  void ExpectSchema(const std::string& output) {
    if (std::string(KORVANE_JSON_PYTHON).empty()) {
      ADD_FAILURE() << "no Python with jsonschema to check a --json output: run tools/bootstrap test (it installs "
                       "python3-jsonschema), then configure again";
      return;
    }
    const Outcome checked =
        Finish(StartProgram({KORVANE_JSON_PYTHON, KORVANE_JSON_CHECKER, KORVANE_JSON_SCHEMAS}, output, Environment(),
                            "-schema"));
    EXPECT_EQ(checked.status, 0) << checked.err;
  }

  // The test's environment for the tool: this process's, with the user's
  // state directory the test's and a machine only as `env` names one.
  std::vector<std::string> Environment(const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "XDG_STATE_HOME" || name == "WINSIM_MACHINE" || name == "WINSIM_MACHINE_READONLY") continue;
      if (env.count(name) != 0) continue;
      environment.push_back(text);
    }
    environment.push_back("XDG_STATE_HOME=" + state_);
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    return environment;
  }

  // A process under way, and where its output goes.
  struct Started {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
  };

  // Starts korvanectl as Run does, without waiting for it. `tag` tells apart
  // the output files of processes that run at once.
  Started Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& tag = "", const std::string& input = "/dev/null") {
    std::vector<std::string> argv = {KORVANECTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartProgram(argv, input, Environment(env), tag);
  }

  // Starts the program argv[0] with that environment and standard input
  // from `input`.
  Started StartProgram(std::vector<std::string> argv, const std::string& input, std::vector<std::string> environment,
                       const std::string& tag = "") {
    std::vector<char*> argvPointers;
    for (std::string& arg : argv) argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    Started started{-1, dir_ + "/stdout" + tag, dir_ + "/stderr" + tag};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int spawned =
        posix_spawn(&started.pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << argv[0];
      started.pid = -1;
    }
    return started;
  }

  // Waits for a process and collects what it wrote.
  Outcome Finish(const Started& started) {
    Outcome outcome;
    if (started.pid < 0) return outcome;
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(started.outPath);
    outcome.err = ReadFile(started.errPath);
    return outcome;
  }

  // Runs the program argv[0] with that environment, standard input from
  // `input`, and collects what it writes.
  Outcome Spawn(std::vector<std::string> argv, const std::string& input, std::vector<std::string> environment) {
    return Finish(StartProgram(std::move(argv), input, std::move(environment)));
  }

  // The path `modules --json` prints for a module.
  std::string PathOf(const std::string& machine, const std::string& location, const std::string& guid,
                     const std::string& type) {
    const Outcome listed = Run({"--machine", machine, "modules", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const Json result = Json::parse(listed.out);
    for (const Json& module : result["modules"]) {
      if (module["location"] == location && module["moduleGuid"] == guid && module["type"] == type) {
        EXPECT_TRUE(module["path"].is_string()) << module.dump();
        return module["path"].is_string() ? module["path"].get<std::string>() : "";
      }
    }
    ADD_FAILURE() << "no " << location << " module " << guid;
    return "";
  }

  std::string dir_;
  std::string state_;
};

}  // namespace tooltest
