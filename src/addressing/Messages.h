// How every message of the library is composed: log lines and error texts in
// wide text, exception messages in narrow text, narrow literals widened
// character by character, numbers in decimal, result codes in hexadecimal.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace korvane::addressing {

// A result code (HRESULT or registry error) as messages print it after their
// "0x": the 32-bit pattern in lower-case hexadecimal without leading zeros.
// Any 32-bit integer type: HRESULT, LONG and DWORD are int/unsigned on one
// platform and long/unsigned long on the other.
struct Hex {
  template <class Code, class = std::enable_if_t<std::is_integral_v<Code> && sizeof(Code) == 4>>
  explicit Hex(Code code) : value(static_cast<std::uint32_t>(code)) {}
  std::uint32_t value;
};

template <class Char>
std::basic_ostream<Char>& operator<<(std::basic_ostream<Char>& out, Hex hex) {
  const auto flags = out.flags();
  out << std::hex << std::nouppercase << hex.value;
  out.flags(flags);
  return out;
}

template <class... Parts>
std::wstring Compose(const Parts&... parts) {
  std::wostringstream text;
  (text << ... << parts);
  return text.str();
}

template <class... Parts>
std::string ComposeNarrow(const Parts&... parts) {
  std::ostringstream text;
  (text << ... << parts);
  return text.str();
}

// The failures that end in a result code: the literal ends in "0x" or in a
// blank, and the code follows.
[[noreturn]] inline void ThrowWithCode(const char* literal, std::int32_t code) {
  throw std::runtime_error(ComposeNarrow(literal, Hex(code)));
}

// Exception messages are plain ASCII; widened for error strings and logs.
inline std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace korvane::addressing
