// The version API, answered for the installed machine's Windows version.
#pragma once

#include "winsim/sdk/WinTypes.h"

#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5

#define VER_PLATFORM_WIN32_NT 2

// The host process's manifest, as its activation context tells it: the
// operating systems its compatibility section declares (supportedOS).
typedef void* HANDLE;
typedef void* PVOID;
#define QUERY_ACTCTX_FLAG_USE_ACTIVE_ACTCTX 0x00000004
enum ACTIVATION_CONTEXT_INFO_CLASS { CompatibilityInformationInActivationContext = 6 };
enum ACTCTX_COMPATIBILITY_ELEMENT_TYPE {
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE_UNKNOWN = 0,
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS = 1,
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE_MITIGATION = 2,
};
// The layout Windows 10 answers and Wine too (a test of ours reads it there):
// with the highest version tested, so the elements begin at offset 8.
struct COMPATIBILITY_CONTEXT_ELEMENT {
  GUID Id;
  ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
  ULONGLONG MaxVersionTested;
};
// ElementCount elements follow the count; one is declared.
struct ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION {
  DWORD ElementCount;
  COMPATIBILITY_CONTEXT_ELEMENT Elements[1];
};

extern "C" {
// Only the compatibility information of the process's default context (no
// flags, no handle) is answered; a buffer too small fails with the size
// needed in *pcbWrittenOrRequired.
WINSIM_API BOOL WINAPI QueryActCtxW(DWORD dwFlags, HANDLE hActCtx, PVOID pvSubInstance, ULONG ulInfoClass,
                                    PVOID pvBuffer, SIZE_T cbBuffer, SIZE_T* pcbWrittenOrRequired);
WINSIM_API BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                                          DWORDLONG dwlConditionMask);
WINSIM_API ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
}
