/*
 * Turns single JSON values into checked C++ values and stops at the first wrong one by throwing a
 * FileProblem that carries its JSON pointer. Callers extend the pointer with Child as they descend
 * and hand it to a typed reader, which tests the JSON type before it takes the value out, then
 * checks the range or the text form. The converters for hex bytes and part names return an empty
 * optional instead of throwing, so their callers choose the message. The calls share no changing
 * state, only a constant table of names.
 */
#include "FileValues.h"

#include <algorithm>

#include "Internal.h"
#include "unicode/Unicode.h"

namespace winsim::detail {

// Never returns, which lets the readers below use a value right after its check, without an else
// branch.
void Fail(const std::string& pointer, std::string text) { throw FileProblem{pointer, std::move(text)}; }

std::string Child(const std::string& pointer, const std::string& key) {
  std::string escaped;
  // One pass over the key, so the '~' that an escape adds is not escaped again: "a/b~c" becomes
  // "a~1b~0c".
  for (const char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return pointer + "/" + escaped;
}

std::string Child(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

// UTF-8 (already checked by the JSON parser) to UTF-16 code units, one per
// wchar_t, as the platform keeps text.
std::wstring Utf16FromUtf8(const std::string& utf8) {
  std::wstring units;
  for (std::size_t at = 0; at < utf8.size();) {
    // The loop has no step of its own: NextFromUtf8 moves `at` past what it read.
    unicode::AppendUtf16(units, unicode::NextFromUtf8(utf8, at).value_or(unicode::kReplacement));
  }
  return units;
}

std::string Utf8ForMessage(const std::wstring& units) {
  const std::optional<std::string> text = machinefile::Utf8(units);
  return text ? *text : std::string("?");
}

namespace {

// Gives 0 to 15, or -1 for any other character, so callers need only test the sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<BYTE>> BytesFromHex(const std::string& text) {
  // Must come before the loop, which reads text[i + 1] without a bounds check. Empty text passes
  // and gives an empty vector, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "7F" gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
  }
  return bytes;
}

std::optional<PartRef> PartFromLocalId(UINT localId) {
  // The low half is the number and the high half picks the kind: 0x00020005 is node 5, while
  // 0x00030005 is no part.
  const UINT id = localId & 0xFFFFu;
  if ((localId & 0xFFFF0000u) == 0x00010000u) return Pin(id);
  if ((localId & 0xFFFF0000u) == 0x00020000u) return Node(id);
  return std::nullopt;
}

// "pin:N" or "node:N" with N decimal.
std::optional<PartRef> PartFromName(const std::string& text) {
  std::string digits;
  PartRef::Kind kind;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind("pin:", 0) == 0) {
    kind = PartRef::Kind::Pin;
    digits = text.substr(4);
  } else if (text.rfind("node:", 0) == 0) {
    kind = PartRef::Kind::Node;
    digits = text.substr(5);
  } else {
    return std::nullopt;
  }
  // Ten digits reach at most 9999999999, so the 64-bit sum below cannot overflow before the range
  // check. Leading zeros are accepted: "pin:0007" is pin 7.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFu) return std::nullopt;  // a local id keeps 16 bits of it
  return PartRef{kind, static_cast<UINT>(value)};
}

std::string Describe(const Json& value) {
  if (value.is_string()) return "the text " + Quoted(value.get<std::string>());
  // Only the kind is named, so a large subtree does not fill the message.
  if (value.is_structured()) return std::string("an ") + (value.is_object() ? "object" : "array");
  return value.dump();
}

void ExpectObject(const Json& value, const std::string& pointer) {
  if (!value.is_object()) Fail(pointer, "expected an object, found " + Describe(value));
}

void ExpectArray(const Json& value, const std::string& pointer) {
  if (!value.is_array()) Fail(pointer, "expected an array, found " + Describe(value));
}

// Stops a misspelt optional field from being silently ignored; the pointer names the unknown
// member itself.
void CheckFields(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed) {
  for (const auto& member : object.items()) {
    const bool known =
        std::any_of(allowed.begin(), allowed.end(), [&](const char* name) { return member.key() == name; });
    if (known) continue;
    std::string list;
    for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
    Fail(Child(pointer, member.key()), "unknown field " + Quoted(member.key()) + " (known here: " + list + ")");
  }
}

// The pointer reaches into `object` and is valid only as long as that is. A member holding JSON
// null is still found, and its typed reader then refuses it.
const Json* Member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::uint64_t ReadNumber(const Json& value, const std::string& pointer, std::uint64_t max) {
  // Negative numbers and fractions are not unsigned, so -1 and 1.5 are refused. `max` is
  // inclusive, and callers rely on it when they cast the result to a narrower type.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    Fail(pointer, "expected a whole number from 0 to " + std::to_string(max) + ", found " + Describe(value));
  }
  return value.get<std::uint64_t>();
}

std::string ReadString(const Json& value, const std::string& pointer) {
  if (!value.is_string()) Fail(pointer, "expected a text, found " + Describe(value));
  return value.get<std::string>();
}

bool ReadBool(const Json& value, const std::string& pointer) {
  if (!value.is_boolean()) Fail(pointer, "expected true or false, found " + Describe(value));
  return value.get<bool>();
}

GUID ReadGuid(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  GUID guid{};
  const std::wstring units = Utf16FromUtf8(text);
  if (!ParseGuid(units.c_str(), guid)) {
    Fail(pointer, Quoted(text) + " is not a GUID (expected the braced form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx})");
  }
  return guid;
}

std::vector<BYTE> ReadHex(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  if (text.size() % 2 != 0) {
    Fail(pointer, "hex text " + Quoted(text) + " has an odd number of digits (two digits a byte)");
  }
  // The odd length is already ruled out, so an empty result can only mean a bad digit.
  const std::optional<std::vector<BYTE>> bytes = BytesFromHex(text);
  if (!bytes) Fail(pointer, "hex text " + Quoted(text) + " holds a character that is not a hex digit");
  return *bytes;
}

HRESULT ReadResult(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  // With this form ensured, std::stoul below neither throws nor stops early, and eight digits fit
  // in 32 bits. An upper-case "0X" is refused.
  const bool form = text.size() == 10 && text.compare(0, 2, "0x") == 0 &&
                    std::all_of(text.begin() + 2, text.end(), [](char c) { return HexDigit(c) >= 0; });
  if (!form) {
    Fail(pointer, Quoted(text) + " is not a result (expected 0x and eight hex digits, such as \"0x80004002\")");
  }
  const auto result = static_cast<HRESULT>(std::stoul(text.substr(2), nullptr, 16));
  // A failure has the top bit set, so "0x00000001" is refused here although its form is right.
  if (!FAILED(result)) Fail(pointer, Quoted(text) + " is a success; a recorded answer is a failure");
  return result;
}

const std::vector<std::pair<const char*, ConnectorType>>& ConnectorTypeNames() {
  static const std::vector<std::pair<const char*, ConnectorType>> names = {
      {"Unknown_Connector", Unknown_Connector}, {"Physical_Internal", Physical_Internal},
      {"Physical_External", Physical_External}, {"Software_IO", Software_IO},
      {"Software_Fixed", Software_Fixed},       {"Network", Network},
  };
  return names;
}

}  // namespace winsim::detail
