/*
 * Converts between the text, GUID, byte and number forms that addressing uses. The GUID and byte
 * conversions work on their own, while both number parsers share one scanner: it reads the digits
 * and caps the magnitude, and each parser then applies its own range and its own rule for trailing
 * text. Bad input is reported by exceptions.
 */
#include "addressing/Conversions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "addressing/Messages.h"

namespace korvane::addressing {

// Each view is copied into a string of its own, so the result does not depend on `text` staying
// alive.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter) {
  std::vector<std::wstring> elements;
  ForEachElement(text, delimiter, [&elements](std::size_t, std::wstring_view element) {
    elements.emplace_back(element);
    return true;
  });
  return elements;
}

namespace {

// Highest digit first, padded with zeros: 0x1F with 4 digits gives 001f.
void AppendHex(std::wstring& out, std::uint32_t value, int digits) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. The
// test doesn't depend on the locale.
bool IsWhiteSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

std::wstring GuidToString(const GUID& guid) {
  std::wstring text;
  // 32 hex digits, four hyphens and two braces.
  text.reserve(38);
  text.push_back(L'{');
  AppendHex(text, guid.Data1, 8);
  text.push_back(L'-');
  AppendHex(text, guid.Data2, 4);
  text.push_back(L'-');
  AppendHex(text, guid.Data3, 4);
  text.push_back(L'-');
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of Data4 form the fourth group and the other six the last.
    if (i == 2) text.push_back(L'-');
    AppendHex(text, guid.Data4[i], 2);
  }
  text.push_back(L'}');
  return text;
}

GUID StringToGuid(std::wstring_view text) {
  // The platform reads a terminated text. GUID text is 38 characters, so a
  // small buffer serves without an allocation on every path resolution.
  wchar_t small[64];
  std::wstring large;
  const wchar_t* terminated = small;
  // Strictly less, to leave room for the terminator: 63 characters fit, and 64 go to `large`,
  // which has to outlive the call below.
  if (text.size() < std::size(small)) {
    std::copy(text.begin(), text.end(), small);
    small[text.size()] = L'\0';
  } else {
    large.assign(text);
    terminated = large.c_str();
  }
  GUID guid{};
  const HRESULT hr = CLSIDFromString(terminated, &guid);
  if (FAILED(hr)) ThrowWithCode("Call to CLSIDFromString() API failed with error code: 0x", hr);
  return guid;
}

// Two bytes per character, low byte first, then a two-byte terminator: "A" becomes 41 00 00 00.
// Empty text gives just the terminator.
Bytes WideStringToBytes(const std::wstring& text) {
  Bytes bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (wchar_t c : text) {
    const auto unit = static_cast<std::uint16_t>(c);
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// An odd last byte is ignored. Terminators are not stripped: 41 00 00 00 gives "A" followed by a
// null character.
std::wstring BytesToWideString(const Bytes& bytes) {
  std::wstring text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return text;
}

namespace {

// Leading white space, an optional sign, then decimal digits, as the C
// library's text-to-number conversions read them. The magnitude stops growing
// once it passes `limit`, so that any run of digits is read without overflow.
struct DecimalScan {
  bool negative = false;
  bool anyDigit = false;
  std::uint64_t magnitude = 0;
  std::size_t end = 0;  // one past the last character read
};

DecimalScan ScanDecimal(const std::wstring& text, std::uint64_t limit) {
  DecimalScan scan;
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) scan.negative = text[i++] == L'-';
  const std::size_t firstDigit = i;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // The last step starts from at most `limit`, so the result is at most ten times that plus 9,
    // which fits 64 bits for both callers. Later digits are skipped but still move `end`.
    if (scan.magnitude <= limit) scan.magnitude = scan.magnitude * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  scan.anyDigit = i > firstDigit;
  scan.end = i;
  return scan;
}

}  // namespace

// Text after the digits is ignored, so "12abc" gives 12. The negative side reaches one further:
// -2147483648 is accepted and 2147483648 is out of range.
int ParseShortDecimal(const std::wstring& text) {
  constexpr std::uint64_t kMostNegative = UINT64_C(2147483648);
  const DecimalScan scan = ScanDecimal(text, kMostNegative);
  if (!scan.anyDigit) throw std::invalid_argument("invalid stoi argument");
  if (scan.magnitude > (scan.negative ? kMostNegative : kMostNegative - 1)) {
    throw std::out_of_range("stoi argument out of range");
  }
  // Negated in 64 bits, since 2147483648 does not fit an int before the sign is applied.
  const auto magnitude = static_cast<std::int64_t>(scan.magnitude);
  return static_cast<int>(scan.negative ? -magnitude : magnitude);
}

// The whole text must be used, unlike in ParseShortDecimal: "12abc" throws. Range is checked
// before trailing text, so input with both problems reports the range. "-1" gives 4294967295.
std::uint32_t ParseParameterId(const std::wstring& text) {
  const DecimalScan scan = ScanDecimal(text, UINT32_MAX);
  if (!scan.anyDigit) throw std::invalid_argument("invalid stoul argument");
  if (scan.magnitude > UINT32_MAX) throw std::out_of_range("stoul argument out of range");
  if (scan.end != text.size()) throw std::runtime_error("The input string does not represent an integer number");
  // A '-' negates in unsigned arithmetic, as the C library's conversion does.
  const auto value = static_cast<std::uint32_t>(scan.magnitude);
  return scan.negative ? 0u - value : value;
}

}  // namespace korvane::addressing
