// Module paths as a host may pass them, resolved against a fixed catalogue.
// Input: byte 0 bit 0 says whether Windows is 8.1 or later; the rest is the
// path. A path resolves to a record whose device id, endpoint name, type and
// GUID it names, is rejected, or throws the one error resolution documents.
#include <cstring>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "addressing/Conversions.h"
#include "addressing/ModulePath.h"
#include "facade/KorvaneLogger.h"

namespace {

using korvane::AudioModule;
using korvane::ModuleCatalogue;
using korvane::ModuleLocation;
using korvane::ModuleType;

const GUID kFirst{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
const GUID kSecond{0xa1b2c3d4, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

AudioModule Record(const GUID& guid, ModuleLocation location, ModuleType type, const wchar_t* deviceId,
                   const wchar_t* endpointName) {
  AudioModule record;
  record.moduleGuid = guid;
  record.location = location;
  record.type = type;
  record.endpoint.deviceId = deviceId;
  record.endpoint.endpointName = endpointName;
  return record;
}

// Every type on one endpoint, the same GUID elsewhere, and an endpoint whose
// device id and name are empty.
const ModuleCatalogue& Catalogue() {
  static const ModuleCatalogue catalogue{
      Record(kFirst, ModuleLocation::FW, ModuleType::SFX, L"func_01&ven_abcd&dev_1234", L"espeakers"),
      Record(kFirst, ModuleLocation::FW, ModuleType::MFX, L"func_01&ven_abcd&dev_1234", L"espeakers"),
      Record(kFirst, ModuleLocation::FW, ModuleType::EFX, L"func_01&ven_abcd&dev_1234", L"espeakers"),
      Record(kSecond, ModuleLocation::APO, ModuleType::LFX, L"func_01&ven_abcd&dev_1234", L"espeakers"),
      Record(kSecond, ModuleLocation::APO, ModuleType::SFX, L"func_01&ven_abcd&dev_1234", L"emicarray"),
      Record(kFirst, ModuleLocation::APO, ModuleType::EFX, L"", L""),
  };
  return catalogue;
}

bool SameRecord(const AudioModule& a, const AudioModule& b) {
  return a.moduleGuid == b.moduleGuid && a.location == b.location && a.type == b.type &&
         a.endpoint.deviceId == b.endpoint.deviceId && a.endpoint.endpointName == b.endpoint.endpointName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool isWin81OrHigher = (data[0] & 1) != 0;
  const std::wstring path = fuzz::Text(data + 1, size - 1);

  fuzz::CountingLogger host;
  KorvaneLogger logger;
  logger.SetInner(&host);
  AudioModule found;
  bool matched = false;
  try {
    matched = korvane::addressing::FindMatchingAudioModule(logger, path, Catalogue(), isWin81OrHigher, found);
  } catch (const std::runtime_error& error) {
    fuzz::Require(std::strcmp(error.what(), "Invalid module path: invalid module GUID format") == 0,
                  "resolution threw an undocumented error");
    return 0;
  }
  fuzz::Require(host.messages >= 2, "resolution logged less than its call and version lines");
  if (!matched) return 0;

  bool inCatalogue = false;
  for (const AudioModule& record : Catalogue()) inCatalogue = inCatalogue || SameRecord(record, found);
  fuzz::Require(inCatalogue, "resolution found a record that is not in the catalogue");
  const std::vector<std::wstring> elements = korvane::addressing::SplitString(path, L'/');
  fuzz::Require(elements.size() >= 5, "a path of fewer than five elements resolved");
  fuzz::Require(found.endpoint.deviceId == elements[0] && found.endpoint.endpointName == elements[1],
                "resolution matched another endpoint than the path names");
  fuzz::Require(found.moduleGuid == korvane::addressing::StringToGuid(elements[elements.size() - 2]),
                "resolution matched another module than the path names");
  return 0;
}
