#include "discovery/AudioModulesUtils.h"

#include <iterator>
#include <utility>

namespace korvane::AudioModulesUtils {

ModuleCatalogue DiscoverAudioModules(KorvaneLogger& logger) {
  logger.Log(0, L"AudioModulesUtils: DiscoverAudioModules() starting...");
  ModuleCatalogue firmware = DiscoverFwModules(logger);
  ModuleCatalogue apo = DiscoverApoModules(logger);
  // The firmware records are the catalogue's start: the APO records are moved
  // in behind them, so no record's texts are copied.
  ModuleCatalogue catalogue = std::move(firmware);
  catalogue.reserve(catalogue.size() + apo.size());
  catalogue.insert(catalogue.end(), std::make_move_iterator(apo.begin()), std::make_move_iterator(apo.end()));
  logger.Log(0, L"AudioModulesUtils: DiscoverAudioModules() completed successfully.");
  return catalogue;
}

}  // namespace korvane::AudioModulesUtils
