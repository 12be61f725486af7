// The audio policy-configuration object, which reads and writes an endpoint's
// FX property store. The SDK does not document it, so its class, interface and
// the two methods the library calls are declared here, once, for the library
// and for winsim's implementation; the methods' places in the method table are
// part of what the platform provides. The Wine tests' stand-in server writes
// its table from the interface's public layout instead, so that it checks
// this one.
#pragma once

#include "winsdk/Prelude.h"

namespace korvane::winsdk {

// {294935ce-f637-4e7c-a41b-ab255460b862}
inline constexpr CLSID CLSID_PolicyConfig{0x294935ce, 0xf637, 0x4e7c, {0xa4, 0x1b, 0xab, 0x25, 0x54, 0x60, 0xb8, 0x62}};
// {568b9108-44bf-40b4-9006-86afe5b5a620}
inline constexpr IID IID_IPolicyConfig{0x568b9108, 0x44bf, 0x40b4, {0x90, 0x06, 0x86, 0xaf, 0xe5, 0xb5, 0xa6, 0x20}};

struct KORVANE_WINSDK_INTERFACE IPolicyConfig : public IUnknown {
  // Methods 4 to 10 of the table; the library never calls them.
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  // Method 11: reads a property of the endpoint `deviceId`; with fxStore set,
  // from its FX property store. The value belongs to the caller afterwards.
  virtual HRESULT STDMETHODCALLTYPE GetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                                     PROPVARIANT* value) = 0;
  // Method 12: writes it.
  virtual HRESULT STDMETHODCALLTYPE SetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                                     PROPVARIANT* value) = 0;

 protected:
  ~IPolicyConfig() = default;
};

}  // namespace korvane::winsdk

KORVANE_WINSDK_UUID(korvane::winsdk::IPolicyConfig, 0x568b9108, 0x44bf, 0x40b4, 0x90, 0x06, 0x86, 0xaf, 0xe5, 0xb5,
                    0xa6, 0x20)
