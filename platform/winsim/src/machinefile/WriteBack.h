// A machine file kept up to date with its machine: the document as loaded,
// brought up to date with what the machine keeps at the places a change
// notice names, and written back, whole, after every change a program asks
// for. The file stays locked for as long as the machine may write it
// (MachineFileStore holds the lock and writes).
#pragma once

#include <memory>
#include <mutex>

#include "FileValues.h"
#include "MachineFileStore.h"
#include "winsim/Machine.h"

namespace winsim::detail {

// Where the document holds each place a change may name.
struct DocumentPlaces;

class MachineFileWriteBack {
 public:
  MachineFileWriteBack(std::unique_ptr<LockedMachineFile> file, Json doc);
  ~MachineFileWriteBack();
  MachineFileWriteBack(const MachineFileWriteBack&) = delete;
  MachineFileWriteBack& operator=(const MachineFileWriteBack&) = delete;

  // S_OK once the file holds what the machine keeps at the places the notice
  // names (nothing is written when it held that already); otherwise the
  // HRESULT that the call which made the change returns after undoing it, or
  // that a held run's save gives. The file and the document stay as they
  // were then.
  HRESULT Save(const Machine& machine, const ChangeNotice& notice);

 private:
  HRESULT SaveEverything(const Machine& machine, const ChangeNotice& notice);
  HRESULT Write(const Json& doc, const ChangeNotice& notice);

  std::mutex mutex_;
  const std::unique_ptr<LockedMachineFile> file_;
  Json doc_;
  // Made at the first save that needs it, and again after doc_ is replaced.
  std::unique_ptr<DocumentPlaces> places_;
};

}  // namespace winsim::detail
