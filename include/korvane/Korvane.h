/// @file Korvane.h
/// @brief Korvane: access to the signal-processing modules of a machine's audio
/// endpoints, on the audio DSP and as audio processing objects.
///
/// A host constructs a Korvane, hands it a logger, calls Init, then reads and
/// writes module parameter blocks and on/off status by module path. Every
/// operation returns 1 on success and 0 on failure, with one message in the
/// caller's error string. Host and library must share one C++ standard library:
/// std::wstring and exceptions cross this boundary. Hosts of any other
/// toolchain or language use the C interface, korvane_c.h, instead.
///
/// @par Exceptions
/// Init and the four operations may also throw; a host calls them
/// inside try/catch. What they throw derives from std::exception:
/// std::runtime_error with the library's message for a platform call that
/// discovery cannot pass over (Init, and the rediscovery an operation runs for
/// a path it cannot resolve) and for a module path whose module GUID element is
/// no GUID ("Invalid module path: invalid module GUID format");
/// std::invalid_argument or std::out_of_range for a number in an endpoint's FX
/// properties that cannot be read; std::bad_alloc; and whatever the host's
/// logger throws, unchanged. The constructor throws only std::bad_alloc;
/// SetLogger and the destructor throw nothing. After an exception no platform
/// resource is left behind and the object stays usable; a failed discovery
/// keeps the catalogue as it was, and what a call had done before its logger
/// threw stays done.
///
/// @par Threads
/// One object may be called from any number of threads: Init, the four
/// operations and SetLogger are serialised per object (a call waits while
/// another thread is inside a call of the same object). Separate objects share
/// nothing and run in parallel. The logger is called inside the call that logs,
/// on that call's thread, while the object is held: a logger that waits for
/// another thread which is calling the same object (a GUI logger that sends to
/// the UI thread and waits for it) waits for ever; post such messages instead.
///
/// No call waits for ever on the library's own account. A call waits for an
/// object only while no thread that holds it is waiting, directly or through
/// further objects, for the calling thread: two objects whose loggers call each
/// other, from two threads at once, would otherwise wait for each other. The
/// library keeps a process-wide record of which thread is inside which
/// object's call and which object each thread waits for, and a call whose wait
/// would close such a cycle does not wait: Init and the four operations return
/// 0 with "Korvane DLL: a call that would wait for ever is not allowed (the
/// thread inside a call of this object waits for this thread)" and change
/// nothing; the other threads go on. SetLogger sets the logger at once in that
/// case: the call in progress, which waits for this thread, logs to the new
/// logger from its next message on, as after a change from inside its own
/// logger.
///
/// @par Calls from inside the logger
/// A call of the same object made from inside its
/// logger would find the object in the middle of the call that logs. Init and
/// the four operations refuse it: they return 0 with "Korvane DLL: a call from
/// inside the logger is not allowed" and change nothing, and the outer call
/// goes on undisturbed. SetLogger from inside the logger is allowed: the new
/// logger receives the messages that follow. A logger may call other objects.
///
/// @par Buffers
/// A null `data` with `size` 0 is an empty block. A null `data` with a
/// non-zero `size` is refused by SetParameters and GetParameters before the
/// path is resolved and before anything is sent or read: they return 0 with
/// "SetParameters(): data is null but size is N; nothing was sent" or
/// "GetParameters(): data is null but size is N; nothing was read", and
/// nothing else changes.
///
/// @par Destruction
/// Destroy the object when no call of it is running, and never
/// from inside its logger. The first Init that succeeds enters COM (the
/// multithreaded apartment) on its thread, and the destructor leaves COM only
/// when it runs on that same thread. Destroyed on another thread, the object
/// does not touch that thread's COM (its apartment stays as the host had it)
/// and leaves the Init thread's entry to the host: a CoUninitialize on that
/// thread balances it.
#pragma once

#include <string>

/// @def KORVANE_API
/// Marks what the library exports: `__declspec(dllexport)` while korvane.dll
/// is built, `__declspec(dllimport)` for its hosts (nothing with
/// KORVANE_STATIC) on Windows, default visibility on ELF.
///
/// @def KORVANE_INTERFACE
/// Marks ILogger. ILogger is defined wholly in this header, so the DLL
/// exports nothing of it (empty on Windows); on ELF it keeps default
/// visibility, so that its type information is one across the boundary.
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

/// Implemented by the host; receives every diagnostic of the library.
class KORVANE_INTERFACE ILogger {
 public:
  /// One message of the library, inside the call that logs and on its thread.
  /// @param level 0 for progress and information, 1 for errors.
  /// @param message The text, one message (it may span lines).
  virtual void Log(unsigned char level, const std::wstring& message) = 0;
  /// A logger may be destroyed through this interface.
  virtual ~ILogger() = default;
};

class KorvaneImpl;
class KorvaneLogger;
class KorvaneAccess;

/// The library: the modules of the machine's audio endpoints, found by Init
/// and addressed by module path. See Korvane.h for what every call may
/// throw, the rules for threads, loggers and buffers, and destruction.
class KORVANE_API Korvane {
 public:
  /// An object with no logger and an empty catalogue. Throws only
  /// std::bad_alloc.
  Korvane();
  /// Leaves COM when run on the thread whose Init entered it. Throws nothing.
  ~Korvane();
  /// The object owns its state: a copy would free it twice.
  Korvane(const Korvane&) = delete;
  /// The object owns its state: a copy would free it twice.
  Korvane& operator=(const Korvane&) = delete;

  /// Sets the logger that receives the library's messages. Waits for a call
  /// of another thread to end, so that the logger replaced hears nothing
  /// more, except where that wait would never end (see Threads in
  /// Korvane.h). Throws nothing.
  /// @param logger Borrowed: the host keeps it alive while the object may
  ///        log. Null silences the library.
  void SetLogger(ILogger* logger) noexcept;

  /// Enters COM (multithreaded) the first time it succeeds, discovers the
  /// modules and logs the catalogue.
  /// @param error Receives the reason when it fails.
  /// @return 1 when the modules were discovered, 0 otherwise. Throws (see
  ///         Korvane.h) when discovery fails; the catalogue is then the one
  ///         before.
  unsigned char Init(std::wstring& error);

  /// Writes a parameter block of a module: the path is resolved against the
  /// catalogue and, when it is not there, the modules are discovered once
  /// more. Throws (see Korvane.h) for a malformed module GUID in the path or a
  /// failed rediscovery.
  /// @param modulePath The module's path, as the catalogue gives it.
  /// @param parameterId The parameter's identifier: "12" for a firmware
  ///        parameter number, "{GUID},pid" for an APO property.
  /// @param data The block, `size` bytes; null only with `size` 0.
  /// @param size The block's length in bytes.
  /// @param error Receives the reason when it fails.
  /// @return 1 when the block was written, 0 otherwise.
  unsigned char SetParameters(const std::wstring& modulePath, const std::wstring& parameterId,
                              const unsigned char* data, unsigned long long size, std::wstring& error);
  /// Reads a parameter block of a module, resolving the path as
  /// SetParameters does.
  /// @param modulePath The module's path, as the catalogue gives it.
  /// @param parameterId The parameter's id, as for SetParameters.
  /// @param data Receives the block: room for `size` bytes; null only with
  ///        `size` 0.
  /// @param size The length the block must have; another length fails.
  /// @param error Receives the reason when it fails.
  /// @return 1 when the block was read, 0 otherwise.
  unsigned char GetParameters(const std::wstring& modulePath, const std::wstring& parameterId, unsigned char* data,
                              unsigned long long size, std::wstring& error) const;
  /// Switches a module on or off, resolving the path as SetParameters does.
  /// @param modulePath The module's path, as the catalogue gives it.
  /// @param status 1 for on, 0 for off (other values are sent as they are).
  /// @param error Receives the reason when it fails.
  /// @return 1 when the status was set, 0 otherwise.
  unsigned char SetModuleStatus(const std::wstring& modulePath, unsigned char status, std::wstring& error);
  /// Reads whether a module is on, resolving the path as SetParameters does.
  /// @param modulePath The module's path, as the catalogue gives it.
  /// @param status Receives 1 for on, 0 for off (or the byte the module
  ///        answers).
  /// @param error Receives the reason when it fails.
  /// @return 1 when the status was read, 0 otherwise.
  unsigned char GetModuleStatus(const std::wstring& modulePath, unsigned char& status, std::wstring& error) const;

 private:
  // The library's C interface reads the catalogue through it.
  friend class KorvaneAccess;
  KorvaneImpl* impl;
  KorvaneLogger* logger;
};
