#include "Files.h"

namespace korvanectl {

std::filesystem::path FilePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

bool IsStandardStream(const std::optional<std::string>& file) { return file && *file == "-"; }

}  // namespace korvanectl
