// Korvane: access to the signal-processing modules of a machine's audio
// endpoints, on the audio DSP and as audio processing objects.
//
// A host constructs a Korvane, hands it a logger, calls Init, then reads and
// writes module parameter blocks and on/off status by module path. Every
// operation returns 1 on success and 0 on failure, with one message in the
// caller's error string. Host and library must share one C++ standard library:
// std::wstring and exceptions cross this boundary.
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
  // Null silences the library.
  void SetLogger(ILogger* logger);

  // Enters COM (multithreaded), discovers the modules and logs the catalogue.
  unsigned char Init(std::wstring& error);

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
