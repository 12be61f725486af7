#include "addressing/ModulePath.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "addressing/Conversions.h"
#include "addressing/Messages.h"

namespace korvane::addressing {

namespace {

constexpr unsigned char kInfo = 0;
constexpr unsigned char kError = 1;
const std::wstring kSubpaths = L"Subpaths";
const std::wstring kModules = L"Modules";
// Logged once per catalogue record on every resolution: kept as text, so
// that a host logger receives them without a new string each time.
const std::wstring kNoMatch = L"NO MATCH";
const std::wstring kMatchFound = L"MATCHING MODULE FOUND";

std::optional<GUID> GuidOf(std::wstring_view text) {
  try {
    return StringToGuid(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The number of "Subpaths" elements names the module type; which type depends
// on the Windows version.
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

bool Matches(const AudioModule& record, const GUID& guid, ModuleType type, std::wstring_view endpointName,
             std::wstring_view deviceId) {
  return record.moduleGuid == guid && record.type == type && record.endpoint.endpointName == endpointName &&
         record.endpoint.deviceId == deviceId;
}

}  // namespace

bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found) {
  logger.LogParts(kInfo, "Calling FindMatchingAudioModule() for module path: ", modulePath);
  logger.LogParts(kInfo, "Is Windows 8.1 or higher: ", isWin81OrHigher ? "YES" : "NO");

  // The path is read in place, element by element: every control call
  // resolves one, so nothing is copied or allocated for it.
  std::size_t count = 0;
  std::wstring_view deviceId;
  std::wstring_view endpointName;
  ForEachElement(modulePath, L'/', [&](std::size_t index, std::wstring_view element) {
    if (index == 0) deviceId = element;
    if (index == 1) endpointName = element;
    count = index + 1;
    return true;
  });
  if (count < 5) {
    logger.Log(kError, L"Invalid module path: too little elements");
    return false;
  }
  const std::size_t guidIndex = count - 2;

  unsigned subpaths = 0;
  std::wstring_view guidText;
  // A "Modules" element before the module GUID has converted that very text
  // already; converting it again would give the same answer.
  std::optional<GUID> checkedGuid;
  bool afterModules = false;  // the element before this one is "Modules"
  bool rejected = false;
  ForEachElement(modulePath, L'/', [&](std::size_t index, std::wstring_view element) {
    if (afterModules) {
      const std::optional<GUID> guid = GuidOf(element);
      if (!guid) {
        rejected = true;
        return false;
      }
      if (index == guidIndex) checkedGuid = guid;
    }
    if (index == guidIndex) guidText = element;
    afterModules = false;
    if (element == kSubpaths) {
      ++subpaths;
    } else if (element == kModules) {
      afterModules = true;
    }
    return true;
  });
  if (rejected) {
    logger.Log(kError, L"Invalid module path - path element expected to be GUID but is not");
    return false;
  }

  const std::optional<ModuleType> type = TypeFromSubpaths(subpaths, isWin81OrHigher);
  if (!type) {
    logger.Log(kError, L"Invalid module path - invalid module type");
    return false;
  }

  GUID moduleGuid{};
  if (checkedGuid) {
    moduleGuid = *checkedGuid;
  } else {
    try {
      moduleGuid = StringToGuid(guidText);
    } catch (const std::exception&) {
      throw std::runtime_error("Invalid module path: invalid module GUID format");
    }
  }
  if (logger.Enabled()) {
    logger.LogParts(kInfo, "Looking for the following module on the module list: ", '\n',  //
                    "* GUID: ", GuidToString(moduleGuid), '\n',                                //
                    "* Type: ", static_cast<std::int32_t>(*type), '\n',                        //
                    "* Endpoint Name: ", endpointName, '\n',                                   //
                    "* Device ID: ", deviceId, '\n');
  }

  // Walked on every control call: whether a host listens is asked once.
  const bool listening = logger.Enabled();
  for (const AudioModule& record : catalogue) {
    if (Matches(record, moduleGuid, *type, endpointName, deviceId)) {
      logger.Log(kInfo, kMatchFound);
      found = record;
      return true;
    }
    if (listening) logger.Log(kInfo, kNoMatch);
  }
  logger.Log(kInfo, L"Matching module not found on the list");
  return false;
}

}  // namespace korvane::addressing
