// Machine files on the disk: one writer at a time, and every write whole.
//
// The rules every writer of a machine file follows:
// - A process that loads a file for writing holds an exclusive advisory lock
//   (flock) on it from the load to its last write-back. Another writer waits
//   for the lock, at most WINSIM_MACHINE_LOCK_WAIT seconds (30 by default),
//   saying on standard error after a second that it waits and for whom,
//   then gives up.
// - Only a regular file within the size limit is read; anything else is
//   refused before a byte of it is. Readers (read-only access, WINSIM_MACHINE_READONLY) take no
//   lock and never wait: a write-back never shows them half a file.
// - A write-back writes ".NAME.winsim-XXXXXX" beside the file, flushes it,
//   locks it and renames it over the file: the lock moves on with the file,
//   so a writer that waited for the old file's lock tries the new one.
// - A write-back never replaces a file that another program changed, moved
//   or removed since this process loaded or last wrote it.
// - Temporary files of that one pattern, beside that file, left by an
//   interrupted write-back, are removed by the next writer that loads it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "winsim/sdk/WinTypes.h"

namespace winsim::detail {

// Why a machine file cannot be read, held or saved, and the HRESULT that the
// platform call whose change could not be saved returns for it.
class StoreError : public std::runtime_error {
 public:
  StoreError(HRESULT code, const std::string& what) : std::runtime_error(what), code_(code) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// The rules every store keeps alike, whatever its disk: how long a writer
// waits for another (WINSIM_MACHINE_LOCK_WAIT seconds, 30 by default; a
// setting that is no number of seconds from 0 to 86400 is refused with a
// StoreError), what it says on standard error once it has waited a second,
// and when it gives up, when this process holds the file already, and when
// the file changed under it; and the most bytes a machine file may hold
// (WINSIM_MACHINE_MAX_BYTES, 1 GiB by default; refused likewise).
std::chrono::milliseconds WriterLockWait();
inline constexpr std::chrono::seconds kSayWaitingAfter{1};
std::string WaitingForWriter(const std::string& path, const std::string& holder, std::chrono::milliseconds wait);
StoreError WriterLockTimedOut(std::chrono::milliseconds waited);
StoreError AlreadyHeldForWriting();
// This process's own hold on a path loaded for writing: a second hold of the
// same path is refused with AlreadyHeldForWriting().
void HoldForWriting(const std::string& path);
void ReleaseForWriting(const std::string& path);
StoreError ChangedSinceLoaded();
std::uint64_t MaxMachineFileBytes();
StoreError TooLarge(std::uint64_t size, std::uint64_t most);

// What a save that failed with the system's error `code` returns, as Windows
// answers such a write (disk full, write-protected, access denied...).
HRESULT SaveResultOf(int code);

// The whole text of a file that is only read: a regular file within the
// size limit. Throws StoreError.
std::string ReadMachineFileText(const std::string& path);

// The file a write-back of `path` replaces: writing through a symbolic link
// replaces the file it points to, not the link. `path` itself when it cannot
// be resolved (the load then says why).
std::string WritablePath(const std::string& path);

// A machine file loaded for writing: locked from construction to destruction.
class LockedMachineFile {
 public:
  // Waits for the lock on `path` (symbolic links already resolved), reads
  // the file under it and removes the debris of interrupted write-backs.
  // Throws StoreError.
  explicit LockedMachineFile(std::string path);
  ~LockedMachineFile();
  LockedMachineFile(const LockedMachineFile&) = delete;
  LockedMachineFile& operator=(const LockedMachineFile&) = delete;

  const std::string& path() const { return path_; }
  // The text as loaded.
  const std::string& text() const { return text_; }

  // Replaces the file with `text`, whole. Throws StoreError; the file, and
  // this process's hold on it, are as they were then.
  void Replace(const std::string& text);

 private:
  // What tells that a file is still the one this process last saw.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const Stamp& other) const;
  };
  static Stamp StampOf(const struct stat& info);
  void CheckUnchanged() const;

  std::string path_;
  int fd_ = -1;
  Stamp stamp_;
  std::string text_;
};

}  // namespace winsim::detail
