// The handles the C interface has handed out and not yet destroyed. A handle
// is not the address of its object but a number made of a slot and the
// slot's generation, so that a destroyed handle is told from a live one by
// the table alone, without reading freed memory, even after a later
// korvane_create has reused the slot. Each slot counts the calls inside it,
// so that destroying waits for them to leave and refuses new ones meanwhile.
#pragma once

#include <cstdint>

#include "korvane/korvane_c.h"

namespace korvane_c {

struct Object;  // what a handle stands for (KorvaneC.cpp)

// Why a handle was not taken.
enum class Refusal {
  None,
  Null,            // a null handle
  Unknown,         // not a handle korvane_create made
  Destroyed,       // destroyed already
  BeingDestroyed,  // korvane_destroy has begun on another thread
  FromItsLogger,   // korvane_destroy from inside the handle's own logger
};

// A handle for `object`, or null when every slot is taken (about a million
// live handles) or memory runs out. The object is the caller's until
// Destroy hands it back.
korvane_handle* Register(Object* object) noexcept;

// One call inside a handle, from construction to destruction: while it
// lasts, the object is not destroyed.
class Use {
 public:
  explicit Use(const korvane_handle* handle) noexcept;
  ~Use();
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  Refusal refusal() const noexcept { return refusal_; }
  // The object; only when refusal() is None.
  Object& object() const noexcept { return *object_; }

 private:
  void* slot_ = nullptr;  // the slot entered, null when refused
  Object* object_ = nullptr;
  Refusal refusal_ = Refusal::None;
};

// Takes `handle` out of the table: refuses new calls at once, waits for the
// calls inside it to leave, then frees the slot and hands the object back in
// `object` for the caller to delete. `insideItsLogger(object)` is asked
// first, with the handle held: a thread inside the handle's logger is inside
// one of its calls, which would wait for itself, so that is refused and
// nothing changes. Returns None when the handle is gone, the refusal
// otherwise (and `object` is then null).
Refusal Destroy(korvane_handle* handle, bool (*insideItsLogger)(const Object& object), Object*& object) noexcept;

}  // namespace korvane_c
