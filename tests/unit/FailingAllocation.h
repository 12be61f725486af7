// Array allocations that fail on request, for the paths the library takes when
// memory runs out: while a FailingArrayAllocations lives, every `new T[n]` on
// its thread throws std::bad_alloc (and the nothrow form answers null).
#pragma once

class FailingArrayAllocations {
 public:
  FailingArrayAllocations();
  ~FailingArrayAllocations();
  FailingArrayAllocations(const FailingArrayAllocations&) = delete;
  FailingArrayAllocations& operator=(const FailingArrayAllocations&) = delete;

  // Array allocations refused so far.
  static unsigned Refused();
};
