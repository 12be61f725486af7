// A registry value in a machine file, both ways: each form a file may give
// ({"sz": text}, {"dword": n}, {"qword": n}, {"binary": hex}, {"multi_sz":
// [texts]}, {"type": n, "hex": hex}) read into the bytes the registry keeps,
// and those bytes written back in the shortest form that holds them exactly.
#pragma once

#include <string>

#include "FileValues.h"

namespace winsim::detail {

RegistryValue RegistryValueFromJson(const Json& value, const std::string& pointer);
Json JsonFromRegistryValue(const RegistryValue& value);
// A value's file form when it is written back: `original` (the form the file
// had, or null) while the machine still holds the same bytes, the shortest
// form of what it holds otherwise.
Json FileFormOf(const Json* original, const RegistryValue& now);

// The values of one key, an object of name to value; names are unique
// without regard to letter case.
RegistryValues ReadRegistryValues(const Json& values, const std::string& pointer);

}  // namespace winsim::detail
