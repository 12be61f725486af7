// How a run of the tool fails, and with which exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace korvanectl {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2 };

// A usage error or bad input: exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure the library reported in its error text, which the tool passes
// on unchanged: exit status 1.
struct LibraryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace korvanectl
