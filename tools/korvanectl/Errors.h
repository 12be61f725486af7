// How a run of the tool fails, and with which exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvanectl {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2 };

// A usage error or bad input: exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
  UsageError(const std::string& message, std::string hint) : std::runtime_error(message), hint(std::move(hint)) {}
  std::string hint;  // the tool's guess at what was meant, if it has one
};

// A failure the library reported in its error text, which the tool passes
// on unchanged: exit status 1. With it go the errors the library logged
// during the failed call, and a hint of the tool's own, if any.
struct LibraryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::vector<std::string> details;
  std::string hint;
};

}  // namespace korvanectl
