// The COM run time's helpers that are the model's own on every platform: GUID
// text in both directions and texts copied into task memory. Where task
// memory comes from is the binding's (TaskMemAlloc).
#include <cstdint>

#include "Internal.h"

namespace winsim::detail {

namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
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
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: read left to right, so that a
  // text that ends early stops at its terminator and nothing after it is read.
  static constexpr wchar_t kPattern[] = L"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  std::uint8_t nibbles[32];
  int count = 0;
  for (int i = 0; kPattern[i] != L'\0'; ++i) {
    if (kPattern[i] != L'x') {
      if (text[i] != kPattern[i]) return false;
      continue;
    }
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    nibbles[count++] = static_cast<std::uint8_t>(digit);
  }
  if (text[38] != L'\0') return false;
  const auto take = [&nibbles](int from, int digits) {
    std::uint32_t value = 0;
    for (int i = from; i < from + digits; ++i) value = (value << 4) | nibbles[i];
    return value;
  };
  GUID parsed{};
  parsed.Data1 = take(0, 8);
  parsed.Data2 = static_cast<std::uint16_t>(take(8, 4));
  parsed.Data3 = static_cast<std::uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) parsed.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
  guid = parsed;
  return true;
}

}  // namespace winsim::detail
