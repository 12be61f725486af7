// The snapshot: the machine this program runs on, read through the same
// platform calls as the library (the real Windows one, or winsim's simulated
// one on Linux), as a machine-file document that winsim replays.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvane::snapshot {

using Json = nlohmann::ordered_json;

// The DSP parameter ids whose blocks are read, as ranges of ids.
class ParameterIds {
 public:
  // 0-63: the ids that firmware modules use for their blocks in practice; a
  // wider range costs one request a module and id.
  static ParameterIds Default();
  // "0-63,100": decimal ids and ranges, comma-separated, each from 0 to
  // 4294967295. Nothing, with `problem` saying why, for any other text.
  static std::optional<ParameterIds> Parse(const std::string& text, std::string& problem);

  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Ranges() const { return ranges_; }
  // How many ids the ranges hold (they do not overlap).
  std::uint64_t Count() const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // sorted, disjoint, inclusive
};

// Above this many ids a snapshot would send more requests than any driver
// answers in reasonable time; Parse refuses it.
inline constexpr std::uint64_t kMaxParameterIds = 65536;

struct Options {
  ParameterIds parameters = ParameterIds::Default();
  // Told what is being read before each DSP module's blocks, for a host that
  // shows progress; nothing by default.
  std::function<void(const std::string& doing)> progress;
};

// A platform call that failed where the snapshot cannot go on: which call, on
// what, and its result, in one sentence.
class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Snapshot {
  Json document;
  // What the user should know about the machine file (things read that a
  // machine file cannot hold), one sentence each.
  std::vector<std::string> notes;
};

// Reads the whole machine. Enters and leaves the multithreaded apartment on
// the calling thread. Throws SnapshotError; releases every platform resource
// on every path.
Snapshot TakeSnapshot(const Options& options);

// The document as a machine file holds it.
std::string MachineFileText(const Json& document);

}  // namespace korvane::snapshot
