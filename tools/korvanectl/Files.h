// Files the commands read and write, named as typed (UTF-8).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvanectl {

// A file name as typed, UTF-8: opened by its wide name on Windows, so that
// names outside the ANSI code page open too.
std::filesystem::path FilePath(const std::string& utf8);

// A FILE of "-": standard input for --in, standard output for --out.
bool IsStandardStream(const std::optional<std::string>& file);

}  // namespace korvanectl
