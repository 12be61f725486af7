#include "facade/KorvaneImpl.h"

#include <atomic>

#include "addressing/ModulePath.h"
#include "discovery/AudioModulesUtils.h"

namespace korvane {

bool ResolveWithRefresh(KorvaneImpl& impl, KorvaneLogger& logger, const std::wstring& modulePath,
                        AudioModule& found) {
  // A listener hears of every record the walk passes over: only without one
  // is the index built and used.
  const auto resolve = [&] {
    return addressing::FindMatchingAudioModule(logger, modulePath, impl.modules, impl.isWin81OrHigher, found,
                                               logger.Enabled() ? nullptr : &impl.modules.Index());
  };
  if (resolve()) return true;
  impl.modules = AudioModulesUtils::DiscoverAudioModules(logger);
  return resolve();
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

}  // namespace korvane
