// Reading a machine-file document: the text parsed into its document, where
// a problem is (JSON pointers), and the typed readers, each refusing a wrong
// value with a message that says what was expected. winsim's loader, the
// snapshot tests and korvanectl's restore all read files through these.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machinefile/Forms.h"
#include "machinefile/Hex.h"
#include "machinefile/Vocabulary.h"

namespace machinefile {

// What is wrong and where: a JSON pointer, or a line and column for text
// that is not JSON. Whoever reads the file adds its name.
struct Problem {
  std::string position;
  std::string text;
};

[[noreturn]] void Fail(const std::string& pointer, std::string text);

// The document of `text`, in the order its author wrote it. Throws Problem:
// with a line and column for text that is not JSON or nests deeper than 256
// arrays and objects, with the member's pointer for a duplicate (which JSON
// leaves undefined).
Json ParseDocument(const std::string& text);

// The pointer of a member or an element below `pointer`.
std::string Child(const std::string& pointer, const std::string& key);
std::string Child(const std::string& pointer, std::size_t index);

// UTF-8 (already checked by the parser) to UTF-16 code units, one per
// wchar_t, as the platform keeps text.
std::wstring Utf16FromUtf8(const std::string& utf8);

// Adds a member that `object` does not hold yet, at its end, without the
// search for one of that name that adding by name makes (which grows with
// the members already there).
void AppendMember(Json& object, std::string name, Json value);

// ---- Typed readers: each fails at `pointer` with what it expected ----------

std::string Describe(const Json& value);
void ExpectObject(const Json& value, const std::string& pointer);
void ExpectArray(const Json& value, const std::string& pointer);
// Refuses a member whose name is not one of `allowed`, listing them.
void CheckFields(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed);
void CheckFields(const Json& object, const std::string& pointer, const std::vector<std::string_view>& allowed);
// The same for the names of a table, and `more` after them.
template <class T, std::size_t N>
void CheckFields(const Json& object, const std::string& pointer, const Words<T, N>& words,
                 std::initializer_list<const char*> more = {}) {
  std::vector<std::string_view> allowed;
  for (const Word<T>& word : words) allowed.push_back(word.name);
  allowed.insert(allowed.end(), more.begin(), more.end());
  CheckFields(object, pointer, allowed);
}
// The member `name`, or null.
const Json* Member(const Json& object, const char* name);
// An optional array or object member of `object` (at `pointer`); an empty
// one when it is absent.
const Json& ArrayMember(const Json& object, const char* name, const std::string& pointer);
const Json& ObjectMember(const Json& object, const char* name, const std::string& pointer);
std::uint64_t ReadNumber(const Json& value, const std::string& pointer, std::uint64_t max);
std::string ReadString(const Json& value, const std::string& pointer);
bool ReadBool(const Json& value, const std::string& pointer);
Bytes ReadHex(const Json& value, const std::string& pointer);
// A braced GUID, as written.
std::string ReadGuidText(const Json& value, const std::string& pointer);
// A failed platform result as files write it: "0x80004002".
std::uint32_t ReadResult(const Json& value, const std::string& pointer);
// A parameter id: a member name of decimal digits, from 0 to 4294967295.
std::uint32_t ReadParameterId(const std::string& key, const std::string& pointer);

// One of the names of a table.
template <class T, std::size_t N>
T ReadName(const Json& value, const std::string& pointer, const Words<T, N>& words) {
  const std::string text = ReadString(value, pointer);
  if (const std::optional<T> found = ValueOf(words, text)) return *found;
  Fail(pointer, Quoted(text) + " is not one of " + NameList(words));
}

// A registry value in any of its file forms, as the registry keeps it.
struct RegistryData {
  std::uint32_t type = 0;
  Bytes data;
};
RegistryData ReadRegistryValue(const Json& value, const std::string& pointer);

// What the policy-configuration object answered for an FX value.
struct FxAnswerForm {
  FxAnswerKind kind = FxAnswerKind::Empty;
  std::uint32_t number = 0;  // Ui4, and Failed's result
  Bytes blob;
  std::string text;  // Text; Failed's result as written
};
FxAnswerForm ReadFxAnswer(const Json& value, const std::string& pointer);

}  // namespace machinefile
