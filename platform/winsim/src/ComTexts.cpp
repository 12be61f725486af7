// The COM run time's helpers that are the model's own on every platform: GUID
// text in both directions and texts copied into task memory. Where task
// memory comes from is the binding's (TaskMemAlloc).
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Internal.h"

namespace winsim::detail {

namespace {

// The value of each hex digit among the first 128 characters, -1 for the
// others: looked up rather than tested range by range, as every endpoint id a
// program walks is parsed here.
constexpr std::array<std::int8_t, 128> kHexValues = [] {
  std::array<std::int8_t, 128> values{};
  for (auto& value : values) value = -1;
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

int HexValue(wchar_t c) {
  const auto unit = static_cast<std::uint32_t>(c);
  return unit < kHexValues.size() ? kHexValues[unit] : -1;
}

// The hex digits at `text` into `value`, one per index, left to right; false
// at the first character that is none (a terminator among them), with
// nothing after it read. Each group's count is fixed, so each is unrolled.
template <std::size_t... Index>
bool ReadHex(const wchar_t* text, std::uint32_t& value, std::index_sequence<Index...>) {
  std::uint32_t read = 0;
  const auto take = [&read](int digit) {
    read = (read << 4) | static_cast<std::uint32_t>(digit);
    return digit >= 0;
  };
  if (!(take(HexValue(text[Index])) && ...)) return false;
  value = read;
  return true;
}

template <std::size_t Digits>
bool ReadHex(const wchar_t* text, std::uint32_t& value) {
  return ReadHex(text, value, std::make_index_sequence<Digits>());
}

}  // namespace

wchar_t* TaskMemString(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(TaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

std::wstring GuidText(const GUID& guid) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  text.reserve(38);
  const auto append = [&text](std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 0xF]);
  };
  text.push_back(L'{');
  append(guid.Data1, 8);
  text.push_back(L'-');
  append(guid.Data2, 4);
  text.push_back(L'-');
  append(guid.Data3, 4);
  text.push_back(L'-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text.push_back(L'-');
    append(guid.Data4[i], 2);
  }
  text.push_back(L'}');
  return text;
}

bool ParseGuid(const wchar_t* text, GUID& guid) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: read left to right, group by
  // group, so that a text that ends early stops at its terminator and nothing
  // after it is read; the digits go straight into the fields.
  GUID parsed{};
  std::uint32_t value = 0;
  if (text[0] != L'{' || !ReadHex<8>(text + 1, value) || text[9] != L'-') return false;
  parsed.Data1 = value;
  if (!ReadHex<4>(text + 10, value) || text[14] != L'-') return false;
  parsed.Data2 = static_cast<std::uint16_t>(value);
  if (!ReadHex<4>(text + 15, value) || text[19] != L'-') return false;
  parsed.Data3 = static_cast<std::uint16_t>(value);
  // The fourth group holds the first two bytes, the fifth the other six.
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && text[24] != L'-') return false;
    if (!ReadHex<2>(text + (i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2)), value)) return false;
    parsed.Data4[i] = static_cast<std::uint8_t>(value);
  }
  if (text[37] != L'}' || text[38] != L'\0') return false;
  guid = parsed;
  return true;
}

}  // namespace winsim::detail
