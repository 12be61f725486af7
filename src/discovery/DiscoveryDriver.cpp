#include "discovery/AudioModulesUtils.h"

namespace korvane::AudioModulesUtils {

ModuleCatalogue DiscoverAudioModules(KorvaneLogger& logger) {
  logger.Log(0, L"AudioModulesUtils: DiscoverAudioModules() starting...");
  ModuleCatalogue firmware = DiscoverFwModules(logger);
  ModuleCatalogue apo = DiscoverApoModules(logger);
  ModuleCatalogue catalogue;
  catalogue.reserve(firmware.size() + apo.size());
  catalogue.insert(catalogue.end(), firmware.begin(), firmware.end());
  catalogue.insert(catalogue.end(), apo.begin(), apo.end());
  logger.Log(0, L"AudioModulesUtils: DiscoverAudioModules() completed successfully.");
  return catalogue;
}

}  // namespace korvane::AudioModulesUtils
