#include "machinefile/Hex.h"

#include <array>
#include <cstdio>

namespace machinefile {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text(size * 2, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<Bytes> BytesFromHex(std::string_view text) {
  // Each byte's value by its digit, 0x10 and over for no digit, so that a
  // pair is looked up and checked at once.
  static const auto values = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
      const int digit = HexDigit(static_cast<char>(c));
      table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(digit < 0 ? 0xFF : digit);
    }
    return table;
  }();
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes(text.size() / 2);
  unsigned bad = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned high = values[static_cast<unsigned char>(text[2 * i])];
    const unsigned low = values[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= high | low;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
  }
  if (bad > 0x0F) return std::nullopt;
  return bytes;
}

std::string ResultText(std::uint32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

std::optional<std::uint32_t> ResultFromText(std::string_view text) {
  if (text.size() != 10 || text.substr(0, 2) != "0x") return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text.substr(2)) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

bool IsGuidAt(std::string_view text, std::size_t at) {
  if (at + 38 > text.size() || text[at] != '{' || text[at + 37] != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[at + i] != '-' : HexDigit(text[at + i]) < 0) return false;
  }
  return true;
}

}  // namespace machinefile
