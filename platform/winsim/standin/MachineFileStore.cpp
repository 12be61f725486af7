// Machine files on a Windows disk, kept by the rules every writer of a
// machine file follows (MachineFileStore.h): one writer at a time, waiting
// for another at most WINSIM_MACHINE_LOCK_WAIT seconds, and every write whole
// (a temporary file beside the file, flushed, locked, then moved over it).
//
// Windows' file locks are mandatory, so the lock is taken on a byte far past
// the end of the file, which no reader reads: readers never wait. The
// handles are opened to share deletion, so that a write-back can move the new
// file over the one this process holds open.
#include <windows.h>

#include <io.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "MachineFileStore.h"
#include "StandInText.h"

namespace winsim::detail {

namespace {

// The byte the writers' lock is on: past the end of any machine file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

[[noreturn]] void Throw(const std::string& what, DWORD code) {
  throw StoreError(HRESULT_FROM_WIN32(code), what + " (Windows error " + std::to_string(code) + ")");
}

// A handle closed on every path, unless released.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& path, DWORD access) {
  return CreateFileW(standin::Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Only a file on a disk is a machine file: a device or a pipe may never end.
void RefuseAllButDiskFiles(HANDLE file) {
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_DISK) return;
  const char* kind = type == FILE_TYPE_CHAR ? "a character device" : type == FILE_TYPE_PIPE ? "a pipe" : "not a plain file";
  throw StoreError(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), std::string("is ") + kind + ", not a regular file");
}

// The whole file, within the size limit every store keeps.
std::string ReadAll(HANDLE file, const std::string& path) {
  RefuseAllButDiskFiles(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) Throw("cannot read " + path, GetLastError());
  const std::uint64_t most = MaxMachineFileBytes();
  if (static_cast<std::uint64_t>(size.QuadPart) > most) throw TooLarge(static_cast<std::uint64_t>(size.QuadPart), most);
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!ReadFile(file, &text[at], static_cast<DWORD>(text.size() - at), &read, nullptr)) {
      Throw("cannot read " + path, GetLastError());
    }
    if (read == 0) break;
    at += read;
  }
  text.resize(at);
  return text;
}

bool LockForWriting(HANDLE file) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

// What tells that a file is still the one this process last saw.
template <class Stamp>
bool ReadStamp(HANDLE file, Stamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  const ULONGLONG written = (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                            info.ftLastWriteTime.dwLowDateTime;
  stamp.device = static_cast<decltype(stamp.device)>(info.dwVolumeSerialNumber);
  stamp.inode = static_cast<decltype(stamp.inode)>(info.nFileIndexLow);
  stamp.size = static_cast<decltype(stamp.size)>(info.nFileSizeLow);
  stamp.modifiedSeconds = static_cast<long long>(written / 10000000);
  stamp.modifiedNanoseconds = static_cast<long>((written % 10000000) * 100);
  return true;
}

// Whether `path` names the file `file` is open on: a writer may have moved a
// new file over it while this process waited for the old one's lock.
bool StillAt(HANDLE file, const std::string& path) {
  const Handle now(Open(path, FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION held{};
  BY_HANDLE_FILE_INFORMATION named{};
  return now.valid() && GetFileInformationByHandle(file, &held) && GetFileInformationByHandle(now.get(), &named) &&
         held.dwVolumeSerialNumber == named.dwVolumeSerialNumber && held.nFileIndexHigh == named.nFileIndexHigh &&
         held.nFileIndexLow == named.nFileIndexLow;
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Absolute, as Windows resolves a path (a machine file under Wine is a plain
// file, not a link).
std::string WritablePath(const std::string& path) {
  wchar_t* full = _wfullpath(nullptr, standin::Widen(path).c_str(), 0);
  if (full == nullptr) return path;
  const std::string resolved = standin::Narrow(full);
  std::free(full);
  return resolved;
}

std::string ReadMachineFileText(const std::string& path) {
  const Handle file(Open(path, GENERIC_READ));
  if (!file.valid()) Throw("cannot open " + path, GetLastError());
  return ReadAll(file.get(), path);
}

LockedMachineFile::LockedMachineFile(std::string path) : path_(std::move(path)) {
  HoldForWriting(path_);
  try {
    const std::chrono::milliseconds wait = WriterLockWait();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      Handle file(Open(path_, GENERIC_READ | GENERIC_WRITE));
      if (!file.valid()) Throw("cannot open " + path_ + " for writing", GetLastError());
      if (LockForWriting(file.get())) {
        if (!StillAt(file.get(), path_)) continue;
        text_ = ReadAll(file.get(), path_);
        if (!ReadStamp(file.get(), stamp_)) Throw("cannot read " + path_, GetLastError());
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), 0);
        if (fd_ < 0) throw StoreError(E_OUTOFMEMORY, "cannot hold " + path_);
        file.release();
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw WriterLockTimedOut(wait);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    ReleaseForWriting(path_);
    throw;
  }
}

LockedMachineFile::~LockedMachineFile() {
  if (fd_ >= 0) _close(fd_);  // closes the handle, and with it the lock
  ReleaseForWriting(path_);
}

void LockedMachineFile::CheckUnchanged() const {
  const Handle file(Open(path_, FILE_READ_ATTRIBUTES));
  Stamp now;
  if (!file.valid() || !ReadStamp(file.get(), now) || !(now == stamp_)) {
    throw ChangedSinceLoaded();
  }
}

void LockedMachineFile::Replace(const std::string& text) {
  CheckUnchanged();
  // A fresh name beside the file, made by exclusive creation.
  std::random_device seed;
  std::mt19937 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string temp;
  Handle file(INVALID_HANDLE_VALUE);
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temp = Directory(path_) + "\\." + Name(path_) + ".winsim-";
    for (int i = 0; i < 6; ++i) temp.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
    file.reset(CreateFileW(standin::Widen(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.valid()) Throw("cannot create a temporary file in " + Directory(path_), GetLastError());
  const auto fail = [&](const std::string& what) {
    const DWORD code = GetLastError();
    file.reset(INVALID_HANDLE_VALUE);
    DeleteFileW(standin::Widen(temp).c_str());
    Throw(what, code);
  };
  // Nobody else knows the new file yet, so its lock is free: held before the
  // move, it is never without one.
  if (!LockForWriting(file.get())) fail("cannot lock " + temp);
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(file.get(), text.data() + written, static_cast<DWORD>(text.size() - written), &wrote, nullptr)) {
      fail("cannot write " + temp);
    }
    written += wrote;
  }
  if (!FlushFileBuffers(file.get())) fail("cannot flush " + temp);
  Stamp fresh;
  if (!ReadStamp(file.get(), fresh)) fail("cannot read back " + temp);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), 0);
  if (fd < 0) fail("cannot hold " + temp);
  file.release();
  // Windows replaces no file that is open, so the old file is let go first:
  // a writer that takes its lock now finds the path moved on and tries the
  // new file, whose lock this process already holds.
  _close(fd_);
  fd_ = -1;
  if (!MoveFileExW(standin::Widen(temp).c_str(), standin::Widen(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    _close(fd);
    DeleteFileW(standin::Widen(temp).c_str());
    // The old file stays this process's, if nobody took it meanwhile.
    Handle old(Open(path_, GENERIC_READ | GENERIC_WRITE));
    if (old.valid() && LockForWriting(old.get())) {
      fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(old.get()), 0);
      if (fd_ >= 0) old.release();
    }
    Throw("cannot replace " + path_, code);
  }
  fd_ = fd;
  stamp_ = fresh;
}

}  // namespace winsim::detail
