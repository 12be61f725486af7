/*
 * Reads the whole text first, then hands it with the typed name to ReadMachineDocument, whose
 * refusals quote that name.
 */
#include "MachineDocument.h"

#include <iostream>

#include "Files.h"
#include "RecordedModules.h"

namespace korvanectl {

nlohmann::ordered_json ReadMachineFile(const std::string& name) {
  const std::string text = ReadInput(name, name == "-" ? "standard input" : "'" + name + "'",
                                     InputKind::kRegularFile, std::cin);
  return ReadMachineDocument(text, name);
}

}  // namespace korvanectl
