// Text, number and GUID conversions shared by every component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devicepath/DevicePath.h"
#include "platform/WinApi.h"

namespace korvane::addressing {

using Bytes = std::vector<unsigned char>;

// Bytes a callee reads and does not keep: a host's block or a Bytes, without
// copying either.
struct ByteSpan {
  ByteSpan(const unsigned char* first, std::size_t count) : data(first), size(count) {}
  // Implicit: a Bytes is such a block.
  ByteSpan(const Bytes& bytes) : data(bytes.data()), size(bytes.size()) {}
  const unsigned char* data;
  std::size_t size;
};

// Elements between delimiters; empty elements are kept, except that a
// delimiter at the very end adds none. Empty text gives no element.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t delimiter);
// The same elements, as views into `text`, handed one by one to
// `visit(index, element)`, which returns false to stop; nothing is allocated.
template <class Visit>
void ForEachElement(std::wstring_view text, wchar_t delimiter, Visit&& visit) {
  devicepath::ForEachElement(text, delimiter, std::forward<Visit>(visit));
}

// Braced, lower-case, 38 characters.
std::wstring GuidToString(const GUID& guid);

// Through the platform's CLSIDFromString; throws std::runtime_error with the
// failing code. The text counts up to its first zero character.
GUID StringToGuid(std::wstring_view text);

// UTF-16LE code units, then a terminating zero unit.
Bytes WideStringToBytes(const std::wstring& text);

// Two bytes a character, low byte first; an odd last byte is dropped and zero
// units are kept.
std::wstring BytesToWideString(const Bytes& bytes);

// Short decimal fields such as property ids: leading white space and a sign
// allowed, digits up to the first non-digit, 32-bit signed range. Throws
// std::invalid_argument("invalid stoi argument") when no digit starts the text,
// std::out_of_range("stoi argument out of range") beyond the range.
int ParseShortDecimal(const std::wstring& text);

// Parameter numbers of firmware modules: the same reading, but the whole text
// must be the number and the range is unsigned 32-bit on every platform, with a
// '-' negating in that range. Throws std::invalid_argument("invalid stoul
// argument") when no digit starts the text, std::out_of_range("stoul argument
// out of range") beyond 32 bits, std::runtime_error("The input string does not
// represent an integer number") when anything follows the number.
std::uint32_t ParseParameterId(const std::wstring& text);

}  // namespace korvane::addressing
