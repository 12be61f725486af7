// Machine files on the disk: the writer's lock, atomic write-back and the
// removal of what an interrupted write-back left (rules in MachineFileStore.h).
#include "MachineFileStore.h"
#include "winsim/MachineFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace winsim::detail {

namespace {

// What a failed write gives on Windows, as Win32 errors in an HRESULT.
const HRESULT kDiskFull = WINSIM_HR(0x80070070u);      // ERROR_DISK_FULL
const HRESULT kWriteProtect = WINSIM_HR(0x80070013u);  // ERROR_WRITE_PROTECT
const HRESULT kAccessDenied = WINSIM_HR(0x80070005u);  // ERROR_ACCESS_DENIED
const HRESULT kWriteFault = WINSIM_HR(0x8007001Du);    // ERROR_WRITE_FAULT
const HRESULT kTooLarge = WINSIM_HR(0x800700DFu);      // ERROR_FILE_TOO_LARGE

const char kTempInfix[] = ".winsim-";
const std::size_t kTempRandom = 6;  // mkstemp's XXXXXX

}  // namespace

HRESULT SaveResultOf(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EROFS:
      return kWriteProtect;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case EFBIG:
      return kTooLarge;
    default:
      return kWriteFault;
  }
}

namespace {

[[noreturn]] void Throw(const std::string& what, int code) {
  throw StoreError(SaveResultOf(code), what + ": " + std::strerror(code));
}

// Closes a descriptor on every path, unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string KindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Opens a machine file to read: only a regular file, and only one within
// the size limit, refused at once otherwise (a device such as /dev/zero would
// be read for ever). A pipe is not waited on for a writer.
int OpenToRead(const std::string& path, std::uint64_t most) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw StoreError(SaveResultOf(errno), std::string("cannot be read: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw StoreError(SaveResultOf(errno), std::string("cannot be read: ") + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) throw StoreError(kWriteFault, "is a directory, not a file");
  if (!S_ISREG(info.st_mode)) throw StoreError(kWriteFault, "is " + KindOf(info.st_mode) + ", not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > most) throw TooLarge(static_cast<std::uint64_t>(info.st_size), most);
  return fd.release();
}

// The whole file, which may have grown since it was measured: never more
// than `most` bytes.
std::string ReadAll(int fd, std::uint64_t most) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StoreError(SaveResultOf(errno), std::string("cannot be read: ") + std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > most) throw TooLarge(text.size(), most);
  }
}

std::pair<std::string, std::string> DirectoryAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string TempPrefix(const std::string& name) { return "." + name + kTempInfix; }

// ".NAME.winsim-" and six letters or digits, as mkstemp fills them in.
bool IsOurTemp(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + kTempRandom || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    const char c = entry[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Only the lock's holder calls this: no other writer is in the middle of a
// write-back, so every such file is debris.
void RemoveDebris(const std::string& path) {
  const auto [dir, name] = DirectoryAndName(path);
  const std::string prefix = TempPrefix(name);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> debris;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsOurTemp(entry->d_name, prefix)) debris.emplace_back(entry->d_name);
  }
  const int dirFd = ::dirfd(listing);
  for (const std::string& entry : debris) {
    struct stat info {};
    // Never through a link, never anything but a plain file.
    if (::fstatat(dirFd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(dirFd, entry.c_str(), 0);
    }
  }
  ::closedir(listing);
}


// Who holds the writer lock on the file `info` describes, as the kernel's
// list of locks names it: "process 123 (korvanectl)", or "another process"
// where the list cannot tell.
std::string LockHolder(const struct stat& info) {
  std::ifstream locks("/proc/locks");
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 123 08:01:456 0 EOF"; waiters show "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, at;
    fields >> number >> kind >> mode >> access >> pid >> at;
    if (kind != "FLOCK" || access != "WRITE" || at != file) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "another process";
}

}  // namespace

std::string WritablePath(const std::string& path) {
  std::string target = path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }
  return target;
}

std::string ReadMachineFileText(const std::string& path) {
  const std::uint64_t most = MaxMachineFileBytes();
  const Descriptor fd(OpenToRead(path, most));
  return ReadAll(fd.get(), most);
}

LockedMachineFile::Stamp LockedMachineFile::StampOf(const struct stat& info) {
  return Stamp{info.st_dev, info.st_ino, info.st_size, static_cast<long long>(info.st_mtim.tv_sec),
               static_cast<long>(info.st_mtim.tv_nsec)};
}

LockedMachineFile::LockedMachineFile(std::string path) : path_(std::move(path)) {
  HoldForWriting(path_);
  try {
    const std::chrono::milliseconds wait = WriterLockWait();
    const std::uint64_t most = MaxMachineFileBytes();
    const auto start = std::chrono::steady_clock::now();
    bool said = false;
    for (;;) {
      Descriptor fd(OpenToRead(path_, most));
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // The lock is on the file that was opened; a writer may have replaced
        // it in the meantime, and then the new file is the one to lock.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path_.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino) {
          text_ = ReadAll(fd.get(), most);
          stamp_ = StampOf(held);
          fd_ = fd.release();
          break;
        }
        continue;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) Throw("cannot be locked for writing", errno);
      const auto waited = std::chrono::steady_clock::now() - start;
      if (waited >= wait) throw WriterLockTimedOut(wait);
      // Standard error only: what a program prints for its caller stays as
      // it is.
      if (!said && waited >= kSayWaitingAfter) {
        said = true;
        struct stat info {};
        const std::string holder = ::fstat(fd.get(), &info) == 0 ? LockHolder(info) : "another process";
        std::fputs(WaitingForWriter(path_, holder, wait).c_str(), stderr);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RemoveDebris(path_);
  } catch (...) {
    ReleaseForWriting(path_);
    throw;
  }
}

LockedMachineFile::~LockedMachineFile() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
  ReleaseForWriting(path_);
}

void LockedMachineFile::CheckUnchanged() const {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0 || !(StampOf(now) == stamp_)) {
    throw ChangedSinceLoaded();
  }
}

void LockedMachineFile::Replace(const std::string& text) {
  CheckUnchanged();
  const auto [dir, name] = DirectoryAndName(path_);
  std::string temp = (dir == "/" ? std::string("/") : dir + "/") + TempPrefix(name) + std::string(kTempRandom, 'X');
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) Throw("cannot create a temporary file in " + dir, errno);
  temp = pattern.data();
  const auto fail = [&temp](const std::string& what, int code) {
    ::unlink(temp.c_str());
    Throw(what, code);
  };
  // Nobody else knows the new file yet, so its lock is free: held before the
  // rename, it is never without one.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fail("cannot lock " + temp, errno);
  // The new file keeps the old one's permissions, not mkstemp's 0600.
  struct stat old {};
  if (::fstat(fd_, &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + temp, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("cannot flush " + temp, errno);
  struct stat fresh {};
  if (::fstat(fd.get(), &fresh) != 0) fail("cannot read back " + temp, errno);
  if (::rename(temp.c_str(), path_.c_str()) != 0) fail("cannot replace " + path_, errno);
  // Make the rename itself durable.
  const Descriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  ::close(fd_);  // the old file's lock: a writer waiting on it finds the new file
  fd_ = fd.release();
  stamp_ = StampOf(fresh);
}

}  // namespace winsim::detail

namespace winsim {

HRESULT MachineFileSaveResult(int errorNumber) { return detail::SaveResultOf(errorNumber); }

}  // namespace winsim
