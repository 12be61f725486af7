// Reading a machine file's values: where a problem is (JSON pointers), the
// text and hex forms the file uses, part names, and the typed readers, each
// refusing a wrong value with a message that says what was expected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machinefile/Forms.h"
#include "winsim/AudioHardware.h"

namespace winsim::detail {

using Json = machinefile::Json;
using machinefile::Quoted;

// What is wrong and where (a JSON pointer, or a line and column); the loader
// adds the file name when it turns this into a MachineFileError.
struct FileProblem {
  std::string position;
  std::string text;
};

[[noreturn]] void Fail(const std::string& pointer, std::string text);

// The pointer of a member or an element below `pointer`.
std::string Child(const std::string& pointer, const std::string& key);
std::string Child(const std::string& pointer, std::size_t index);

// UTF-8 (already checked by the JSON parser) to UTF-16 code units, one per
// wchar_t, as the platform keeps text.
std::wstring Utf16FromUtf8(const std::string& utf8);
// UTF-16 code units as UTF-8 for a message; "?" for text with a lone surrogate.
std::string Utf8ForMessage(const std::wstring& units);

// Two hex digits a byte, either case; nothing for anything else.
std::optional<std::vector<BYTE>> BytesFromHex(const std::string& text);

// The part of a local id (connector 0x0001xxxx, subunit 0x0002xxxx).
std::optional<PartRef> PartFromLocalId(UINT localId);
// The part a name "pin:N" or "node:N" (N decimal) stands for.
std::optional<PartRef> PartFromName(const std::string& text);

// ---- Typed readers: each fails at `pointer` with what it expected ----------

std::string Describe(const Json& value);
void ExpectObject(const Json& value, const std::string& pointer);
void ExpectArray(const Json& value, const std::string& pointer);
// Refuses a member whose name is not one of `allowed`, listing them.
void CheckFields(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed);
// The member `name`, or null.
const Json* Member(const Json& object, const char* name);
std::uint64_t ReadNumber(const Json& value, const std::string& pointer, std::uint64_t max);
std::string ReadString(const Json& value, const std::string& pointer);
bool ReadBool(const Json& value, const std::string& pointer);
GUID ReadGuid(const Json& value, const std::string& pointer);
std::vector<BYTE> ReadHex(const Json& value, const std::string& pointer);
// A failed platform result as machine files write it: "0x80004002".
HRESULT ReadResult(const Json& value, const std::string& pointer);

// One of a fixed set of names.
template <class Enum>
Enum ReadName(const Json& value, const std::string& pointer, const std::vector<std::pair<const char*, Enum>>& names) {
  const std::string text = ReadString(value, pointer);
  std::string list;
  for (const auto& [name, item] : names) {
    if (text == name) return item;
    list += std::string(list.empty() ? "" : ", ") + name;
  }
  Fail(pointer, Quoted(text) + " is not one of " + list);
}

const std::vector<std::pair<const char*, ConnectorType>>& ConnectorTypeNames();

}  // namespace winsim::detail
