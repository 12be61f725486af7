#include "facade/CallGate.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane {

// Which thread waits for which gate, for all gates of the process, and the
// lock that every wait is made under. A chain is followed from a gate to its
// holder, to the gate that holder waits for, and so on: it ends at a holder
// that waits for nothing, or comes back to the thread that asks.
struct CallGate::WaitRecord {
  std::mutex lock;
  std::vector<std::pair<std::thread::id, const CallGate*>> waiting;

  const CallGate* AwaitedBy(std::thread::id thread) const {
    for (const auto& [waiter, gate] : waiting) {
      if (waiter == thread) return gate;
    }
    return nullptr;
  }

  bool WouldCloseCycle(const CallGate& wanted, std::thread::id self) const {
    const CallGate* gate = &wanted;
    // A thread waits for one gate at a time, so a chain that reaches the
    // asking thread does so within as many steps as there are waiters; a
    // longer one circles among the others, who detected that themselves.
    for (std::size_t step = 0; step <= waiting.size() && gate != nullptr; ++step) {
      const std::thread::id holder = gate->holder_.load(std::memory_order_seq_cst);
      if (holder == self) return true;
      if (holder == std::thread::id()) return false;
      gate = AwaitedBy(holder);
    }
    return false;
  }

  void Remove(std::thread::id thread) {
    waiting.erase(std::find_if(waiting.begin(), waiting.end(), [thread](const auto& entry) {
      return entry.first == thread;
    }));
  }
};

namespace {

// Made once and never destroyed: a thread may still leave a gate while the
// process runs its exit handlers.
CallGate::WaitRecord& Record() {
  static CallGate::WaitRecord* const record = new CallGate::WaitRecord();
  return *record;
}

}  // namespace

CallGate::Entry CallGate::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  if (holder_.load(std::memory_order_relaxed) == self) return Entry::Nested;
  std::thread::id none;
  if (holder_.compare_exchange_strong(none, self, std::memory_order_acquire, std::memory_order_relaxed)) {
    return Entry::Entered;
  }
  return Wait(self);
}

CallGate::Entry CallGate::Wait(std::thread::id self) {
  WaitRecord& record = Record();
  std::unique_lock<std::mutex> lock(record.lock);
  // A holder records itself before it waits for anything, and every wait is
  // recorded under this lock: the last thread to close a cycle sees it whole.
  if (record.WouldCloseCycle(*this, self)) return Entry::WouldDeadlock;
  record.waiting.emplace_back(self, this);
  // Counted before the gate is tried again, and the holder reads the count
  // after it frees the gate: one of the two sees the other.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  std::thread::id none;
  while (!holder_.compare_exchange_strong(none, self, std::memory_order_seq_cst)) {
    none = std::thread::id();
    freed_.wait(lock);
  }
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  record.Remove(self);
  return Entry::Entered;
}

void CallGate::Leave() noexcept {
  holder_.store(std::thread::id(), std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  // Taken and dropped so that a waiter is either before its try of the gate,
  // which then succeeds, or inside its wait, which this wakes.
  try {
    const std::lock_guard<std::mutex> passing(Record().lock);
  } catch (...) {
    // The system refused the lock: wake a waiter all the same.
  }
  freed_.notify_one();
}

}  // namespace korvane
