// Module paths: reading one into the module it names and finding that module
// in the catalogue.
#pragma once

#include <string>

#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"

namespace korvane::addressing {

// True and `found` holds a copy of the first matching record; false when the
// path is rejected or no record matches. Throws std::runtime_error when the
// module GUID element is not a GUID.
bool FindMatchingAudioModule(KorvaneLogger& logger, const std::wstring& modulePath,
                             const ModuleCatalogue& catalogue, bool isWin81OrHigher, AudioModule& found);

}  // namespace korvane::addressing
