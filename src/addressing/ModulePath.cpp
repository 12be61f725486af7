#include "addressing/ModulePath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "addressing/Conversions.h"
#include "addressing/Messages.h"

namespace korvane::addressing {

namespace {

constexpr unsigned char kInfo = 0;
constexpr unsigned char kError = 1;
constexpr std::wstring_view kSubpaths = L"Subpaths";
constexpr std::wstring_view kModules = L"Modules";
// Logged once per catalogue record on every resolution: kept as text, so
// that a host logger receives them without a new string each time.
const std::wstring kNoMatch = L"NO MATCH";
const std::wstring kMatchFound = L"MATCHING MODULE FOUND";

// An element is a keyword only when it is the keyword exactly. Compared
// inline: each element of every resolved path is tested against both.
inline bool IsKeyword(std::wstring_view element, std::wstring_view keyword) {
  return element.size() == keyword.size() && std::equal(element.begin(), element.end(), keyword.begin());
}

std::optional<GUID> GuidOf(std::wstring_view text) {
  try {
    return StringToGuid(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The number of "Subpaths" elements names the module type; which type depends
// on the Windows version.
constexpr unsigned kMostSubpaths = 2;
std::optional<ModuleType> TypeFromSubpaths(unsigned subpaths, bool isWin81OrHigher) {
  switch (subpaths) {
    case 0:
      return isWin81OrHigher ? std::optional<ModuleType>(ModuleType::EFX) : std::nullopt;
    case 1:
      return isWin81OrHigher ? ModuleType::MFX : ModuleType::LFX;
    case 2:
      return ModuleType::SFX;
    default:
      return std::nullopt;
  }
}

// What one walk over a path's elements finds, before any of them is
// converted: conversions are platform calls, made only for a path long enough.
struct PathElements {
  std::size_t count = 0;
  std::wstring_view deviceId;      // the first element
  std::wstring_view endpointName;  // the second
  std::wstring_view nextToLast;    // where the module GUID stands
  unsigned subpaths = 0;           // "Subpaths" elements
  // The first element after a "Modules" element, if any: from there on
  // elements must be GUIDs.
  std::size_t firstGuidIndex = std::wstring_view::npos;
  std::size_t firstGuidOffset = 0;
};

PathElements ReadElements(std::wstring_view modulePath) {
  PathElements path;
  std::wstring_view previous;
  bool afterModules = false;
  ForEachElement(modulePath, L'/', [&](std::size_t index, std::wstring_view element) {
    if (index == 0) path.deviceId = element;
    if (index == 1) path.endpointName = element;
    if (afterModules && path.firstGuidIndex == std::wstring_view::npos) {
      path.firstGuidIndex = index;
      path.firstGuidOffset = static_cast<std::size_t>(element.data() - modulePath.data());
    }
    path.nextToLast = previous;
    previous = element;
    path.count = index + 1;
    afterModules = false;
    if (IsKeyword(element, kSubpaths)) {
      ++path.subpaths;
    } else if (IsKeyword(element, kModules)) {
      afterModules = true;
    }
    return true;
  });
  return path;
}

// Converts, in path order, every element that follows a "Modules" element;
// false at the first that is no GUID. Converting the module GUID element here
// hands its GUID out through `moduleGuid`, so it is not converted twice.
bool CheckGuidElements(std::wstring_view modulePath, const PathElements& path, std::size_t guidIndex,
                       std::optional<GUID>& moduleGuid) {
  if (path.firstGuidIndex == std::wstring_view::npos) return true;
  bool afterModules = true;
  bool rejected = false;
  // The tail starts at an element, so it splits into the path's own last elements.
  ForEachElement(modulePath.substr(path.firstGuidOffset), L'/', [&](std::size_t offset, std::wstring_view element) {
    const std::size_t index = path.firstGuidIndex + offset;
    if (afterModules) {
      const std::optional<GUID> guid = GuidOf(element);
      if (!guid) {
        rejected = true;
        return false;
      }
      if (index == guidIndex) moduleGuid = guid;
    }
    afterModules = IsKeyword(element, kModules);
    return true;
  });
  return !rejected;
}

// GUIDs compared as two 8-byte words: a record of another module is passed
// over after one compare.
inline std::uint64_t GuidWord(const GUID& guid, std::size_t word) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&guid) + 8 * word, sizeof value);
  return value;
}
inline bool SameGuid(const GUID& a, const GUID& b) {
  return GuidWord(a, 0) == GuidWord(b, 0) && GuidWord(a, 1) == GuidWord(b, 1);
}

// Inline: the catalogue walk runs it once per record on every control call,
// and a call per record costs more than the comparison itself.
inline bool Matches(const AudioModule& record, const GUID& guid, ModuleType type, std::wstring_view endpointName,
                    std::wstring_view deviceId) {
  return SameGuid(record.moduleGuid, guid) && record.type == type && record.endpoint.endpointName == endpointName &&
         record.endpoint.deviceId == deviceId;
}

// What a path names, or at which rule it is refused.
enum class Reading { Named, TooShort, NotGuid, BadType, BadModuleGuid };

struct NamedModule {
  GUID moduleGuid{};
  ModuleType type = ModuleType::EFX;
  std::wstring_view endpointName;
  std::wstring_view deviceId;
};

// The one reading of a module path: the resolver logs its outcome, the
// catalogue reads the paths it composes back through it.
Reading ReadModulePath(std::wstring_view modulePath, bool isWin81OrHigher, NamedModule& named) {
  // The path is read in place: every control call resolves one, so nothing
  // is copied or allocated for it.
  const PathElements path = ReadElements(modulePath);
  if (path.count < 5) return Reading::TooShort;
  const std::size_t guidIndex = path.count - 2;
  std::optional<GUID> checkedGuid;
  if (!CheckGuidElements(modulePath, path, guidIndex, checkedGuid)) return Reading::NotGuid;
  const std::optional<ModuleType> type = TypeFromSubpaths(path.subpaths, isWin81OrHigher);
  if (!type) return Reading::BadType;
  if (checkedGuid) {
    named.moduleGuid = *checkedGuid;
  } else {
    const std::optional<GUID> guid = GuidOf(path.nextToLast);
    if (!guid) return Reading::BadModuleGuid;
    named.moduleGuid = *guid;
  }
  named.type = *type;
  named.endpointName = path.endpointName;
  named.deviceId = path.deviceId;
  return Reading::Named;
}

// The "Subpaths" count that names `type` on this Windows version, found from
// the reading rule itself.
std::optional<unsigned> SubpathsFor(ModuleType type, bool isWin81OrHigher) {
  for (unsigned subpaths = 0; subpaths <= kMostSubpaths; ++subpaths) {
    if (TypeFromSubpaths(subpaths, isWin81OrHigher) == type) return subpaths;
  }
  return std::nullopt;
}

std::string SubpathsText(unsigned subpaths) {
  switch (subpaths) {
    case 0:
      return "a path without \"Subpaths\"";
    case 1:
      return "one \"Subpaths\"";
    default:
      return ComposeNarrow(subpaths, " \"Subpaths\"");
  }
}

// Why a type has no path on this version: what its count on the other
// version means here.
std::string WhyNoPath(ModuleType type, bool isWin81OrHigher) {
  std::string why = ComposeNarrow(ModuleTypeName(type), " modules have no module path ",
                                  isWin81OrHigher ? "on Windows 8.1 or later" : "before Windows 8.1", " (");
  const std::optional<unsigned> elsewhere = SubpathsFor(type, !isWin81OrHigher);
  if (!elsewhere) return why + "no path names them on any Windows version)";
  const std::optional<ModuleType> meant = TypeFromSubpaths(*elsewhere, isWin81OrHigher);
  AppendTo(why, SubpathsText(*elsewhere), meant ? ComposeNarrow(" means ", ModuleTypeName(*meant))
                                                : std::string(" is refused"),
           " there)");
  return why;
}

}  // namespace

const char* ModuleTypeName(ModuleType type) {
  switch (type) {
    case ModuleType::LFX:
      return "LFX";
    case ModuleType::SFX:
      return "SFX";
    case ModuleType::MFX:
      return "MFX";
    case ModuleType::EFX:
      return "EFX";
  }
  return "?";
}

ModuleIndex::ModuleIndex(const ModuleCatalogue& catalogue) : size_(catalogue.size()) {
  first_.reserve(catalogue.size());
  for (std::size_t index = 0; index < catalogue.size(); ++index) {
    const AudioModule& record = catalogue[index];
    // emplace keeps the first position of a module that appears again.
    first_.emplace(Key{record.moduleGuid, record.type, record.endpoint.endpointName, record.endpoint.deviceId},
                   index);
  }
}

std::size_t ModuleIndex::First(const GUID& moduleGuid, ModuleType type, std::wstring_view endpointName,
                               std::wstring_view deviceId) const {
  const auto found = first_.find(Key{moduleGuid, type, endpointName, deviceId});
  return found == first_.end() ? size_ : found->second;
}

// The comparison the walk makes, so that both searches find the same record.
bool ModuleIndex::Key::operator==(const Key& other) const {
  return SameGuid(moduleGuid, other.moduleGuid) && type == other.type && endpointName == other.endpointName &&
         deviceId == other.deviceId;
}

std::size_t ModuleIndex::KeyHash::operator()(const Key& key) const {
  const std::hash<std::wstring_view> text;
  std::size_t hash = std::hash<std::uint64_t>()(GuidWord(key.moduleGuid, 0) ^ GuidWord(key.moduleGuid, 1));
  for (const std::size_t part : {static_cast<std::size_t>(key.type), text(key.endpointName), text(key.deviceId)}) {
    hash ^= part + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  }
  return hash;
}

bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found,
                             const ModuleIndex* index) {
  logger.LogParts(kInfo, "Calling FindMatchingAudioModule() for module path: ", modulePath);
  logger.LogParts(kInfo, "Is Windows 8.1 or higher: ", isWin81OrHigher ? "YES" : "NO");

  NamedModule named;
  switch (ReadModulePath(modulePath, isWin81OrHigher, named)) {
    case Reading::Named:
      break;
    case Reading::TooShort:
      logger.Log(kError, L"Invalid module path: too little elements");
      return false;
    case Reading::NotGuid:
      logger.Log(kError, L"Invalid module path - path element expected to be GUID but is not");
      return false;
    case Reading::BadType:
      logger.Log(kError, L"Invalid module path - invalid module type");
      return false;
    case Reading::BadModuleGuid:
      throw std::runtime_error("Invalid module path: invalid module GUID format");
  }
  if (logger.Enabled()) {
    logger.LogParts(kInfo, "Looking for the following module on the module list: ", '\n',  //
                    "* GUID: ", GuidToString(named.moduleGuid), '\n',                      //
                    "* Type: ", static_cast<std::int32_t>(named.type), '\n',               //
                    "* Endpoint Name: ", named.endpointName, '\n',                         //
                    "* Device ID: ", named.deviceId, '\n');
  }

  // Walked on every control call: what is sought is held in a copy no other
  // code can reach, so that it stays in registers across the logger's calls.
  // Without a listener there is no line per record: the record is looked up
  // in the index, or found by a plain search.
  const NamedModule sought = named;
  const auto matches = [&sought](const AudioModule& record) {
    return Matches(record, sought.moduleGuid, sought.type, sought.endpointName, sought.deviceId);
  };
  const auto matchesOrLogs = [&](const AudioModule& record) {
    if (matches(record)) return true;
    logger.Log(kInfo, kNoMatch);
    return false;
  };
  auto match = catalogue.end();
  if (logger.Enabled()) {
    match = std::find_if(catalogue.begin(), catalogue.end(), matchesOrLogs);
  } else if (index != nullptr) {
    const std::size_t first = index->First(sought.moduleGuid, sought.type, sought.endpointName, sought.deviceId);
    if (first < catalogue.size()) match = catalogue.begin() + static_cast<std::ptrdiff_t>(first);
  } else {
    match = std::find_if(catalogue.begin(), catalogue.end(), matches);
  }
  if (match == catalogue.end()) {
    logger.Log(kInfo, L"Matching module not found on the list");
    return false;
  }
  logger.Log(kInfo, kMatchFound);
  found = *match;
  return true;
}

namespace {

// The path composed from the record's own fields, when the resolver reads it
// back as this record; or why none names it. Earlier records are not looked at.
ModulePathOf OwnPath(const AudioModule& record, bool isWin81OrHigher) {
  ModulePathOf result;
  const std::optional<unsigned> subpaths = SubpathsFor(record.type, isWin81OrHigher);
  if (!subpaths) {
    result.whyNone = WhyNoPath(record.type, isWin81OrHigher);
    return result;
  }
  std::wstring path = Compose(record.endpoint.deviceId, '/', record.endpoint.endpointName);
  for (unsigned i = 0; i < *subpaths; ++i) AppendTo(path, '/', kSubpaths);
  AppendTo(path, '/', kModules, '/', GuidToString(record.moduleGuid), '/', ModuleTypeName(record.type));

  // Offered only when the resolver reads it back as this very module: a
  // device id or name may hold a '/' or a keyword of the path.
  NamedModule named;
  if (ReadModulePath(path, isWin81OrHigher, named) != Reading::Named ||
      !Matches(record, named.moduleGuid, named.type, named.endpointName, named.deviceId)) {
    result.whyNone =
        "the device id or endpoint name holds a '/' or a path keyword, so no module path names this module";
    return result;
  }
  result.path = std::move(path);
  return result;
}

// The resolver takes the first record that matches: an earlier one with the
// same module GUID, type, endpoint name and device id takes the path.
bool SameModule(const AudioModule& a, const AudioModule& b) {
  return Matches(a, b.moduleGuid, b.type, b.endpoint.endpointName, b.endpoint.deviceId);
}

ModulePathOf ShadowedBy(std::size_t earlier) {
  ModulePathOf result;
  result.whyNone = ComposeNarrow("its module path names module #", earlier,
                                 " first (the same module GUID, type, endpoint name and device id)");
  return result;
}

}  // namespace

ModulePathOf ModulePathFor(const ModuleCatalogue& catalogue, std::size_t index, bool isWin81OrHigher) {
  const AudioModule& record = catalogue.at(index);
  ModulePathOf result = OwnPath(record, isWin81OrHigher);
  if (!result.path) return result;
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (SameModule(catalogue[earlier], record)) return ShadowedBy(earlier);
  }
  return result;
}

std::vector<ModulePathOf> ModulePathsFor(const ModuleCatalogue& catalogue, bool isWin81OrHigher) {
  // The first record of each module from the index: a search among the
  // earlier records for every record grows with the square of the catalogue.
  const ModuleIndex index(catalogue);
  std::vector<ModulePathOf> paths;
  paths.reserve(catalogue.size());
  for (std::size_t position = 0; position < catalogue.size(); ++position) {
    const AudioModule& record = catalogue[position];
    ModulePathOf result = OwnPath(record, isWin81OrHigher);
    const std::size_t first =
        result.path ? index.First(record.moduleGuid, record.type, record.endpoint.endpointName,
                                  record.endpoint.deviceId)
                    : position;
    paths.push_back(first != position ? ShadowedBy(first) : std::move(result));
  }
  return paths;
}

}  // namespace korvane::addressing
