/*
 * Builds the APO part of the module catalogue from the endpoints' FX properties. For every
 * endpoint that GetAllAudioEndpoints returns, a first pass turns its four effect slots into
 * records and a second adds the entries of its wrapped module list, so an endpoint's slot records
 * precede its wrapped ones. Both passes append to the same catalogue.
 */
#include <stdexcept>

#include "addressing/Messages.h"
#include "discovery/AudioModulesUtils.h"

namespace korvane::AudioModulesUtils {

namespace {

// Leaves moduleGuid for the caller to fill in before the record joins the catalogue.
AudioModule ApoRecord(const AudioEndpointInfo& endpoint, ModuleType type, ModuleLevel level) {
  AudioModule module;
  module.location = ModuleLocation::APO;
  module.type = type;
  module.level = level;
  module.endpoint = endpoint;
  return module;
}

// The effect slot a wrapped module names, by its FX property id.
ModuleType TypeOfSlotId(int slotId) {
  switch (slotId) {
    case 1:
      return ModuleType::LFX;
    case 5:
      return ModuleType::SFX;
    case 6:
      return ModuleType::MFX;
    case 7:
      return ModuleType::EFX;
    default:
      throw std::runtime_error("Unsupported PID");
  }
}

// The loop index serves twice: slot 2 reads the value whose name ends in "6" and is also cast to
// the ModuleType numbered 2, so FxPropertyIds must keep the enumeration's order. The registry read
// stands outside the try, so its failures end the discovery.
void AddSlotModules(const AudioEndpointInfo& endpoint, KorvaneLogger& logger, ModuleCatalogue& modules) {
  for (int slot = 0; slot < 4; ++slot) {
    const addressing::Bytes value = GetEndpointRegistryValue(
        endpoint, EndpointPropertyStore::FxProperties, addressing::Compose(kFxSlotPropertySet, FxPropertyIds[slot]),
        logger);
    if (value.empty()) continue;
    AudioModule module = ApoRecord(endpoint, static_cast<ModuleType>(slot), ModuleLevel::NOT_WRAPPED);
    try {
      module.moduleGuid = addressing::StringToGuid(addressing::BytesToWideString(value));
    } catch (const std::exception&) {
      continue;  // a slot that names no processing object
    }
    modules.push_back(std::move(module));
  }
}

// With GUID texts A and B, the list "A,5;B,7" gives an SFX and an EFX record. An entry without
// exactly two fields is skipped, but an unknown slot number throws and ends the whole discovery.
void AddWrappedModules(const AudioEndpointInfo& endpoint, KorvaneLogger& logger, ModuleCatalogue& modules) {
  const addressing::Bytes list =
      GetEndpointRegistryValue(endpoint, EndpointPropertyStore::FxProperties, kWrappedModuleList, logger);
  if (list.empty()) return;
  for (const std::wstring& entry : addressing::SplitString(addressing::BytesToWideString(list), L';')) {
    const std::vector<std::wstring> fields = addressing::SplitString(entry, L',');
    if (fields.size() != 2) continue;
    AudioModule module =
        ApoRecord(endpoint, TypeOfSlotId(addressing::ParseShortDecimal(fields[1])), ModuleLevel::WRAPPED);
    module.moduleGuid = addressing::StringToGuid(fields[0]);
    modules.push_back(std::move(module));
  }
}

}  // namespace

ModuleCatalogue DiscoverApoModules(KorvaneLogger& logger) {
  logger.Log(0, L"AudioModulesUtils: DiscoverApoModules() starting...");
  ModuleCatalogue modules;
  for (const AudioEndpointInfo& endpoint : GetAllAudioEndpoints(logger)) {
    AddSlotModules(endpoint, logger, modules);
    AddWrappedModules(endpoint, logger, modules);
  }
  logger.Log(0, L"AudioModulesUtils: DiscoverApoModules() completed successfully.");
  return modules;
}

}  // namespace korvane::AudioModulesUtils
