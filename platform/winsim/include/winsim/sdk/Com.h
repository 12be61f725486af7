// The COM run time as the library uses it: IUnknown, interface identifiers,
// apartments, class creation, task memory and the helpers for PROPVARIANT and
// GUID text.
#pragma once

#include <cstring>

#include "winsim/sdk/WinTypes.h"

namespace winsim {
// Each interface or class names its identifier through this template,
// which plays the part of the compiler's uuid attribute on Windows.
template <class T>
struct UuidOf;
}  // namespace winsim

#define WINSIM_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)           \
  namespace winsim {                                                          \
  template <>                                                                 \
  struct UuidOf<T> {                                                          \
    static constexpr GUID value{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
  };                                                                          \
  }

struct WINSIM_API IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};
WINSIM_UUID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL = 0x17,
};

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

#define STGM_READ 0x00000000L

extern "C" {
WINSIM_API HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
WINSIM_API void WINAPI CoUninitialize();
WINSIM_API HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext,
                                           REFIID riid, LPVOID* ppv);
WINSIM_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
WINSIM_API void WINAPI CoTaskMemFree(LPVOID pv);
WINSIM_API HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
WINSIM_API HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
WINSIM_API HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
}

inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(*pvar)); }
