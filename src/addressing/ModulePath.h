// Module paths: reading one into the module it names and finding that module
// in the catalogue; and, by the same rules, the path that names a record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"

namespace korvane::addressing {

// True and `found` holds a copy of the first matching record; false when the
// path is rejected or no record matches. Throws std::runtime_error when the
// module GUID element is not a GUID.
bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found);

// The module path that names record `index` of the catalogue on this Windows
// version, as the resolver reads it back and finds that very record first;
// or, when no path can, why not.
struct ModulePathOf {
  std::optional<std::wstring> path;
  std::string whyNone;  // plain ASCII
};
ModulePathOf ModulePathFor(const ModuleCatalogue& catalogue, std::size_t index, bool isWin81OrHigher);
// The same for every record, in catalogue order, in time linear in the catalogue.
std::vector<ModulePathOf> ModulePathsFor(const ModuleCatalogue& catalogue, bool isWin81OrHigher);

// "LFX", "SFX", "MFX", "EFX": the last element of a composed path.
const char* ModuleTypeName(ModuleType type);

}  // namespace korvane::addressing
