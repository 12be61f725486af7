// UTF-8 and UTF-16 code units, one per wchar_t on every build (the platform's
// text form), for the programs around the library: the simulated platform's
// machine files, the command-line tool and the tests. Each caller decides
// what a bad sequence becomes; these only find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace unicode {

constexpr std::uint32_t kReplacement = 0xFFFD;

inline bool IsSurrogate(std::uint32_t point) { return point >= 0xD800 && point <= 0xDFFF; }

inline void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

// A code point above U+FFFF takes a surrogate pair.
inline void AppendUtf16(std::wstring& out, std::uint32_t point) {
  if (point > 0xFFFF) {
    out.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(point));
  }
}

// The code point at `at`, which moves past it; nothing for a lone surrogate,
// and `at` then moves past that one unit.
inline std::optional<std::uint32_t> NextFromUtf16(const std::wstring& units, std::size_t& at) {
  const std::uint32_t point = static_cast<std::uint32_t>(units[at++]) & 0xFFFFu;
  if (point >= 0xD800 && point <= 0xDBFF && at < units.size()) {
    const std::uint32_t low = static_cast<std::uint32_t>(units[at]) & 0xFFFFu;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++at;
      return 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  if (IsSurrogate(point)) return std::nullopt;
  return point;
}

// The code point whose UTF-8 form starts at `at`, which moves past it; nothing
// for a byte that starts no well-formed sequence (overlong, a surrogate,
// beyond U+10FFFF, cut short), and `at` then moves past that one byte.
inline std::optional<std::uint32_t> NextFromUtf8(std::string_view bytes, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t extra = 0;
  std::uint32_t point = lead;
  std::uint32_t least = 0;
  if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    point = lead & 0x07u;
    least = 0x10000;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
    point = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1;
    point = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0x80) {
    ++at;
    return std::nullopt;
  }
  if (at + extra >= bytes.size() && extra > 0) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    point = (point << 6) | (next & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || IsSurrogate(point)) {
    ++at;
    return std::nullopt;
  }
  at += extra + 1;
  return point;
}

// UTF-16 code units to UTF-8, a lone surrogate becoming U+FFFD.
inline std::string ToUtf8(const std::wstring& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t at = 0; at < units.size();) AppendUtf8(out, NextFromUtf16(units, at).value_or(kReplacement));
  return out;
}

// Whether ToUtf8 would replace a lone surrogate, so that its UTF-8 does not
// come back as the same units.
inline bool HasLoneSurrogate(const std::wstring& units) {
  for (std::size_t at = 0; at < units.size();) {
    if (!NextFromUtf16(units, at)) return true;
  }
  return false;
}

// Whether the eight bytes at `bytes` are all ASCII.
inline bool EightAscii(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// Widens the ASCII bytes that `bytes` starts with into `out`, which has room
// for all of them, and returns how many there were. Eight bytes are tested at
// once: the usual text is all ASCII.
inline std::size_t WidenAsciiPrefix(std::string_view bytes, wchar_t* out) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size() && EightAscii(bytes.data() + at)) {
    for (std::size_t k = 0; k < 8; ++k) out[at + k] = static_cast<unsigned char>(bytes[at + k]);
    at += 8;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
    out[at] = static_cast<unsigned char>(bytes[at]);
    ++at;
  }
  return at;
}

// UTF-8 to UTF-16 code units; false, with `badAt` the offset of the first
// byte that starts no well-formed sequence, when the text is not UTF-8.
inline bool FromUtf8(std::string_view utf8, std::wstring& units, std::size_t& badAt) {
  // Sized once for the most units the text can take (never more than its
  // bytes), the ASCII run widened straight into place, then cut to it: this
  // costs less than widening through a buffer and appending, even with the
  // zero fill of the sizing.
  units.resize(utf8.size());
  std::size_t at = WidenAsciiPrefix(utf8, units.data());
  units.resize(at);
  while (at < utf8.size()) {
    const std::size_t start = at;
    const std::optional<std::uint32_t> point = NextFromUtf8(utf8, at);
    if (!point) {
      badAt = start;
      return false;
    }
    AppendUtf16(units, *point);
  }
  return true;
}

}  // namespace unicode
