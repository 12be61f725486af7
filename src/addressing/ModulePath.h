// Module paths: reading one into the module it names and finding that module
// in the catalogue; and, by the same rules, the path that names a record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"

namespace korvane::addressing {

// The first record of each module by what a path names of it (module GUID,
// type, endpoint name and device id): the search for a path's record without
// a walk over the catalogue. It points into the records it was built from,
// so it is built anew whenever they change.
class ModuleIndex {
 public:
  explicit ModuleIndex(const ModuleCatalogue& catalogue);
  // The position of the first record of that module, or the catalogue's size.
  std::size_t First(const GUID& moduleGuid, ModuleType type, std::wstring_view endpointName,
                    std::wstring_view deviceId) const;

 private:
  struct Key {
    GUID moduleGuid;
    ModuleType type;
    std::wstring_view endpointName;
    std::wstring_view deviceId;
    bool operator==(const Key& other) const;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::unordered_map<Key, std::size_t, KeyHash> first_;
  std::size_t size_;
};

// True and `found` holds a copy of the first matching record; false when the
// path is rejected or no record matches. Throws std::runtime_error when the
// module GUID element is not a GUID. Without a listener the record is looked
// up in `index` when one is given (built from `catalogue`); a listener hears
// of every record passed over, so it always gets the walk.
bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found,
                             const ModuleIndex* index = nullptr);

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
