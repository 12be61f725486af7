// The hex forms of a machine file: blocks as two digits a byte, results as
// "0x" and eight digits, GUIDs braced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machinefile {

using Bytes = std::vector<std::uint8_t>;

// The value of one hex digit of either case; -1 for any other character.
int HexDigit(char c);

// Two lower-case digits a byte, no separators.
std::string HexText(const std::uint8_t* bytes, std::size_t size);
inline std::string HexText(const Bytes& bytes) { return HexText(bytes.data(), bytes.size()); }

// Two digits a byte, either case, nothing between; nothing for anything else.
std::optional<Bytes> BytesFromHex(std::string_view text);

// A platform result as files write it: "0x80004002".
std::string ResultText(std::uint32_t result);
// The result "0x" and eight hex digits stand for; nothing for other text.
std::optional<std::uint32_t> ResultFromText(std::string_view text);

// Whether `text` holds a braced GUID, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
// (either case), at `at`.
bool IsGuidAt(std::string_view text, std::size_t at);
inline bool IsGuidText(std::string_view text) { return text.size() == 38 && IsGuidAt(text, 0); }

}  // namespace machinefile
