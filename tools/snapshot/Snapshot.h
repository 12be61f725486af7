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

// The DSP parameter ids whose blocks are read: ranges of ids, or "auto",
// which finds a module's ids by asking from 0 upward until kAutoGap ids in a
// row after the last that answered have given no block (at most
// kMaxParameterIds ids).
class ParameterIds {
 public:
  // The ids found by asking, as described above.
  static ParameterIds Auto();
  // 0-63: the ids that firmware modules use for their blocks in practice; a
  // wider range costs one request a module and id.
  static ParameterIds Default();
  // "0-63,100": decimal ids and ranges, comma-separated, each from 0 to
  // 4294967295, or "auto". Nothing, with `problem` saying why, for any other text.
  static std::optional<ParameterIds> Parse(const std::string& text, std::string& problem);

  bool IsAuto() const { return auto_; }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Ranges() const { return ranges_; }
  // How many ids the ranges hold (they do not overlap).
  std::uint64_t Count() const;
  // "0-63,100", or "auto".
  std::string Text() const;
  // What the ids are, in a sentence's words: "ids 0-63", or how auto finds them.
  std::string Description() const;

  // Asks `answers(id)` for each id, in order; for auto, from 0 upward as
  // described above. Returns the ranges of ids asked.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Probe(const std::function<bool(std::uint32_t id)>& answers) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // sorted, disjoint, inclusive
  bool auto_ = false;
};

// How many ids in a row after the last that answered auto asks before it
// stops: firmware modules number their blocks closely.
inline constexpr std::uint32_t kAutoGap = 256;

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
