#include "MachineSetup.h"

#if !defined(_WIN32)

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Errors.h"
#include "Files.h"
#include "Text.h"
#include "winsim/Machine.h"
#include "winsim/MachineFile.h"

namespace korvanectl {

namespace {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  throw UsageError("no home directory to keep the demo machine in; name a machine file with --machine");
}

// The first copy of the demo is written whole or not at all, so that an
// interrupted first run leaves no half file to trip over later. It is put in
// place with a hard link, which never replaces a file: a first run beside
// this one may have made the copy and changed it already. False when it had.
bool WriteNewFile(const std::string& path, const char* data, unsigned long size) {
  try {
    TemporaryFile temporary(path, std::string(data, size), 0644);
    return temporary.LinkAsNew(path);
  } catch (const FileError& e) {
    throw UsageError(e.what());
  }
}

std::shared_ptr<winsim::Machine> Load(const std::string& path, winsim::MachineFileAccess access) {
  try {
    return winsim::LoadMachineFile(path, access);
  } catch (const winsim::MachineFileError& e) {
    std::error_code ignored;
    throw UsageError(e.what(), std::filesystem::exists(path, ignored) ? "" : TypingHint(path, "the file name"));
  }
}

}  // namespace

std::string StateDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is invalid and is ignored, as the convention says.
  const std::string base = state != nullptr && state[0] == '/' ? std::string(state) : HomeDirectory() + "/.local/state";
  return base + "/korvanectl";
}

void InstallMachine(const std::optional<std::string>& machineFile, bool changes, std::ostream& notes) {
  // A command that only reads takes no writer's lock, so it never waits for one.
  const winsim::MachineFileAccess access =
      changes ? winsim::MachineFileAccess::WriteBack : winsim::MachineFileAccess::ReadOnly;
  if (machineFile) {
    winsim::Install(Load(*machineFile, access));
    return;
  }
  if (const char* named = std::getenv("WINSIM_MACHINE"); named != nullptr && *named != '\0') {
    winsim::Install(Load(named, access));
    return;
  }
  const std::string directory = StateDirectory();
  const std::string path = directory + "/demo-laptop.json";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    std::filesystem::create_directories(directory, error);
    if (error) throw UsageError("cannot create " + directory + ": " + error.message());
    if (WriteNewFile(path, kDemoMachineText, kDemoMachineSize)) {
      notes << "korvanectl: no --machine given, so this runs on the built-in demo laptop, copied to " << path
            << "; what you change is kept there between runs (delete the file to start over)\n";
    }
  }
  try {
    winsim::Install(winsim::LoadMachineFile(path, access));
  } catch (const winsim::MachineFileError& e) {
    throw UsageError(std::string(e.what()) + " (delete the file to start over from the built-in demo)");
  }
}

void HoldChanges() { winsim::Installed()->HoldChanges(); }

std::string SaveHeldChanges() {
  const HRESULT saved = winsim::Installed()->SaveHeldChanges();
  if (SUCCEEDED(saved)) return "";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(saved));
  // winsim has said why on standard error.
  return std::string("the machine file could not be saved (") + code + "), so the machine kept none of this run's changes";
}

}  // namespace korvanectl

#endif
