// Machine files: a whole simulated machine described in JSON, loaded without
// writing C++, and kept up to date as the machine's disk.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "winsim/Machine.h"

namespace winsim {

// A machine file that cannot be loaded: which file, where in it (a JSON
// pointer such as "/adapters/0/links/2", or "line 3, column 7" for text that
// is not JSON) and what is wrong. what() holds all three in one sentence.
class WINSIM_API MachineFileError : public std::runtime_error {
 public:
  MachineFileError(std::string file, std::string position, std::string problem);

  const std::string& file() const { return file_; }
  const std::string& position() const { return position_; }
  const std::string& problem() const { return problem_; }

 private:
  std::string file_;
  std::string position_;
  std::string problem_;
};

enum class MachineFileAccess {
  // What the machine keeps (DSP parameter blocks and enable bytes, endpoint
  // property values) is written back to the file, whole, after every change
  // a program asks for; selector settings go with the next such change. The
  // file is locked for writing from the load until the machine is gone. A
  // change the file cannot take fails the call that made it, and is undone.
  // Unless WINSIM_MACHINE_READONLY is set to anything but "0": then as ReadOnly.
  WriteBack,
  // The file is only read: no lock, no wait, never written.
  ReadOnly,
};

// Builds the machine a file describes. Throws MachineFileError for a name
// with a NUL in it, a file that is not a regular file or holds more than
// WINSIM_MACHINE_MAX_BYTES bytes (1 GiB by default), one that cannot be read,
// is not JSON, nests deeper than 256 arrays and objects, has
// an unknown field or a wrong value, or is inconsistent (a link to a part
// that does not exist, an endpoint connected to a missing adapter, a cycle);
// no machine exists then. For WriteBack also when another writer holds the
// file for longer than WINSIM_MACHINE_LOCK_WAIT seconds (30 by default; a
// setting that is no number of seconds from 0 to 86400 is refused), or this
// process holds it already. A writer that waits says so on standard error
// after a second, naming the process that holds the file where it can.
WINSIM_API std::shared_ptr<Machine> LoadMachineFile(const std::string& path,
                                                    MachineFileAccess access = MachineFileAccess::WriteBack);

// What a save that failed with the system's error number `errorNumber` gives
// the call whose change it was: the Win32 error Windows answers such a write
// with, as an HRESULT (ENOSPC and EDQUOT: ERROR_DISK_FULL; EROFS:
// ERROR_WRITE_PROTECT; EACCES and EPERM: ERROR_ACCESS_DENIED; EFBIG:
// ERROR_FILE_TOO_LARGE; anything else: ERROR_WRITE_FAULT).
WINSIM_API HRESULT MachineFileSaveResult(int errorNumber);

// The same from text held in memory; `name` stands for the file in messages.
// Nothing is written back.
WINSIM_API std::shared_ptr<Machine> ParseMachineFile(const std::string& text, const std::string& name);

}  // namespace winsim
