#include "RegistryValueForms.h"

#include <utility>

#include "Internal.h"

namespace winsim::detail {

RegistryValue RegistryValueFromJson(const Json& value, const std::string& pointer) {
  machinefile::RegistryData read = machinefile::ReadRegistryValue(value, pointer);
  return {read.type, std::move(read.data)};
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
