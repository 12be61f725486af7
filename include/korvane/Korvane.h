// Korvane: access to the signal-processing modules of a machine's audio
// endpoints, on the audio DSP and as audio processing objects.
//
// A host constructs a Korvane, hands it a logger, calls Init, then reads and
// writes module parameter blocks and on/off status by module path. Every
// operation returns 1 on success and 0 on failure, with one message in the
// caller's error string. Host and library must share one C++ standard library:
// std::wstring and exceptions cross this boundary. Hosts of any other
// toolchain or language use the C interface, korvane_c.h, instead.
//
// Exceptions. Init and the four operations may also throw; a host calls them
// inside try/catch. What they throw derives from std::exception:
// std::runtime_error with the library's message for a platform call that
// discovery cannot pass over (Init, and the rediscovery an operation runs for
// a path it cannot resolve) and for a module path whose module GUID element is
// no GUID ("Invalid module path: invalid module GUID format");
// std::invalid_argument or std::out_of_range for a number in an endpoint's FX
// properties that cannot be read; std::bad_alloc; and whatever the host's
// logger throws, unchanged. The constructor throws only std::bad_alloc;
// SetLogger and the destructor throw nothing. After an exception no platform
// resource is left behind and the object stays usable; a failed discovery
// keeps the catalogue as it was, and what a call had done before its logger
// threw stays done.
//
// Threads. One object may be called from any number of threads: Init, the four
// operations and SetLogger are serialised per object (a call waits while
// another thread is inside a call of the same object). Separate objects share
// nothing and run in parallel. The logger is called inside the call that logs,
// on that call's thread, while the object is held: a logger that waits for
// another thread which is calling the same object (a GUI logger that sends to
// the UI thread and waits for it) waits for ever; post such messages instead.
//
// No call waits for ever on the library's own account. A call waits for an
// object only while no thread that holds it is waiting, directly or through
// further objects, for the calling thread: two objects whose loggers call each
// other, from two threads at once, would otherwise wait for each other. The
// library keeps a process-wide record of which thread is inside which
// object's call and which object each thread waits for, and a call whose wait
// would close such a cycle does not wait: Init and the four operations return
// 0 with "Korvane DLL: a call that would wait for ever is not allowed (the
// thread inside a call of this object waits for this thread)" and change
// nothing; the other threads go on. SetLogger sets the logger at once in that
// case: the call in progress, which waits for this thread, logs to the new
// logger from its next message on, as after a change from inside its own
// logger.
//
// Calls from inside the logger. A call of the same object made from inside its
// logger would find the object in the middle of the call that logs. Init and
// the four operations refuse it: they return 0 with "Korvane DLL: a call from
// inside the logger is not allowed" and change nothing, and the outer call
// goes on undisturbed. SetLogger from inside the logger is allowed: the new
// logger receives the messages that follow. A logger may call other objects.
//
// Buffers. A null `data` with `size` 0 is an empty block. A null `data` with a
// non-zero `size` is refused by SetParameters and GetParameters before the
// path is resolved and before anything is sent or read: they return 0 with
// "SetParameters(): data is null but size is N; nothing was sent" or
// "GetParameters(): data is null but size is N; nothing was read", and
// nothing else changes.
//
// Destruction. Destroy the object when no call of it is running, and never
// from inside its logger. The first Init that succeeds enters COM (the
// multithreaded apartment) on its thread, and the destructor leaves COM only
// when it runs on that same thread. Destroyed on another thread, the object
// does not touch that thread's COM (its apartment stays as the host had it)
// and leaves the Init thread's entry to the host: a CoUninitialize on that
// thread balances it.
#pragma once

#include <string>

// KORVANE_API marks what the library exports. ILogger is defined wholly in
// this header, so the DLL exports nothing of it; on ELF it keeps default
// visibility, so that its type information is one across the boundary.
#if defined(_WIN32)
#if defined(KORVANE_BUILDING_LIBRARY)
#define KORVANE_API __declspec(dllexport)
#elif defined(KORVANE_STATIC)
#define KORVANE_API
#else
#define KORVANE_API __declspec(dllimport)
#endif
#define KORVANE_INTERFACE
#else
#define KORVANE_API __attribute__((visibility("default")))
#define KORVANE_INTERFACE KORVANE_API
#endif

// Implemented by the host; receives every diagnostic of the library.
// level: 0 for progress and information, 1 for errors.
class KORVANE_INTERFACE ILogger {
 public:
  virtual void Log(unsigned char level, const std::wstring& message) = 0;
  virtual ~ILogger() = default;
};

class KorvaneImpl;
class KorvaneLogger;
class KorvaneAccess;

class KORVANE_API Korvane {
 public:
  Korvane();
  ~Korvane();
  // The object owns its state: a copy would free it twice.
  Korvane(const Korvane&) = delete;
  Korvane& operator=(const Korvane&) = delete;

  // The logger is borrowed: the host keeps it alive while the object may log.
  // Null silences the library. Waits for a call of another thread to end, so
  // that the logger replaced hears nothing more, except where that wait would
  // never end (see Threads above). Throws nothing.
  void SetLogger(ILogger* logger) noexcept;

  // Enters COM (multithreaded) the first time it succeeds, discovers the
  // modules and logs the catalogue. Throws (see above) when discovery fails;
  // the catalogue is then the one before.
  unsigned char Init(std::wstring& error);

  // The four operations resolve the module path against the catalogue and,
  // when it is not there, discover the modules once more. 0 with the reason in
  // `error` when they fail; they throw (see above) for a malformed module GUID
  // in the path or a failed rediscovery. `data` holds `size` bytes.
  unsigned char SetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                              const unsigned char* data, unsigned long long size, std::wstring& error);
  unsigned char GetParameters(const std::wstring& modulePath, const std::wstring& parameterId, unsigned char* data,
                              unsigned long long size, std::wstring& error) const;
  unsigned char SetModuleStatus(const std::wstring& modulePath, unsigned char status, std::wstring& error);
  unsigned char GetModuleStatus(const std::wstring& modulePath, unsigned char& status, std::wstring& error) const;

 private:
  // The library's C interface reads the catalogue through it.
  friend class KorvaneAccess;
  KorvaneImpl* impl;
  KorvaneLogger* logger;
};
