/*
 * Creates a uniquely named folder under the system's temporary directory on construction and
 * deletes it with its contents on destruction.
 */
#include "ScratchFolder.h"

#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace korvanectl {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // A name that exists is passed over: create_directory makes only a new one.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::ostringstream name;
    name << prefix << std::hex << random() << random();
    std::error_code error;
    // An existing folder gives false without an error and a failed creation gives false with one;
    // either way path_ stays empty and the loop draws another name.
    if (std::filesystem::create_directory(base / name.str(), error)) path_ = base / name.str();
  }
  if (path_.empty()) throw std::runtime_error("korvanectl: cannot make a temporary folder in " + base.string());
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // With the error_code overload, a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace korvanectl
