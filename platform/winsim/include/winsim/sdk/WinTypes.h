// Basic Windows data types, result codes and fixed-layout structures, with the
// widths a 64-bit Windows build gives them. Text types use wchar_t; each wchar_t
// holds one UTF-16 code unit (winsim never produces a value above 0xFFFF).
#pragma once

// On Windows these are the SDK's own (a file of the model may name this
// header alone).
#if defined(_WIN32)
#include "winsim/sdk/WindowsSdk.h"
#else

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define WINSIM_API __attribute__((visibility("default")))
#else
#define WINSIM_API
#endif

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPI extern "C" WINSIM_API HRESULT

typedef std::int32_t HRESULT;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::uint32_t DWORD;
typedef std::uint32_t UINT;
typedef std::int32_t INT;
typedef std::int32_t BOOL;
typedef std::uint16_t WORD;
typedef std::uint16_t USHORT;
typedef std::uint8_t BYTE;
typedef std::uint8_t UCHAR;
typedef char CHAR;
typedef std::int16_t SHORT;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t DWORDLONG;
typedef std::int64_t LONGLONG;
typedef std::uintptr_t ULONG_PTR;
typedef std::size_t SIZE_T;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef std::uint16_t VARTYPE;
typedef DWORD REGSAM;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Result codes are 32-bit patterns; the cast keeps the sign a Windows build has.
#define WINSIM_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
#define S_OK WINSIM_HR(0x00000000u)
#define S_FALSE WINSIM_HR(0x00000001u)
#define E_NOTIMPL WINSIM_HR(0x80004001u)
#define E_NOINTERFACE WINSIM_HR(0x80004002u)
#define E_POINTER WINSIM_HR(0x80004003u)
#define E_FAIL WINSIM_HR(0x80004005u)
#define E_UNEXPECTED WINSIM_HR(0x8000FFFFu)
#define E_OUTOFMEMORY WINSIM_HR(0x8007000Eu)
#define E_INVALIDARG WINSIM_HR(0x80070057u)
#define E_NOTFOUND WINSIM_HR(0x80070490u)
#define RPC_E_CHANGED_MODE WINSIM_HR(0x80010106u)
#define CO_E_NOTINITIALIZED WINSIM_HR(0x800401F0u)
#define CO_E_CLASSSTRING WINSIM_HR(0x800401F3u)
#define REGDB_E_CLASSNOTREG WINSIM_HR(0x80040154u)
#define CLASS_E_NOAGGREGATION WINSIM_HR(0x80040110u)
#define STG_E_INVALIDPARAMETER WINSIM_HR(0x80030057u)

// Registry (Win32) error codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_OLD_WIN_VERSION 1150L

// A Win32 error code as an HRESULT of the Win32 facility; 0 and HRESULTs pass
// through unchanged.
inline HRESULT HRESULT_FROM_WIN32(LONG code) {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : WINSIM_HR((static_cast<std::uint32_t>(code) & 0x0000FFFFu) | 0x80070000u);
}

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
typedef const PROPERTYKEY& REFPROPERTYKEY;
static_assert(sizeof(PROPERTYKEY) == 20, "PROPERTYKEY is 20 bytes");

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_CLSID = 72,
};

// The variant's value members sit in an unnamed union so that code reads them
// as pv.ulVal, pv.pwszVal, pv.blob as it does on Windows.
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    CLSID* puuid;
    BLOB blob;
    CHAR* pszVal;
    LPWSTR pwszVal;
  };
};
static_assert(sizeof(PROPVARIANT) == 24, "PROPVARIANT keeps its 64-bit Windows size");

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// The version structure's text is UTF-16 on Windows; a 16-bit element keeps
// its 284-byte size here, where wchar_t is wider.
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  std::uint16_t szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW is 284 bytes");

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

#endif  // !_WIN32
