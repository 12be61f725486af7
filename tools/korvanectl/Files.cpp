/*
 * Reads input under a byte limit and writes output by replacing the target in one step. ReadInput
 * checks the kind and size of what a name leads to, then streams it through a second count that
 * also covers input of unknown size. WriteWhole resolves links, has a TemporaryFile create and
 * flush the bytes beside the target, and renames that file over it, so a failure before the rename
 * leaves the target alone. The Windows and POSIX helpers report system error codes, which become
 * the reason in a FileError.
 */
#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "Errors.h"
#include "Text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvanectl {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultMostInputBytes = 1ull << 30;
constexpr const char kMostInputBytesVariable[] = "KORVANECTL_MAX_FILE_BYTES";

// A count of bytes as people read it: "1073741824 bytes (1 GiB)".
std::string BytesText(std::uint64_t bytes) {
  std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  std::uint64_t scale = 1;
  std::size_t unit = 0;
  while (unit < 4 && bytes >= (scale << 10)) {
    scale <<= 10;
    ++unit;
  }
  if (unit == 0) return text;
  // Dividing before multiplying keeps large counts from overflowing, and the tenth is cut off, not
  // rounded. For 1536 bytes the scale is 1024, so this is 1 * 10 + 512 * 10 / 1024 = 15, shown as
  // "1.5 KiB".
  const std::uint64_t tenths = bytes / scale * 10 + bytes % scale * 10 / scale;
  return text + " (" + std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
         " " + units[unit - 1] + ")";
}

// Why a file is refused for its size: it holds `size` (or, where the size is
// not known, more than `most` bytes).
std::string TooLarge(const std::string& size, std::uint64_t most) {
  return "it holds " + (size.empty() ? std::string() : size + ", ") + "more than the " + BytesText(most) +
         " a file the tool reads may hold (" + kMostInputBytesVariable + " sets the limit)";
}

// Reads all of `in`, refusing it past `most` bytes.
std::string ReadBounded(std::istream& in, const std::string& named, std::uint64_t most) {
  std::string text;
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the fail bit, yet its bytes count, so they are
    // appended before the loop tests the stream again.
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so an endless pipe or device stops within 64 KiB of the limit.
    // Input of exactly the limit passes.
    if (text.size() > most) throw UsageError("cannot read " + named + ": " + TooLarge("", most));
  }
  if (in.bad()) throw UsageError("cannot read " + named);
  return text;
}

// A chain longer than this is a loop, as the system itself decides.
constexpr int kMostLinks = 40;
// Names tried before the folder is taken to refuse new files.
constexpr int kMostNames = 100;

#if defined(_WIN32)

int LastError() { return static_cast<int>(GetLastError()); }

// Creates `path` only if no file, folder or link has its name.
bool CreateNew(const fs::path& path, const std::string& bytes, unsigned, int& code) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    code = LastError();
    return false;
  }
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    // WriteFile takes a 32-bit count, so longer contents go out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    ok = WriteFile(file, bytes.data() + written, chunk, &done, nullptr) != 0;
    written += done;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  // The error code is taken before CloseHandle and DeleteFileW, which could overwrite it. The
  // handle was opened without sharing, so the file can be deleted only once it is closed.
  code = ok ? 0 : LastError();
  CloseHandle(file);
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

bool NameTaken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

int Rename(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : LastError();
}

// This code does not count as a taken name, so LinkAsNew throws on Windows instead of returning
// false.
int LinkNew(const fs::path&, const fs::path&) { return ERROR_NOT_SUPPORTED; }

void Remove(const fs::path& path) { DeleteFileW(path.c_str()); }

unsigned ModeFor(const fs::path&) { return 0; }

#else

// Creates `path` only if no file, folder or link has its name (O_EXCL never
// follows a link), with no access for others until the bytes are in.
bool CreateNew(const fs::path& path, const std::string& bytes, unsigned mode, int& code) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    code = errno;
    return false;
  }
  code = 0;
  std::size_t written = 0;
  while (code == 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is tried again from the same offset, and a short write continues after
    // the bytes it managed.
    if (n < 0 && errno != EINTR) code = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  // The creation mask does not apply to fchmod, unlike the mode given to open, so the file gets
  // exactly `mode`. ModeFor has therefore applied the mask already for new files.
  if (code == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  // Closing can report a write error that came late, so it counts as a failure, but it does not
  // replace an earlier code.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) ::unlink(path.c_str());
  return code == 0;
}

bool NameTaken(int code) { return code == EEXIST; }

int Rename(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

int LinkNew(const fs::path& from, const fs::path& to) { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

void Remove(const fs::path& path) { ::unlink(path.c_str()); }

// A file that is there keeps its permissions; a new one gets what the user's
// file creation mask allows.
unsigned ModeFor(const fs::path& target) {
  struct stat info {};
  // Keeps the permission, set-id and sticky bits and drops the file type.
  if (::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  // The mask can be read only by setting it, so the second call puts it back. A mask of 022 gives
  // 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

#endif

// The folder a file is in, for messages and for its temporary file.
fs::path FolderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

[[noreturn]] void Fail(const std::string& what, int code) { throw FileError(what, SystemReason(code)); }

}  // namespace

std::uint64_t MostInputBytes() {
  const char* value = std::getenv(kMostInputBytesVariable);
  if (value == nullptr) return kDefaultMostInputBytes;
  const std::optional<std::uint64_t> most = ParseCount(value);
  if (!most || *most == 0) {
    throw UsageError(std::string(kMostInputBytesVariable) + " must be a whole number of bytes above 0, not '" + value +
                     "'");
  }
  return *most;
}

std::string ReadInput(const std::string& typed, const std::string& named, InputKind kind,
                      std::istream& standardInput) {
  const std::uint64_t most = MostInputBytes();
  if (typed == "-") return ReadBounded(standardInput, named, most);
  const fs::path path = FilePath(typed);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_directory(status)) throw UsageError("cannot read " + named + ": it is a folder");
  // Tested before opening, because opening a pipe can block until something writes to it. A
  // missing file passes on to the open below, which supplies the system's reason.
  if (fs::exists(status) && kind == InputKind::kRegularFile && !fs::is_regular_file(status)) {
    throw UsageError("cannot read " + named + ": it is not a regular file (a device, a pipe or a socket)");
  }
  // Cleared so that a nonzero value after the open does not stem from an earlier call. If the
  // stream leaves it at 0, the error from the status query is used.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int code = errno != 0 ? errno : error.value();
    throw UsageError("cannot read " + named + ": " + (code != 0 ? std::generic_category().message(code) : "it cannot be opened"),
                     TypingHint(typed, "the file name"));
  }
  // Refuses a large file before reading any of it. ReadBounded still counts, since a file can grow
  // after its size was taken.
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > most) throw UsageError("cannot read " + named + ": " + TooLarge(BytesText(size), most));
  }
  return ReadBounded(file, named, most);
}

fs::path FilePath(const std::string& utf8) { return fs::u8path(utf8); }

bool IsStandardStream(const std::optional<std::string>& file) { return file && *file == "-"; }

#if defined(_WIN32)
std::string SystemReason(int code) {
  wchar_t* text = nullptr;
  const DWORD size =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (size == 0 || text == nullptr) return "error " + std::to_string(code);
  std::wstring message(text, size);
  LocalFree(text);
  // System messages end in a period and a line break, which are stripped so that the text fits
  // inside a longer message.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.')) {
    message.pop_back();
  }
  return Narrow(message);
}
#else
std::string SystemReason(int code) { return std::generic_category().message(code); }
#endif

fs::path LinkTarget(const fs::path& path) {
  fs::path current = path;
  for (int links = 0;; ++links) {
    std::error_code error;
    // Looks at the name itself without following it. A name that does not exist is no link either,
    // so it is returned as the target to create.
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    // Forty links are followed, and a forty-first throws.
    if (links == kMostLinks) {
      throw FileError("cannot follow the links to " + current.u8string(), std::generic_category().message(ELOOP));
    }
    const fs::path next = fs::read_symlink(current, error);
    if (error) throw FileError("cannot read the link " + current.u8string(), error.message());
    // A relative link counts from the folder that holds it: /a/b/link pointing to ../c becomes
    // /a/b/../c.
    current = next.is_absolute() ? next : FolderOf(current) / next;
  }
}

fs::path RandomTemporaryName(const fs::path& target) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // The range includes both ends, and sizeof counts the terminating null: 62 letters give 63, so
  // the last index is 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = "." + target.filename().u8string() + ".korvanectl-";
  for (int i = 0; i < 12; ++i) name.push_back(kLetters[pick(random)]);
  return FolderOf(target) / fs::u8path(name);
}

TemporaryFile::TemporaryFile(const fs::path& target, const std::string& bytes, unsigned mode,
                             const TemporaryNames& names) {
  int code = 0;
  for (int attempt = 0; attempt < kMostNames; ++attempt) {
    const fs::path candidate = names(target);
    if (CreateNew(candidate, bytes, mode, code)) {
      // Set only on success. A constructor that throws runs no destructor, so CreateNew has to
      // remove a half-written file itself.
      path_ = candidate;
      return;
    }
    // Another name helps only if this one was taken; a failure such as a missing folder or a full
    // disk ends the search at once.
    if (!NameTaken(code)) break;
  }
  Fail("cannot create a temporary file in " + FolderOf(target).u8string(), code);
}

TemporaryFile::~TemporaryFile() {
  if (!placed_) Remove(path_);
}

void TemporaryFile::RenameOver(const fs::path& target) {
  if (const int code = Rename(path_, target); code != 0) Fail("cannot replace " + target.u8string(), code);
  // Set only after the rename succeeds, so that after a failure the destructor still removes the
  // temporary file.
  placed_ = true;
}

bool TemporaryFile::LinkAsNew(const fs::path& target) {
  // The target becomes a second name for the same file, so `placed_` stays false and the
  // destructor removes just the temporary name.
  const int code = LinkNew(path_, target);
  if (code != 0 && !NameTaken(code)) Fail("cannot write " + target.u8string(), code);
  return code == 0;
}

void WriteWhole(const std::string& typed, const std::string& bytes, const std::string& option,
                const TemporaryNames& names) {
  try {
    // Links are resolved first because a rename replaces the link itself, and because the
    // temporary file must lie beside the real target, where a rename need not cross file systems.
    const fs::path target = LinkTarget(FilePath(typed));
    std::error_code error;
    if (fs::is_directory(target, error)) throw UsageError(option + " '" + typed + "' is a folder");
    TemporaryFile temporary(target, bytes, ModeFor(target), names);
    temporary.RenameOver(target);
  } catch (const UsageError&) {
    throw;
  } catch (const FileError& e) {
    throw UsageError("cannot write " + option + " file '" + typed + "': " + e.reason, TypingHint(typed, "the file name"));
  }
}

}  // namespace korvanectl
