// A machine file kept up to date with its machine: the document as loaded,
// brought up to date with what the machine keeps and written back, whole,
// after every change a program asks for. The file stays locked for as long as
// the machine may write it (MachineFileStore holds the lock and writes).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "FileValues.h"
#include "MachineFileStore.h"
#include "winsim/Machine.h"

namespace winsim::detail {

class MachineFileWriteBack {
 public:
  // What the file says as this writer would put it, so that a change that
  // changes nothing the machine keeps leaves the file alone.
  MachineFileWriteBack(std::unique_ptr<LockedMachineFile> file, Json doc);

  // S_OK once the file holds what the machine keeps; otherwise the HRESULT
  // that the call which made the change returns after undoing it. The file
  // and the document stay as they were then.
  HRESULT Save(const Machine& machine);

 private:
  std::mutex mutex_;
  const std::unique_ptr<LockedMachineFile> file_;
  Json doc_;
  std::string written_;
};

}  // namespace winsim::detail
