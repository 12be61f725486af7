// What the four control operations share: the call message, resolving the
// module path with the catalogue refresh, and the dispatch on location.
#pragma once

#include <string>

#include "facade/KorvaneImpl.h"

namespace korvane::control {

enum class Branch { Firmware, Apo, None };

// Resolves `modulePath` into `record`. On a miss (after one rediscovery)
// replaces `error` and returns Branch::None; for a record of no known location
// likewise, with its own text.
Branch ResolveForOperation(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                           AudioModule& record, std::wstring& error);

}  // namespace korvane::control
