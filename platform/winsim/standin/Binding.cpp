// What winsim's model asks of the platform, answered by Windows itself: task
// memory is COM's own (the program frees what the model hands out with the
// real CoTaskMemFree and PropVariantClear), and the real COM run time keeps
// the apartments, so no call is counted as made outside COM here.
#include <cstdlib>
#include <string>

#include "Internal.h"
#include "PosixOnWindows.h"
#include "StandInText.h"

namespace winsim::detail {

void NoteInterfaceCall(const char*) {}

void* TaskMemAlloc(std::size_t size) {
  // A zero-byte request still gets a block of its own, as on winsim.
  return CoTaskMemAlloc(size == 0 ? 1 : size);
}

}  // namespace winsim::detail

// The machine file's path, resolved as Windows resolves one: _wfullpath makes
// it absolute (a machine file under Wine is a plain file, not a link).
extern "C" char* realpath(const char* path, char* resolved) {
  if (path == nullptr || resolved != nullptr) return nullptr;  // only the allocating form is used
  const std::wstring wide = standin::Widen(path);
  wchar_t* full = _wfullpath(nullptr, wide.c_str(), 0);
  if (full == nullptr) return nullptr;
  const std::string utf8 = standin::Narrow(full);
  std::free(full);
  char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (copy != nullptr) utf8.copy(copy, utf8.size()), copy[utf8.size()] = '\0';
  return copy;
}
