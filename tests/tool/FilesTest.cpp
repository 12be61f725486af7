// The tool's one rule for the files it writes, in-process: the write goes to
// the file a name leads to, whole, through a temporary file that is created
// exclusively, so that nothing planted at a name it tries is ever opened.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Errors.h"
#include "Files.h"
#include "ToolTest.h"

namespace {

namespace fs = std::filesystem;
using korvanectl::TemporaryNames;
using korvanectl::UsageError;
using korvanectl::WriteWhole;
using tooltest::ReadFile;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvanectl-files-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Put(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The entries of the test's folder, links and all.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// Names taken by a link to another file, by a dangling link, by a file and by
// a folder are each passed over: none of them, and nothing they lead to,
// changes; the bytes reach the target through the first free name.
TEST_F(FilesTest, TakenTemporaryNamesArePassedOverAndNothingTheyLeadToChanges) {
  const std::string victim = Put("victim", "keep me");
  const std::string target = dir_ + "/out.json";
  fs::create_symlink(victim, dir_ + "/t0");
  fs::create_symlink(dir_ + "/created-through-a-link", dir_ + "/t1");
  Put("t2", "a file");
  fs::create_directory(dir_ + "/t3");
  std::vector<std::string> tried;
  const TemporaryNames names = [&](const fs::path& beside) {
    EXPECT_EQ(beside, fs::path(target));
    tried.push_back(dir_ + "/t" + std::to_string(tried.size()));
    return fs::path(tried.back());
  };
  WriteWhole(target, "{}", "--out", names);
  EXPECT_EQ(tried.size(), 5u);
  EXPECT_EQ(ReadFile(target), "{}");
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(ReadFile(dir_ + "/t2"), "a file");
  EXPECT_FALSE(fs::exists(dir_ + "/created-through-a-link"));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/t0"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out.json", "t0", "t1", "t2", "t3", "victim"}));
}

// Whatever --out is, the bytes end where it leads, and a link stays a link.
TEST_F(FilesTest, TheWriteGoesWhereTheNameLeads) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, where it points (relative to the folder)
    bool targetThere;
  };
  const std::vector<Case> cases = {
      {"new file", {}, false},
      {"existing file", {}, true},
      {"link to a file", {{"out", "real"}}, true},
      {"dangling link", {{"out", "real"}}, false},
      {"chain of links", {{"out", "middle"}, {"middle", "real"}}, true},
      {"link into a folder", {{"out", "sub/real"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/sub");
    const bool linked = !c.links.empty();
    const std::string real = dir_ + "/" + (linked ? c.links.back().second : "out");
    if (c.targetThere) Put(real.substr(dir_.size() + 1), "old");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_ + "/" + link);
    WriteWhole(dir_ + "/out", "new", "--out");
    EXPECT_EQ(ReadFile(real), "new");
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ + "/" + link)) << link;
      EXPECT_EQ(fs::read_symlink(dir_ + "/" + link), fs::path(to));
    }
    // Nothing is left beside the file.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".korvanectl-"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(FilesTest, AFileThatCannotBeWrittenSaysWhyAndStaysAsItWas) {
  fs::create_symlink("loop", dir_ + "/loop");
  const std::string readOnly = dir_ + "/locked";
  fs::create_directory(readOnly);
  const std::string kept = Put("locked/kept", "as it was");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir_, "--out '" + dir_ + "' is a folder"},
      {dir_ + "/none/out", "cannot write --out file '" + dir_ + "/none/out': No such file or directory"},
      {dir_ + "/loop", "cannot write --out file '" + dir_ + "/loop': Too many levels of symbolic links"},
      {kept, "cannot write --out file '" + kept + "': Permission denied"},
  };
  for (const auto& c : cases) {
    // Root may write into a folder without the permission.
    if (c.path == kept && ::geteuid() == 0) continue;
    try {
      WriteWhole(c.path, "x", "--out");
      ADD_FAILURE() << c.path << " was written";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(ReadFile(kept), "as it was");
  fs::permissions(readOnly, fs::perms::owner_all);
}

// A file that is there keeps its permissions (a private file stays private);
// a new one gets what the file creation mask allows.
TEST_F(FilesTest, PermissionsAreTheReplacedFilesOrTheMasks) {
  const std::string secret = Put("secret", "old");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  WriteWhole(secret, "new", "--out");
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const mode_t mask = ::umask(027);
  WriteWhole(dir_ + "/fresh", "new", "--out");
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ + "/fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The tool's temporary names lie beside the target, begin with a dot and are
// never the same twice.
TEST_F(FilesTest, TemporaryNamesAreRandomAndBesideTheTarget) {
  const fs::path target = fs::path(dir_) / "m.json";
  const fs::path first = korvanectl::RandomTemporaryName(target);
  const fs::path second = korvanectl::RandomTemporaryName(target);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), target.parent_path());
  EXPECT_EQ(first.filename().string().rfind(".m.json.korvanectl-", 0), 0u) << first;
  EXPECT_EQ(first.filename().string().size(), std::string(".m.json.korvanectl-").size() + 12);
}

}  // namespace
