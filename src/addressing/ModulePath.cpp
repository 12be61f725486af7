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

bool IsGuidText(const std::wstring& text) {
  try {
    StringToGuid(text);
    return true;
  } catch (...) {
    return false;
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

bool Matches(const AudioModule& record, const GUID& guid, ModuleType type, const std::wstring& endpointName,
             const std::wstring& deviceId) {
  return record.moduleGuid == guid && record.type == type && record.endpoint.endpointName == endpointName &&
         record.endpoint.deviceId == deviceId;
}

}  // namespace

bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found) {
  logger.LogParts(kInfo, "Calling FindMatchingAudioModule() for module path: ", modulePath);
  logger.LogParts(kInfo, "Is Windows 8.1 or higher: ", isWin81OrHigher ? "YES" : "NO");

  const std::vector<std::wstring> elements = SplitString(modulePath, L'/');
  if (elements.size() < 5) {
    logger.Log(kError, L"Invalid module path: too little elements");
    return false;
  }

  unsigned subpaths = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i] == kSubpaths) {
      ++subpaths;
    } else if (elements[i] == kModules && i + 1 < elements.size() && !IsGuidText(elements[i + 1])) {
      logger.Log(kError, L"Invalid module path - path element expected to be GUID but is not");
      return false;
    }
  }

  const std::optional<ModuleType> type = TypeFromSubpaths(subpaths, isWin81OrHigher);
  if (!type) {
    logger.Log(kError, L"Invalid module path - invalid module type");
    return false;
  }

  GUID moduleGuid{};
  try {
    moduleGuid = StringToGuid(elements[elements.size() - 2]);
  } catch (const std::exception&) {
    throw std::runtime_error("Invalid module path: invalid module GUID format");
  }
  const std::wstring& deviceId = elements[0];
  const std::wstring& endpointName = elements[1];

  logger.LogParts(kInfo, "Looking for the following module on the module list: ", '\n',  //
                  "* GUID: ", GuidToString(moduleGuid), '\n',                                //
                  "* Type: ", static_cast<std::int32_t>(*type), '\n',                        //
                  "* Endpoint Name: ", endpointName, '\n',                                   //
                  "* Device ID: ", deviceId, '\n');

  for (const AudioModule& record : catalogue) {
    if (Matches(record, moduleGuid, *type, endpointName, deviceId)) {
      logger.Log(kInfo, kMatchFound);
      found = record;
      return true;
    }
    logger.Log(kInfo, kNoMatch);
  }
  logger.Log(kInfo, L"Matching module not found on the list");
  return false;
}

}  // namespace korvane::addressing
