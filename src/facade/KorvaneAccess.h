// What the library's own C interface reaches of a Korvane object beyond its
// members: the catalogue it holds, read as the operations read it, and a
// parameter block read at the size the module holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "facade/AudioModule.h"
#include "korvane/Korvane.h"

class KorvaneAccess {
 public:
  // Hands the object's catalogue and its Windows version answer to `read`,
  // which must not keep a reference to either.
  static void ReadCatalogue(const Korvane& korvane,
                            const std::function<void(bool isWin81OrHigher, const korvane::ModuleCatalogue&)>& read);
  // GetParameters without a size: the block as the module holds it, into
  // `block` (changed only on success), under the object's rules for calls.
  static unsigned char ReadParameters(const Korvane& korvane, const std::wstring& modulePath,
                                      const std::wstring& parameterId, std::vector<unsigned char>& block,
                                      std::wstring& error);
};
