// The --parameters list: decimal ids and ranges, as a user types them.
#include <algorithm>

#include "Snapshot.h"

namespace korvane::snapshot {

namespace {

std::optional<std::uint32_t> Id(const std::string& text) {
  // Ten characters is the length of 4294967295, so the sum below stays under 10^10 and cannot
  // overflow 64 bits. Leading zeros count too: "00000000001" has eleven characters and is refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 9999999999 passes the length test and is refused here,
  // before the cast would cut it down to another id.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ParameterIds ParameterIds::Auto() {
  ParameterIds ids;
  ids.auto_ = true;
  return ids;
}

ParameterIds ParameterIds::Default() {
  ParameterIds ids;
  ids.ranges_ = {{0, 63}};
  return ids;
}

std::uint64_t ParameterIds::Count() const {
  std::uint64_t count = 0;
  // Widened before the subtraction, since 0-4294967295 holds 4294967296 ids, which 32 bits would
  // wrap to 0. For auto there are no ranges and the count is 0.
  for (const auto& [first, last] : ranges_) count += static_cast<std::uint64_t>(last) - first + 1;
  return count;
}

std::string ParameterIds::Text() const {
  if (auto_) return "auto";
  std::string text;
  for (const auto& [first, last] : ranges_) {
    text += (text.empty() ? "" : ",") + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
  }
  return text;
}

std::string ParameterIds::Description() const {
  if (!auto_) return "ids " + Text();
  return "ids from 0 until " + std::to_string(kAutoGap) + " in a row after the last that answered gave no block, at most " +
         std::to_string(kMaxParameterIds);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ParameterIds::Probe(
    const std::function<bool(std::uint32_t id)>& answers) const {
  if (!auto_) {
    for (const auto& [first, last] : ranges_) {
      // The counter is 64 bits wide because `last` may be 4294967295; a 32-bit one would wrap to 0
      // and the loop would not end.
      for (std::uint64_t id = first; id <= last; ++id) answers(static_cast<std::uint32_t>(id));
    }
    return ranges_;
  }
  std::uint64_t stop = kAutoGap;  // one past the last id to ask
  std::uint64_t id = 0;
  for (; id < stop && id < kMaxParameterIds; ++id) {
    // An answer moves the stop forward: if id 10 answers, stop becomes 267, so 11 to 266 are
    // asked, 256 more. If nothing answers, 0 to 255 are asked.
    if (answers(static_cast<std::uint32_t>(id))) stop = id + 1 + kAutoGap;
  }
  return {{0, static_cast<std::uint32_t>(id - 1)}};
}

std::optional<ParameterIds> ParameterIds::Parse(const std::string& text, std::string& problem) {
  if (text == "auto") return Auto();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t dash = item.find('-');
    const std::optional<std::uint32_t> first = Id(item.substr(0, dash));
    // A lone id is a range of one. Only the first dash splits, so "1-2-3" leaves "2-3" for Id,
    // which refuses it.
    const std::optional<std::uint32_t> last = dash == std::string::npos ? first : Id(item.substr(dash + 1));
    if (!first || !last) {
      problem = "'" + item +
                "' is neither a parameter id nor a range of them (decimal, 0 to 4294967295, as in 0-63,100), nor auto";
      return std::nullopt;
    }
    if (*last < *first) {
      problem = "the range '" + item + "' ends before it begins";
      return std::nullopt;
    }
    ranges.emplace_back(*first, *last);
    if (comma == std::string::npos) break;
    // After a trailing comma this equals the text's length; the next item is then empty, and Id
    // refuses it.
    start = comma + 1;
  }
  // Overlapping and touching ranges join, so that no id is asked twice.
  std::sort(ranges.begin(), ranges.end());
  ParameterIds ids;
  for (const auto& range : ranges) {
    // Sorted by first id, a range can only join the one stored last: 0-63 and 64-70 become 0-70.
    // The 64-bit sum keeps an end of 4294967295 from wrapping to 0.
    if (!ids.ranges_.empty() && static_cast<std::uint64_t>(range.first) <= ids.ranges_.back().second + 1ull) {
      ids.ranges_.back().second = std::max(ids.ranges_.back().second, range.second);
    } else {
      ids.ranges_.push_back(range);
    }
  }
  // Counted after joining, so ids typed twice do not use up the limit.
  if (ids.Count() > kMaxParameterIds) {
    problem = "'" + text + "' holds " + std::to_string(ids.Count()) + " parameter ids; at most " +
              std::to_string(kMaxParameterIds) + " are read in one snapshot";
    return std::nullopt;
  }
  return ids;
}

}  // namespace korvane::snapshot
