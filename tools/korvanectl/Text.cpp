#include "Text.h"

#include <cstdio>

namespace korvanectl {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

void AppendUnits(std::wstring& out, std::uint32_t point) {
  if (point > 0xFFFF) {
    out.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(point));
  }
}

void AppendUtf8(std::string& out, std::uint32_t point) {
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  std::wstring out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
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
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    bool valid = i + extra < utf8.size() || extra == 0;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        point = (point << 6) | (next & 0x3Fu);
      }
    }
    if (!valid || point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    AppendUnits(out, point);
    i += extra + 1;
  }
  return out;
}

std::string Narrow(const std::wstring& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t point = static_cast<std::uint32_t>(units[i]) & 0xFFFFu;
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units.size()) {
      const std::uint32_t low = static_cast<std::uint32_t>(units[i + 1]) & 0xFFFFu;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (point >= 0xD800 && point <= 0xDFFF) point = kReplacement;
    AppendUtf8(out, point);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text, std::string& problem) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  if (text.compare(start, 2, "0x") == 0 || text.compare(start, 2, "0X") == 0) start += 2;
  // Blanks may stand between bytes, never inside one: "de ad" is two bytes,
  // "d ead" a typing error.
  std::vector<std::string> groups;
  std::string group;
  for (std::size_t i = start; i <= text.size(); ++i) {
    if (i == text.size() || blank(text[i])) {
      if (!group.empty()) groups.push_back(group);
      group.clear();
      continue;
    }
    if (HexValue(text[i]) < 0) {
      problem = std::string("'") + text[i] + "' at position " + std::to_string(i + 1) + " is not a hex digit";
      return std::nullopt;
    }
    group.push_back(text[i]);
  }
  std::vector<std::uint8_t> bytes;
  for (const std::string& digits : groups) {
    if (digits.size() % 2 != 0) {
      problem = groups.size() == 1 ? "it has an odd number of hex digits (" + std::to_string(digits.size()) +
                                         "); each byte takes two"
                                   : "'" + digits + "' has an odd number of hex digits; each byte takes two";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    }
  }
  return bytes;
}

std::string HexString(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string HexDump(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char cell[32];
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    std::snprintf(cell, sizeof cell, "%08zx ", line);
    out += cell;
    std::string printable;
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i % 8 == 0) out += ' ';
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
        out += cell;
        printable.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        out += "   ";
      }
    }
    out += " |" + printable + "|\n";
  }
  return out;
}

std::optional<std::uint64_t> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace korvanectl
