// The unit tests' array allocation functions: plain malloc and free (so the
// sanitizers still see every block), refused while a test asks for it.
#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool failing = false;
thread_local unsigned refused = 0;

}  // namespace

FailingArrayAllocations::FailingArrayAllocations() {
  failing = true;
  refused = 0;
}
FailingArrayAllocations::~FailingArrayAllocations() { failing = false; }
unsigned FailingArrayAllocations::Refused() { return refused; }

void* operator new[](std::size_t size) {
  if (failing) {
    ++refused;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
