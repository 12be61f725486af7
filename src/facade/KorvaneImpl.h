// The private state behind the exported class.
#pragma once

#include <string>

#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"

class KorvaneImpl {
 public:
  bool comInitialized = false;   // Init entered COM; the destructor leaves it
  bool isWin81OrHigher = false;  // changes how module paths are read
  korvane::ModuleCatalogue modules;
};

namespace korvane {

// Resolves a module path against the stored catalogue; on a miss discovers the
// modules anew, replaces the catalogue and resolves once more. False when the
// second resolution finds nothing as well.
bool ResolveWithRefresh(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                        AudioModule& found);

// Whether Windows answers as 8.1 or later, by the platform's own version test.
bool IsWindows81OrHigher();

}  // namespace korvane
