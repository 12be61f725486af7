// What tells a snapshot apart from other JSON: the mark `snapshot` puts
// first in the files it writes, {"snapshot": {"by": "korvanectl 1.2.3"}}, and
// for files written before the mark (and machine files written by hand) the
// shape of a machine file that records something to restore.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "RecordedModules.h"

namespace korvanectl {

// The document with the mark first.
nlohmann::ordered_json MarkedSnapshot(const nlohmann::ordered_json& document);

// Refuses, with UsageError saying why, a document that is not a machine file
// (a field no machine file has: a package.json, the tool's --json output) or
// that records no module value to restore. `named` names it ("'x.json'").
// `recorded` is what the document records.
void CheckRestorable(const nlohmann::ordered_json& document, const RecordedMachine& recorded,
                     const std::string& named);

}  // namespace korvanectl
