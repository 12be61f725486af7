// What tells a snapshot apart from other JSON: the mark `snapshot` puts
// first in the files it writes, {"snapshot": {"by": "korvanectl 1.2.3"}}, and
// for files written before the mark (and machine files written by hand) the
// shape of a machine file that records something to restore.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "RecordedModules.h"

namespace korvanectl {

// The document with the mark first, naming the DSP parameter ids it read
// ("0-63,100" or "auto").
nlohmann::ordered_json MarkedSnapshot(const nlohmann::ordered_json& document, const std::string& parameters);

// The DSP parameter ids the mark says the snapshot read; nothing for a file
// without it (a machine file written by hand, or a snapshot from before the
// mark named them).
std::optional<std::string> RecordedParameterIds(const nlohmann::ordered_json& document);

// Refuses, with UsageError saying why, a document that is not a machine file
// (a field no machine file has: a package.json, the tool's --json output) or
// that records no module value to restore. `named` names it ("'x.json'").
// `recorded` is what the document records.
void CheckRestorable(const nlohmann::ordered_json& document, const RecordedMachine& recorded,
                     const std::string& named);

}  // namespace korvanectl
