// How every message of the library is composed: log lines and error texts in
// wide text, exception messages in narrow text, narrow literals widened
// character by character, numbers in decimal, result codes in hexadecimal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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

namespace detail {

// Each part appended in place: messages are composed on every call of the
// control path, so no stream (and its locale) is built for them.
template <class Text>
void AppendHex(Text& out, std::uint32_t value) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out.push_back(static_cast<typename Text::value_type>(digits[--count]));
}

template <class Text, class Number>
void AppendDecimal(Text& out, Number number) {
  using Unsigned = std::make_unsigned_t<Number>;
  char digits[24];
  int count = 0;
  Unsigned magnitude = static_cast<Unsigned>(number);
  if constexpr (std::is_signed_v<Number>) {
    if (number < 0) {
      out.push_back('-');
      magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
    }
  }
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) out.push_back(static_cast<typename Text::value_type>(digits[--count]));
}

template <class Text, class Part>
void Append(Text& out, const Part& part) {
  using Char = typename Text::value_type;
  using Bare = std::decay_t<Part>;
  if constexpr (std::is_same_v<Bare, Hex>) {
    AppendHex(out, part.value);
  } else if constexpr (std::is_same_v<Bare, bool>) {
    out.push_back(static_cast<Char>(part ? '1' : '0'));
  } else if constexpr (std::is_same_v<Bare, char> || std::is_same_v<Bare, wchar_t>) {
    out.push_back(static_cast<Char>(part));
  } else if constexpr (std::is_integral_v<Bare>) {
    AppendDecimal(out, part);
  } else if constexpr (std::is_same_v<Bare, const char*> || std::is_same_v<Bare, char*>) {
    for (const char* c = part; *c != '\0'; ++c) out.push_back(static_cast<Char>(static_cast<unsigned char>(*c)));
  } else if constexpr (std::is_same_v<Bare, std::string>) {
    for (const char c : part) out.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
  } else if constexpr (std::is_same_v<Bare, const wchar_t*> || std::is_same_v<Bare, wchar_t*>) {
    static_assert(std::is_same_v<Char, wchar_t>, "wide text goes into wide messages only");
    out.append(part);
  } else {
    static_assert((std::is_same_v<Bare, std::wstring> || std::is_same_v<Bare, std::wstring_view>) &&
                      std::is_same_v<Char, wchar_t>,
                  "a message part is text, a character, a number or a Hex code");
    out.append(part);
  }
}

// At most how many characters a part adds, so that a message is allocated once.
template <class Part>
std::size_t LengthBound(const Part& part) {
  using Bare = std::decay_t<Part>;
  if constexpr (std::is_same_v<Bare, Hex>) {
    return 8;
  } else if constexpr (std::is_same_v<Bare, bool> || std::is_same_v<Bare, char> || std::is_same_v<Bare, wchar_t>) {
    return 1;
  } else if constexpr (std::is_integral_v<Bare>) {
    return 21;
  } else if constexpr (std::is_same_v<Bare, const char*> || std::is_same_v<Bare, char*>) {
    return std::char_traits<char>::length(part);
  } else if constexpr (std::is_same_v<Bare, const wchar_t*> || std::is_same_v<Bare, wchar_t*>) {
    return std::char_traits<wchar_t>::length(part);
  } else {
    return part.size();
  }
}

}  // namespace detail

// Appends the parts to a message being built piece by piece.
template <class Text, class... Parts>
void AppendTo(Text& text, const Parts&... parts) {
  text.reserve(text.size() + (std::size_t{0} + ... + detail::LengthBound(parts)));
  (detail::Append(text, parts), ...);
}

template <class... Parts>
std::wstring Compose(const Parts&... parts) {
  std::wstring text;
  AppendTo(text, parts...);
  return text;
}

template <class... Parts>
std::string ComposeNarrow(const Parts&... parts) {
  std::string text;
  AppendTo(text, parts...);
  return text;
}

// The failures that end in a result code: the literal ends in "0x" or in a
// blank, and the code follows.
[[noreturn]] inline void ThrowWithCode(const char* literal, std::int32_t code) {
  throw std::runtime_error(ComposeNarrow(literal, Hex(code)));
}

// Exception messages are plain ASCII; widened for error strings and logs.
inline std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace korvane::addressing
