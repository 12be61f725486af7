#include "facade/KorvaneImpl.h"

#include "addressing/ModulePath.h"
#include "discovery/AudioModulesUtils.h"

namespace korvane {

bool ResolveWithRefresh(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                        AudioModule& found) {
  if (addressing::FindMatchingAudioModule(logger, modulePath, impl.modules, impl.isWin81OrHigher, found)) {
    return true;
  }
  impl.modules = AudioModulesUtils::DiscoverAudioModules(logger);
  return addressing::FindMatchingAudioModule(logger, modulePath, impl.modules, impl.isWin81OrHigher, found);
}

bool IsWindows81OrHigher() {
  static_assert(sizeof(OSVERSIONINFOEXW) == 284, "the version test passes the structure's Windows size");
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 3;
  version.wServicePackMajor = 0;
  DWORDLONG conditions = 0;
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, conditions) !=
         FALSE;
}

std::uint64_t CurrentThreadSerial() {
  static std::atomic<std::uint64_t> issued{0};
  thread_local const std::uint64_t serial = ++issued;
  return serial;
}

CallScope::CallScope(KorvaneImpl& impl) : impl_(impl), lock_(impl.callLock, std::defer_lock) {
  // The id itself, not the thread's serial: it is read on every call, and
  // asking for it costs less than a thread-local variable of a shared library.
  const std::thread::id thread = std::this_thread::get_id();
  // Only this thread ever stores its own id, so a relaxed read suffices to
  // tell whether it is inside a call already.
  if (impl.callingThread.load(std::memory_order_relaxed) == thread) return;
  lock_.lock();
  impl.callingThread.store(thread, std::memory_order_relaxed);
}

CallScope::~CallScope() {
  if (lock_.owns_lock()) impl_.callingThread.store(std::thread::id(), std::memory_order_relaxed);
}

}  // namespace korvane
