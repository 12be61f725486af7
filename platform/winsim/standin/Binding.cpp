// What winsim's model asks of the platform, answered by Windows itself: task
// memory is COM's own (the program frees what the model hands out with the
// real CoTaskMemFree and PropVariantClear), and the real COM run time keeps
// the apartments, so no call is counted as made outside COM here.
#include "Internal.h"

namespace winsim::detail {

void NoteInterfaceCall(const char*) {}

void* TaskMemAlloc(std::size_t size) {
  // A zero-byte request still gets a block of its own, as on winsim.
  return CoTaskMemAlloc(size == 0 ? 1 : size);
}

}  // namespace winsim::detail
