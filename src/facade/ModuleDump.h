#pragma once

#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"

namespace korvane {

// Writes the catalogue, record by record, with the counts of firmware and APO
// modules, as one message.
void DumpAudioModules(KorvaneLogger& logger, const ModuleCatalogue& catalogue);

}  // namespace korvane
