// What the library's own C interface reaches of a Korvane object beyond its
// members: the catalogue it holds, read as the operations read it.
#pragma once

#include <functional>

#include "facade/AudioModule.h"
#include "korvane/Korvane.h"

class KorvaneAccess {
 public:
  // Hands the object's catalogue and its Windows version answer to `read`,
  // which must not keep a reference to either.
  static void ReadCatalogue(const Korvane& korvane,
                            const std::function<void(bool isWin81OrHigher, const korvane::ModuleCatalogue&)>& read);
};
