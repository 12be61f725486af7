// What every machine-file store does alike, on Linux and in the Windows
// stand-in: the writer's wait and the texts of its refusals.
#include <cstdlib>
#include <string>

#include "MachineFileStore.h"

namespace winsim::detail {

namespace {

// The file is not the one that was opened any more.
const HRESULT kFileAltered = WINSIM_HR(0x800703EEu);  // ERROR_FILE_INVALID
// Another writer holds the file.
const HRESULT kSharingViolation = WINSIM_HR(0x80070020u);  // ERROR_SHARING_VIOLATION
constexpr double kDefaultLockWait = 30;

std::string SecondsText(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

std::chrono::milliseconds WriterLockWait() {
  double seconds = kDefaultLockWait;
  if (const char* text = std::getenv("WINSIM_MACHINE_LOCK_WAIT"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end != nullptr && *end == '\0' && value >= 0 && value <= 24 * 3600) seconds = value;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

StoreError WriterLockTimedOut(std::chrono::milliseconds waited) {
  return StoreError(kSharingViolation, "another process is changing it and holds it for writing; gave up waiting after " +
                                           SecondsText(waited) +
                                           " (WINSIM_MACHINE_LOCK_WAIT sets how long to wait, "
                                           "WINSIM_MACHINE_READONLY=1 reads it without waiting)");
}

StoreError AlreadyHeldForWriting() {
  return StoreError(kSharingViolation,
                    "is already loaded for writing by this process (two machines on one file would undo each "
                    "other's changes)");
}

StoreError ChangedSinceLoaded() {
  return StoreError(kFileAltered,
                    "another program changed, replaced or removed it since this process loaded it; it is "
                    "not overwritten");
}

}  // namespace winsim::detail
