// A machine file the tool reads as a document (a snapshot to restore or to
// compare), named as typed, or "-" for standard input.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace korvanectl {

// The JSON document of the file `name` names: a regular file within the
// tool's size limit. Throws UsageError naming the file and why it cannot be
// read.
nlohmann::ordered_json ReadMachineFile(const std::string& name);

}  // namespace korvanectl
