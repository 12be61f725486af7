// The version checks, answered for the installed machine's Windows version as
// the host process's manifest lets Windows tell it.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "Internal.h"

namespace {

// Each field of the type mask owns three bits of the condition mask, in the
// order of the type bits.
constexpr int kFieldCount = 8;
constexpr int kBitsPerCondition = 3;

// What the simulated machine is beyond its version numbers: a workstation
// without suites.
constexpr DWORD kProductWorkstation = 1;
constexpr DWORD kSuites = 0;
constexpr BYTE kConditionAnd = 6;
constexpr BYTE kConditionOr = 7;

unsigned ConditionFor(DWORDLONG conditionMask, DWORD typeBit) {
  int index = 0;
  while ((typeBit >> index) != 1) ++index;
  return static_cast<unsigned>((conditionMask >> (kBitsPerCondition * index)) & 0x7);
}

// `order` is how the machine's value compares with the one asked about.
bool Satisfies(int order, unsigned condition) {
  switch (condition) {
    case VER_EQUAL:
      return order == 0;
    case VER_GREATER:
      return order > 0;
    case VER_GREATER_EQUAL:
      return order >= 0;
    case VER_LESS:
      return order < 0;
    case VER_LESS_EQUAL:
      return order <= 0;
    default:
      return false;
  }
}

int Compare(DWORD have, DWORD want) { return have == want ? 0 : (have < want ? -1 : 1); }

// Windows answers a process whose manifest declares no support for Windows
// 8.1 or later as Windows 8 (6.2) on every newer version, as documented; Wine
// does the same (a test of ours measures it).
winsim::WindowsVersion AnsweredVersion(const winsim::Machine& machine) {
  const winsim::WindowsVersion version = machine.GetWindowsVersion();
  const bool newerThan8 = version.major > 6 || (version.major == 6 && version.minor > 2);
  if (machine.HostManifest() || !newerThan8) return version;
  return winsim::WindowsVersion{6, 2, 0};
}

}  // namespace

extern "C" {

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  if (TypeMask == 0 || Condition == 0) return ConditionMask;
  for (int index = 0; index < kFieldCount; ++index) {
    if ((TypeMask & (DWORD{1} << index)) == 0) continue;
    const int shift = kBitsPerCondition * index;
    ConditionMask &= ~(ULONGLONG{0x7} << shift);
    ConditionMask |= static_cast<ULONGLONG>(Condition & 0x7) << shift;
  }
  return ConditionMask;
}

BOOL WINAPI QueryActCtxW(DWORD dwFlags, HANDLE hActCtx, PVOID pvSubInstance, ULONG ulInfoClass, PVOID pvBuffer,
                         SIZE_T cbBuffer, SIZE_T* pcbWrittenOrRequired) {
  const auto fault = winsim::detail::EnterCall("QueryActCtxW");
  if (fault && fault->kind == winsim::FaultKind::Fail) return FALSE;
  // No handle names the process's default context, whose manifest is the
  // program's; with the active context asked for and none activated, Wine
  // refuses the query (ERROR_INVALID_PARAMETER), and so does winsim.
  if (dwFlags != 0 || hActCtx != nullptr || pvSubInstance != nullptr ||
      ulInfoClass != CompatibilityInformationInActivationContext) {
    return FALSE;
  }
  // The manifest of the test host and of korvanectl.exe declares Windows 8.1
  // and Windows 10.
  static const GUID kWindows81{0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
  static const GUID kWindows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  std::vector<COMPATIBILITY_CONTEXT_ELEMENT> elements;
  if (winsim::Installed()->HostManifest() && !(fault && fault->kind != winsim::FaultKind::Fail)) {
    elements = {{kWindows81, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS, 0}, {kWindows10, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS, 0}};
  }
  const SIZE_T needed =
      offsetof(ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION, Elements) + elements.size() * sizeof(COMPATIBILITY_CONTEXT_ELEMENT);
  if (pcbWrittenOrRequired != nullptr) *pcbWrittenOrRequired = needed;
  if (pvBuffer == nullptr || cbBuffer < needed) return FALSE;
  auto* bytes = static_cast<unsigned char*>(pvBuffer);
  const auto count = static_cast<DWORD>(elements.size());
  std::memcpy(bytes, &count, sizeof count);
  if (!elements.empty()) {
    std::memcpy(bytes + offsetof(ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION, Elements), elements.data(),
                elements.size() * sizeof(COMPATIBILITY_CONTEXT_ELEMENT));
  }
  return TRUE;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                               DWORDLONG dwlConditionMask) {
  const auto fault = winsim::detail::EnterCall("VerifyVersionInfoW");
  if (fault && fault->kind == winsim::FaultKind::Fail) return FALSE;
  const OSVERSIONINFOEXW* info = lpVersionInformation;
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) || dwTypeMask == 0) return FALSE;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  machine->NoteVersionQuestion({dwTypeMask, dwlConditionMask, info->dwMajorVersion, info->dwMinorVersion,
                                info->wServicePackMajor});
  const winsim::WindowsVersion version = AnsweredVersion(*machine);

  // Major, minor and the service pack form one version, compared as a whole
  // (10.0 is above 6.3), by the condition of its most significant field asked.
  struct Field {
    DWORD typeBit;
    DWORD have;
    DWORD want;
  };
  const Field versionFields[] = {
      {VER_MAJORVERSION, version.major, info->dwMajorVersion},
      {VER_MINORVERSION, version.minor, info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, version.servicePack, info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor},
  };
  bool anyVersionField = false;
  unsigned versionCondition = 0;
  int order = 0;
  for (const Field& field : versionFields) {
    if ((dwTypeMask & field.typeBit) == 0) continue;
    if (!anyVersionField) {
      anyVersionField = true;
      versionCondition = ConditionFor(dwlConditionMask, field.typeBit);
    }
    if (order == 0) order = Compare(field.have, field.want);
  }
  if (anyVersionField && !Satisfies(order, versionCondition)) return FALSE;

  // The rest stand alone, each with its own condition.
  const Field singleFields[] = {
      {VER_BUILDNUMBER, 0, info->dwBuildNumber},
      {VER_PLATFORMID, VER_PLATFORM_WIN32_NT, info->dwPlatformId},
      {VER_PRODUCT_TYPE, kProductWorkstation, info->wProductType},
  };
  for (const Field& field : singleFields) {
    if ((dwTypeMask & field.typeBit) == 0) continue;
    if (!Satisfies(Compare(field.have, field.want), ConditionFor(dwlConditionMask, field.typeBit))) return FALSE;
  }
  if ((dwTypeMask & VER_SUITENAME) != 0) {
    const unsigned condition = ConditionFor(dwlConditionMask, VER_SUITENAME);
    const DWORD wanted = info->wSuiteMask;
    const bool met = condition == kConditionAnd ? (kSuites & wanted) == wanted
                     : condition == kConditionOr ? (kSuites & wanted) != 0
                                                 : false;
    if (!met) return FALSE;
  }
  return TRUE;
}

}  // extern "C"
