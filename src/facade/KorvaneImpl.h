// The private state behind the exported class.
#pragma once

#include <cstdint>
#include <string>

#include "facade/AudioModule.h"
#include "facade/CallGate.h"
#include "facade/Catalogue.h"
#include "facade/KorvaneLogger.h"

class KorvaneImpl {
 public:
  bool comInitialized = false;   // Init entered COM; the destructor leaves it on comThread
  bool isWin81OrHigher = false;  // changes how module paths are read
  korvane::Catalogue modules;
  // The thread whose CoInitializeEx the object owns (set with comInitialized):
  // leaving COM on any other thread would leave the host's apartment there.
  std::uint64_t comThread = 0;
  // One call at a time per object: hosts share an object between threads. A
  // call from the thread already inside one can only come from inside the
  // logger; it is told apart from another thread's call, which waits.
  korvane::CallGate gate;
};

namespace korvane {

// Resolves a module path against the stored catalogue; on a miss discovers the
// modules anew, replaces the catalogue and resolves once more. False when the
// second resolution finds nothing as well.
bool ResolveWithRefresh(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                        AudioModule& found);

// Whether Windows answers as 8.1 or later, by the platform's own version test.
bool IsWindows81OrHigher();

// A number for the calling thread, never 0 and never given to another thread
// of the process, even after this one ends (thread ids are reused).
std::uint64_t CurrentThreadSerial();

// Holds an object for the length of one exported call: waits while another
// thread is inside a call of it. A call from inside the logger, on the thread
// that already holds the object, does not enter, nor does one whose wait
// would never end (Entered() is false); such a call must not touch the
// object's state beyond what the running call allows.
class CallScope {
 public:
  explicit CallScope(KorvaneImpl& impl) : gate_(impl.gate), entry_(gate_.Enter()) {}
  ~CallScope() {
    if (Entered()) gate_.Leave();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  bool Entered() const noexcept { return entry_ == CallGate::Entry::Entered; }
  CallGate::Entry Entry() const noexcept { return entry_; }

 private:
  CallGate& gate_;
  CallGate::Entry entry_;
};

}  // namespace korvane
