// The Windows version as the version test answers it in this process, and
// whether this process's manifest lets Windows answer it truthfully.
#include <cstring>
#include <optional>
#include <utility>

#include "Internal.h"

namespace korvane::snapshot::detail {

namespace {

bool VersionIs(DWORD field, DWORD major, DWORD minor, WORD servicePack) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  version.wServicePackMajor = servicePack;
  DWORDLONG conditions = 0;
  for (const DWORD bit : {static_cast<DWORD>(VER_MAJORVERSION), static_cast<DWORD>(VER_MINORVERSION),
                          static_cast<DWORD>(VER_SERVICEPACKMAJOR)}) {
    if ((field & bit) != 0) conditions = VerSetConditionMask(conditions, bit, VER_EQUAL);
  }
  return VerifyVersionInfoW(&version, field, conditions) != FALSE;
}

}  // namespace

Json WindowsVersion() {
  constexpr DWORD kMost = 99;
  std::optional<DWORD> major, minor, servicePack;
  for (DWORD n = 0; n <= kMost && !major; ++n) {
    if (VersionIs(VER_MAJORVERSION, n, 0, 0)) major = n;
  }
  for (DWORD n = 0; major && n <= kMost && !minor; ++n) {
    if (VersionIs(VER_MAJORVERSION | VER_MINORVERSION, *major, n, 0)) minor = n;
  }
  for (DWORD n = 0; minor && n <= kMost && !servicePack; ++n) {
    if (VersionIs(VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, *major, *minor,
                  static_cast<WORD>(n))) {
      servicePack = n;
    }
  }
  if (!servicePack) {
    throw SnapshotError("cannot read the machine: VerifyVersionInfoW answered no for every Windows version up to " +
                        std::to_string(kMost) + ".99, service pack " + std::to_string(kMost));
  }
  return Json{{field::kMajor, *major}, {field::kMinor, *minor}, {field::kServicePack, *servicePack}};
}

bool ManifestDeclaresWindows81() {
  static const GUID kWindows81{0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
  static const GUID kWindows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  alignas(8) unsigned char buffer[4096] = {};
  SIZE_T written = 0;
  // No handle: the process's default context, whose manifest is the program's.
  if (!QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof buffer,
                    &written)) {
    throw SnapshotError("cannot read the machine: QueryActCtxW failed on this process's activation context, so its "
                        "manifest is not known");
  }
  DWORD count = 0;
  std::memcpy(&count, buffer, sizeof count);
  // Each element is a GUID and its type, in one of two layouts: Windows 10
  // answers the later one (with the highest version tested, elements from
  // offset 8), earlier SDKs declare the first. The size written tells which.
  std::size_t at = 0, size = 0;
  for (const auto& [offset, element] : {std::make_pair(8u, 32u), std::make_pair(4u, 20u)}) {
    if (written == offset + std::size_t{count} * element) {
      at = offset;
      size = element;
      break;
    }
  }
  if (size == 0 || written > sizeof buffer) {
    throw SnapshotError("cannot read the machine: QueryActCtxW answered " + std::to_string(written) + " bytes for " +
                        std::to_string(count) + " compatibility element(s), in no layout known");
  }
  for (std::size_t i = 0; i < count; ++i) {
    GUID id{};
    std::uint32_t type = 0;
    std::memcpy(&id, buffer + at + i * size, sizeof id);
    std::memcpy(&type, buffer + at + i * size + sizeof id, sizeof type);
    if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
    if (IsEqualGUID(id, kWindows81) || IsEqualGUID(id, kWindows10)) return true;
  }
  return false;
}

}  // namespace korvane::snapshot::detail
