// Machine files, the public entry: a file read through the document parser
// and the plan into a machine, and for write-back the file locked and kept
// up to date with the machine (machinefile/ holds one job a file).
#include "winsim/MachineFile.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "MachinePlan.h"
#include "MachineFileStore.h"
#include "WriteBack.h"

namespace winsim {

using detail::FileProblem;
using detail::Json;

namespace {

bool ReadOnlyByEnvironment() {
  const char* value = std::getenv("WINSIM_MACHINE_READONLY");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::shared_ptr<Machine> Load(const std::string& text, const std::string& name, Json* keep) {
  try {
    Json doc = machinefile::ParseDocument(text);
    std::shared_ptr<Machine> machine = detail::BuildMachine(detail::ReadPlan(doc));
    if (keep != nullptr) *keep = std::move(doc);
    return machine;
  } catch (const FileProblem& problem) {
    throw MachineFileError(name, problem.position.empty() ? "top level" : problem.position, problem.text);
  }
}

std::string Message(const std::string& file, const std::string& position, const std::string& problem) {
  return "machine file \"" + file + "\"" + (position.empty() ? "" : ", " + position) + ": " + problem;
}

}  // namespace

MachineFileError::MachineFileError(std::string file, std::string position, std::string problem)
    : std::runtime_error(Message(file, position, problem)),
      file_(std::move(file)),
      position_(std::move(position)),
      problem_(std::move(problem)) {}

std::shared_ptr<Machine> ParseMachineFile(const std::string& text, const std::string& name) {
  return Load(text, name, nullptr);
}

std::shared_ptr<Machine> LoadMachineFile(const std::string& path, MachineFileAccess access) {
  // The system would take the name only up to its first NUL: another file.
  if (const std::size_t nul = path.find('\0'); nul != std::string::npos) {
    std::string shown;
    for (const char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw MachineFileError(shown, "", "the name holds a NUL character at position " + std::to_string(nul + 1) +
                                          ", where the system would end it; no file is read");
  }
  try {
    if (access == MachineFileAccess::ReadOnly || ReadOnlyByEnvironment()) {
      return Load(detail::ReadMachineFileText(path), path, nullptr);
    }
    auto file = std::make_unique<detail::LockedMachineFile>(detail::WritablePath(path));
    Json doc;
    std::shared_ptr<Machine> machine = Load(file->text(), path, &doc);
    auto disk = std::make_shared<detail::MachineFileWriteBack>(std::move(file), std::move(doc));
    // The machine owns its listener, so the listener holds no owning
    // reference back to it; the lock goes with the machine.
    Machine* self = machine.get();
    machine->SetChangeListener([disk, self](const ChangeNotice& notice) { return disk->Save(*self, notice); });
    return machine;
  } catch (const detail::StoreError& e) {
    throw MachineFileError(path, "", e.what());
  }
}

}  // namespace winsim
