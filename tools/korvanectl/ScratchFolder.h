// A folder of the tool's own among the system's temporary files, for files
// that another program reads or writes (dot's input and output, a snapshot
// uploaded to the workbench): only this user may put anything in it, so no
// other can plant a link where those files go. Removed with what it holds.
#pragma once

#include <filesystem>
#include <string>

namespace korvanectl {

class ScratchFolder {
 public:
  // A new folder named `prefix` and random digits. Throws std::runtime_error.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvanectl
