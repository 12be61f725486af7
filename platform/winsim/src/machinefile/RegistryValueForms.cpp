/*
 * Turns a registry value in its JSON form into a type and bytes, and chooses the JSON to write for
 * a value the machine holds. Reading goes by field name: "type" with "hex" gives the bytes
 * directly, and a single other field fixes the type and how its data is encoded. Writing back runs
 * the file's own form through that same reader, so the two directions agree on what counts as the
 * same value.
 */
#include "RegistryValueForms.h"

#include <limits>

#include "Internal.h"

namespace winsim::detail {

namespace {

// Low byte first: 0x01020304 with size 4 gives 04 03 02 01. Bits above `size` bytes are dropped,
// so callers bound the number first.
std::vector<BYTE> LittleEndian(std::uint64_t value, std::size_t size) {
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

RegistryValue RegistryValueFromJson(const Json& value, const std::string& pointer) {
  ExpectObject(value, pointer);
  CheckFields(value, pointer, {"sz", "dword", "qword", "binary", "multi_sz", "type", "hex"});
  const bool raw = value.contains("type") || value.contains("hex");
  if (raw) {
    if (!value.contains("type") || !value.contains("hex") || value.size() != 2) {
      Fail(pointer, "a raw registry value has exactly \"type\" and \"hex\"");
    }
    return {static_cast<DWORD>(ReadNumber(value["type"], Child(pointer, "type"), 0xFFFFFFFFu)),
            ReadHex(value["hex"], Child(pointer, "hex"))};
  }
  // Each field name may be known and the object still be wrong: this turns away an empty object
  // and a mix such as "sz" with "dword". The code below takes the first member as the only one.
  if (value.size() != 1) {
    Fail(pointer,
         "a registry value is one of {\"sz\": text}, {\"dword\": n}, {\"qword\": n}, {\"binary\": hex}, "
         "{\"multi_sz\": [texts]} or {\"type\": n, \"hex\": hex}");
  }
  const std::string kind = value.begin().key();
  const Json& data = value.begin().value();
  const std::string at = Child(pointer, kind);
  if (kind == "sz") return {REG_SZ, StringData(Utf16FromUtf8(ReadString(data, at)))};
  if (kind == "dword") return {REG_DWORD, LittleEndian(ReadNumber(data, at, 0xFFFFFFFFu), 4)};
  if (kind == "qword") {
    return {REG_QWORD, LittleEndian(ReadNumber(data, at, std::numeric_limits<std::uint64_t>::max()), 8)};
  }
  if (kind == "binary") return {REG_BINARY, ReadHex(data, at)};
  // The other single-field forms have returned by now, which leaves "multi_sz". Each text is read
  // under its own index, so that a failure points at the element.
  ExpectArray(data, at);
  std::vector<std::wstring> texts;
  for (std::size_t i = 0; i < data.size(); ++i) texts.push_back(Utf16FromUtf8(ReadString(data[i], Child(at, i))));
  return {REG_MULTI_SZ, machinefile::MultiStringData(texts)};
}

Json JsonFromRegistryValue(const RegistryValue& value) {
  return machinefile::RegistryValueJson(value.type, value.data);
}

// A value's file form: the one the file already had while the machine still
// holds the same bytes, the shortest one otherwise.
Json FileFormOf(const Json* original, const RegistryValue& now) {
  if (original != nullptr) {
    try {
      // Type and bytes are compared, not JSON text, so a dword the file gives in the raw form
      // stays raw until its value changes. The pointer is empty because a problem found here is
      // swallowed.
      const RegistryValue before = RegistryValueFromJson(*original, "");
      if (before.type == now.type && before.data == now.data) return *original;
    } catch (const FileProblem&) {
      // Not a valid form any more: write the machine's.
    }
  }
  return JsonFromRegistryValue(now);
}

RegistryValues ReadRegistryValues(const Json& values, const std::string& pointer) {
  ExpectObject(values, pointer);
  RegistryValues read;
  for (const auto& member : values.items()) {
    const std::wstring name = Utf16FromUtf8(member.key());
    // A linear search, because names match without regard to case: "Path" after "PATH" is refused.
    // The list keeps the order in which the document yields the members.
    for (const auto& [earlier, value] : read) {
      if (EqualNoCase(earlier, name)) {
        Fail(Child(pointer, member.key()), "value " + Quoted(member.key()) + " is already given as " +
                                               Quoted(Utf8ForMessage(earlier)) +
                                               " (registry names ignore letter case)");
      }
    }
    read.emplace_back(name, RegistryValueFromJson(member.value(), Child(pointer, member.key())));
  }
  return read;
}

}  // namespace winsim::detail
