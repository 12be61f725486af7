#include "c/LiveHandles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace korvane_c {

namespace {

static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t), "a handle carries a 32-bit slot and generation");

// A slot's word: its generation in the high half, a flag for a destroy that
// has begun, and the number of calls inside it. One atomic word, so that a
// call enters with a single compare-and-swap and never after the flag.
constexpr std::uint64_t kClosing = std::uint64_t{1} << 31;
constexpr std::uint64_t kCalls = kClosing - 1;

std::uint32_t GenerationOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }

struct Slot {
  std::atomic<std::uint64_t> word{0};
  std::atomic<Object*> object{nullptr};
};

// Slots come in chunks made as handles are created and never freed, so a
// slot may be read whatever handle a host passes, and a call leaving its
// slot touches memory that stays. The chunk pointers are constant-initialised:
// a call before or after the table's other statics exist still finds them.
constexpr std::uint32_t kChunkSlots = 256;
constexpr std::uint32_t kChunks = 4096;
std::atomic<Slot*> gChunks[kChunks] = {};

// What creating and destroying share. Made once and never destroyed, so
// that a host destroying a handle while the process exits still finds it.
struct Table {
  std::mutex lock;                // the free slots, new chunks, and waiting for calls to leave
  std::condition_variable left;   // a call left a slot being destroyed
  std::vector<std::uint32_t> freeSlots;
  std::uint32_t slotsMade = 0;
};

Table& TheTable() {
  static Table* const table = new Table();
  return *table;
}

// The slot a handle names, when its index is one the table made.
Slot* SlotOf(std::uint64_t value, std::uint32_t& generation) noexcept {
  const auto index = static_cast<std::uint32_t>(value);
  generation = static_cast<std::uint32_t>(value >> 32);
  if (index == 0 || index > kChunks * kChunkSlots || generation == 0) return nullptr;
  Slot* chunk = gChunks[(index - 1) / kChunkSlots].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[(index - 1) % kChunkSlots];
}

// A slot's generation is that of its live handle; a destroy raises it.
Refusal WrongGeneration(std::uint32_t handle, std::uint32_t slot) {
  return handle < slot ? Refusal::Destroyed : Refusal::Unknown;
}

// Counts one call into the slot, unless the handle is not its live one or a
// destroy has begun.
Refusal Enter(Slot& slot, std::uint32_t generation) noexcept {
  std::uint64_t word = slot.word.load(std::memory_order_relaxed);
  do {
    if (GenerationOf(word) != generation) return WrongGeneration(generation, GenerationOf(word));
    if ((word & kClosing) != 0) return Refusal::BeingDestroyed;
  } while (!slot.word.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return Refusal::None;
}

void Leave(Slot& slot) noexcept {
  const std::uint64_t before = slot.word.fetch_sub(1, std::memory_order_acq_rel);
  if ((before & kClosing) != 0 && (before & kCalls) == 1) {
    // The destroyer tests the count under the lock, so it is either not yet
    // waiting or is woken here.
    Table& table = TheTable();
    const std::lock_guard<std::mutex> hold(table.lock);
    table.left.notify_all();
  }
}

// A free slot: one given back, or the next of a chunk (a new chunk when the
// last is full). Null when none is left or memory runs out.
Slot* TakeSlot(Table& table, std::uint32_t& index) {
  if (!table.freeSlots.empty()) {
    index = table.freeSlots.back();
    table.freeSlots.pop_back();
  } else {
    if (table.slotsMade == kChunks * kChunkSlots) return nullptr;
    index = table.slotsMade + 1;
    std::atomic<Slot*>& chunk = gChunks[table.slotsMade / kChunkSlots];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      Slot* made = new (std::nothrow) Slot[kChunkSlots];
      if (made == nullptr) return nullptr;
      chunk.store(made, std::memory_order_release);
    }
    // Room for every slot made to come back, reserved here where a failure
    // can still be told, so that giving a slot back never allocates.
    if (table.freeSlots.capacity() <= table.slotsMade) {
      table.freeSlots.reserve(std::max<std::size_t>(64, 2 * table.freeSlots.capacity()));
    }
    ++table.slotsMade;
  }
  return &gChunks[(index - 1) / kChunkSlots].load(std::memory_order_relaxed)[(index - 1) % kChunkSlots];
}

}  // namespace

korvane_handle* Register(Object* object) noexcept {
  Table& table = TheTable();
  try {
    const std::lock_guard<std::mutex> hold(table.lock);
    std::uint32_t index = 0;
    Slot* slot = TakeSlot(table, index);
    if (slot == nullptr) return nullptr;
    std::uint32_t generation = GenerationOf(slot->word.load(std::memory_order_relaxed));
    if (generation == 0) generation = 1;  // a slot never used
    slot->object.store(object, std::memory_order_relaxed);
    // Published with the generation: a call that enters sees the object.
    slot->word.store(std::uint64_t{generation} << 32, std::memory_order_release);
    return reinterpret_cast<korvane_handle*>(static_cast<std::uintptr_t>(std::uint64_t{generation} << 32 | index));
  } catch (...) {
    return nullptr;
  }
}

Use::Use(const korvane_handle* handle) noexcept {
  if (handle == nullptr) {
    refusal_ = Refusal::Null;
    return;
  }
  std::uint32_t generation = 0;
  Slot* slot = SlotOf(reinterpret_cast<std::uintptr_t>(handle), generation);
  if (slot == nullptr) {
    refusal_ = Refusal::Unknown;
    return;
  }
  refusal_ = Enter(*slot, generation);
  if (refusal_ != Refusal::None) return;
  slot_ = slot;
  object_ = slot->object.load(std::memory_order_relaxed);
}

Use::~Use() {
  if (slot_ != nullptr) Leave(*static_cast<Slot*>(slot_));
}

Refusal Destroy(korvane_handle* handle, bool (*insideItsLogger)(const Object& object), Object*& object) noexcept {
  object = nullptr;
  std::uint32_t generation = 0;
  Slot* slot = handle == nullptr ? nullptr : SlotOf(reinterpret_cast<std::uintptr_t>(handle), generation);
  if (slot == nullptr) return handle == nullptr ? Refusal::Null : Refusal::Unknown;
  // Held as a call while it is asked about the logger and the flag is set.
  if (const Refusal entered = Enter(*slot, generation); entered != Refusal::None) return entered;
  if (insideItsLogger(*slot->object.load(std::memory_order_relaxed))) {
    Leave(*slot);
    return Refusal::FromItsLogger;
  }
  std::uint64_t word = slot->word.load(std::memory_order_relaxed);
  while ((word & kClosing) == 0 &&
         !slot->word.compare_exchange_weak(word, word | kClosing, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
  if ((word & kClosing) != 0) {  // another thread's destroy came first
    Leave(*slot);
    return Refusal::BeingDestroyed;
  }
  Leave(*slot);
  Table& table = TheTable();
  std::unique_lock<std::mutex> hold(table.lock);
  table.left.wait(hold, [&] { return (slot->word.load(std::memory_order_acquire) & kCalls) == 0; });
  object = slot->object.exchange(nullptr, std::memory_order_relaxed);
  std::uint32_t next = generation + 1;
  if (next == 0) next = 1;  // after four billion handles in one slot
  slot->word.store(std::uint64_t{next} << 32, std::memory_order_release);
  // Room was reserved when the slot was made.
  table.freeSlots.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle)));
  return Refusal::None;
}

}  // namespace korvane_c
