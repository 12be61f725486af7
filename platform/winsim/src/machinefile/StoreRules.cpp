// What every machine-file store does alike, on Linux and in the Windows
// stand-in: the writer's wait, this process's hold on a file, the file's
// stamp and the texts of the refusals.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "MachineFileStore.h"

namespace winsim::detail {

namespace {

// The file is not the one that was opened any more.
const HRESULT kFileAltered = WINSIM_HR(0x800703EEu);  // ERROR_FILE_INVALID
// Another writer holds the file.
const HRESULT kSharingViolation = WINSIM_HR(0x80070020u);  // ERROR_SHARING_VIOLATION
const HRESULT kInvalidArgument = WINSIM_HR(0x80070057u);  // E_INVALIDARG
const HRESULT kTooLarge = WINSIM_HR(0x800700DFu);         // ERROR_FILE_TOO_LARGE
constexpr double kDefaultLockWait = 30;
constexpr double kMostLockWait = 24 * 3600;
// Far past any machine file (the largest seen are tens of megabytes), and
// short of what a process may hold twice over while it parses one.
constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1} << 30;

// The files this process holds for writing. Locks belong to open files, so
// a second writer in the same process would not wait: it would take the
// lock too and then undo the first one's changes. Never destroyed: the
// installed machine, and its file, outlive the other statics.
std::mutex& HeldMutex() {
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}
std::set<std::string>& Held() {
  static std::set<std::string>* const held = new std::set<std::string>;
  return *held;
}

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

// A setting that is set but wrong is refused, never taken for the default:
// a typing error must not silently wait 30 seconds.
std::chrono::milliseconds WriterLockWait() {
  const char* text = std::getenv("WINSIM_MACHINE_LOCK_WAIT");
  if (text == nullptr) return std::chrono::milliseconds(static_cast<long long>(kDefaultLockWait * 1000));
  // Digits and a point only: strtod would take "inf", "nan", hex and exponents.
  const bool plain = *text != '\0' && std::all_of(text, text + std::strlen(text), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  });
  char* end = nullptr;
  errno = 0;
  const double value = plain ? std::strtod(text, &end) : -1;
  if (!plain || end == nullptr || *end != '\0' || errno != 0 || !(value >= 0 && value <= kMostLockWait)) {
    throw StoreError(kInvalidArgument, std::string("cannot be loaded for writing: WINSIM_MACHINE_LOCK_WAIT is \"") +
                                           text + "\", not a number of seconds from 0 to " +
                                           std::to_string(static_cast<long>(kMostLockWait)));
  }
  return std::chrono::milliseconds(static_cast<long long>(value * 1000));
}

std::string WaitingForWriter(const std::string& path, const std::string& holder, std::chrono::milliseconds wait) {
  return "winsim: waiting for machine file \"" + path + "\", which " + holder + " holds for writing (at most " +
         SecondsText(wait) + ")\n";
}

std::uint64_t MaxMachineFileBytes() {
  const char* text = std::getenv("WINSIM_MACHINE_MAX_BYTES");
  if (text == nullptr) return kDefaultMaxBytes;
  const bool digits = *text != '\0' && std::strlen(text) <= 19 &&
                      std::all_of(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::strtoull(text, nullptr, 10) == 0) {
    throw StoreError(kInvalidArgument, std::string("cannot be read: WINSIM_MACHINE_MAX_BYTES is \"") + text +
                                           "\", not a whole number of bytes above 0");
  }
  return std::strtoull(text, nullptr, 10);
}

StoreError TooLarge(std::uint64_t size, std::uint64_t most) {
  return StoreError(kTooLarge, "is " + std::to_string(size) + " bytes, more than a machine file may hold (" +
                                   std::to_string(most) + " bytes; WINSIM_MACHINE_MAX_BYTES sets the limit)");
}

StoreError WriterLockTimedOut(std::chrono::milliseconds waited) {
  return StoreError(kSharingViolation, "another process is changing it and holds it for writing; gave up waiting after " +
                                           SecondsText(waited) +
                                           " (WINSIM_MACHINE_LOCK_WAIT sets how long to wait, "
                                           "WINSIM_MACHINE_READONLY=1 reads it without waiting)");
}

void HoldForWriting(const std::string& path) {
  std::lock_guard<std::mutex> lock(HeldMutex());
  if (!Held().insert(path).second) throw AlreadyHeldForWriting();
}

void ReleaseForWriting(const std::string& path) {
  std::lock_guard<std::mutex> lock(HeldMutex());
  Held().erase(path);
}

bool LockedMachineFile::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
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
