// One call at a time per object, and never a wait that cannot end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>

namespace korvane {

// Lets one thread at a time into an object's calls; a thread that finds the
// gate held waits for it. Waiting is refused when it would close a cycle:
// threads that each hold one object and wait for another's (loggers that call
// each other's objects) would wait for ever. So the gates of the process keep
// one record of which thread waits for which gate, and a thread whose wait
// would lead back to itself, through the holders and what they wait for, is
// turned away instead; the others then go on.
class CallGate {
 public:
  enum class Entry {
    Entered,        // the caller holds the gate until Leave()
    Nested,         // the caller holds it already: a call from inside that call's logger
    WouldDeadlock,  // the holder waits, itself or through others, for the caller
  };

  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Throws what the system's lock or the record's growth throws
  // (std::system_error, std::bad_alloc), and only on a wait.
  Entry Enter();
  // Only after Enter() returned Entered.
  void Leave() noexcept;

  // The record reads the holder and wakes the waiters.
  struct WaitRecord;

 private:
  Entry Wait(std::thread::id self);

  // The holding thread, none while the gate is free. Only the holder stores
  // its own id, so a thread that reads its id here is the holder.
  std::atomic<std::thread::id> holder_{};
  std::atomic<unsigned> waiters_{0};
  std::condition_variable freed_;  // waited on with the record's lock
};

}  // namespace korvane
