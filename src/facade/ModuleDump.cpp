/*
 * Builds one text from the whole catalogue and hands it to the logger in a single call at level 0.
 * A heading comes first, then a block for each record in catalogue order, and last the two counts,
 * tallied in the same pass. An empty catalogue still yields the heading and two zero counts.
 */
#include "facade/ModuleDump.h"

#include "addressing/Conversions.h"
#include "addressing/Messages.h"

namespace korvane {

namespace {
constexpr const char* kRule = "=======================================";
}

void DumpAudioModules(KorvaneLogger& logger, const ModuleCatalogue& catalogue) {
  using addressing::AppendTo;
  // The dump runs to hundreds of bytes a module: formed only for a listener.
  if (!logger.Enabled()) return;
  std::wstring dump = addressing::Compose(kRule, '\n', "Discovered audio modules: ", '\n', kRule, '\n');
  unsigned firmwareCount = 0;
  unsigned apoCount = 0;
  unsigned index = 0;
  for (const AudioModule& module : catalogue) {
    // Numbering starts at 0, so the first record reads "Module #0". The enumerations print as
    // their numbers; a flow that was never set shows as 3.
    AppendTo(dump, "Module #", index++, ": ", '\n',                                                   //
             "* Module GUID: ", addressing::GuidToString(module.moduleGuid), '\n',                    //
             "* DeviceId: ", module.endpoint.deviceId, '\n',                                          //
             "* EndpointName: ", module.endpoint.endpointName, '\n',                                  //
             "* Audio Endpoint GUID: ", addressing::GuidToString(module.endpoint.endpointGuid), '\n',  //
             "* Location (0 = UNKNOWN, 1 = FW, 2 = APO): ", static_cast<std::int32_t>(module.location), '\n',
             "* Level (0 = NOT_WRAPPED, 1 = WRAPPED): ", static_cast<std::int32_t>(module.level), '\n',
             "* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): ", static_cast<std::int32_t>(module.type), '\n',
             "* Flow (0 = Render, 1 = Capture): ", static_cast<std::int32_t>(module.endpoint.flow), '\n',
             "* Property pin ID (FW modules only): ", module.propertyPinId, '\n');
    // A record whose location is UNKNOWN is listed but adds to neither count, so the two can sum
    // to less than the number of records.
    if (module.location == ModuleLocation::FW) ++firmwareCount;
    if (module.location == ModuleLocation::APO) ++apoCount;
  }
  AppendTo(dump, '\n', "Discovered FW audio module(s) count: ", firmwareCount, '\n',
           "Discovered APO audio module(s) count: ", apoCount, '\n', '\n');
  logger.Log(0, dump);
}

}  // namespace korvane
