// Files the commands read and write, named as typed (UTF-8), and the one rule
// for every file the tool writes: the write goes to the file a name leads to
// (the end of a chain of symbolic links, never the link itself), whole or not
// at all. The bytes go first into a temporary file beside that file, made by
// exclusive creation under a random name, so that nothing already there (a
// link another user planted, another run's temporary file) is ever opened;
// the temporary file is then renamed over the file.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvanectl {

// A file that could not be made or put in place: what failed and, apart,
// the system's reason (as "No such file or directory").
struct FileError : std::runtime_error {
  FileError(const std::string& what, const std::string& reason) : std::runtime_error(what + ": " + reason), reason(reason) {}
  std::string reason;
};

// A file name as typed, UTF-8: opened by its wide name on Windows, so that
// names outside the ANSI code page open too.
std::filesystem::path FilePath(const std::string& utf8);

// A FILE of "-": standard input for --in, standard output for --out.
bool IsStandardStream(const std::optional<std::string>& file);

// The file a name leads to: the name itself, or where its chain of symbolic
// links ends (which need not exist yet). Throws FileError for a chain of
// more than 40 links.
std::filesystem::path LinkTarget(const std::filesystem::path& path);

// Gives the name of the next temporary file to try beside `target`. The
// tool's own names are random (RandomTemporaryName); tests give others.
using TemporaryNames = std::function<std::filesystem::path(const std::filesystem::path& target)>;
std::filesystem::path RandomTemporaryName(const std::filesystem::path& target);

// A temporary file beside a target, holding bytes flushed to the disk; it is
// removed when the object goes, unless it was put in place.
class TemporaryFile {
 public:
  // Creates the file exclusively under one name after another from `names`
  // (a name that exists in any form is passed over, never opened) and writes
  // `bytes`. The file gets `mode`'s permissions (POSIX builds). Throws
  // FileError.
  TemporaryFile(const std::filesystem::path& target, const std::string& bytes, unsigned mode,
                const TemporaryNames& names = RandomTemporaryName);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Renames the file over `target`. Throws FileError.
  void RenameOver(const std::filesystem::path& target);
  // Links the file in as `target` unless something has that name already;
  // false then (POSIX builds). Throws FileError for other failures.
  bool LinkAsNew(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  bool placed_ = false;
};

// Writes `bytes` to the file `typed` names, by the rule above; `option` is
// the option that named it, for messages ("--out"). Throws UsageError with the system's reason
// when it cannot be written; then the file is as it was.
void WriteWhole(const std::string& typed, const std::string& bytes, const std::string& option,
                const TemporaryNames& names = RandomTemporaryName);

// The most bytes a file the tool reads may hold: 1 GiB, or what the
// environment variable KORVANECTL_MAX_FILE_BYTES says (a whole number of
// bytes). Throws UsageError for a value that is not one.
std::uint64_t MostInputBytes();

// What a file the tool reads may be: anything that reads (a device, a pipe),
// or only a regular file.
enum class InputKind { kAny, kRegularFile };

// The whole text of the file `typed` names, or of `standardInput` for "-";
// `named` names it in messages ("--in file 'x'"). Refused at once, with the
// size, when the file is larger than MostInputBytes(), and once that many
// bytes have been read from anything else. Throws UsageError with the
// system's reason.
std::string ReadInput(const std::string& typed, const std::string& named, InputKind kind,
                      std::istream& standardInput);

// The system's text for an error code of its own (errno on POSIX builds,
// GetLastError on Windows), for messages.
std::string SystemReason(int code);

}  // namespace korvanectl
