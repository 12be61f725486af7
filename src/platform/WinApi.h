// The one place that knows which platform the library is built for. Every
// other library file reaches Windows through this header.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <ks.h>
// The property keys the library reads are defined (once per image, as
// selectany data) by the headers that follow, rather than by an import library.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>
#else
#include "winsim/winsim.h"
#endif

// Declares the interface identifier of an interface the library defines
// itself, at global scope, so that IidOf finds it on either platform.
// KORVANE_PLATFORM_INTERFACE marks such an interface: on ELF its type must be
// visible to the platform library that implements it.
#if defined(_WIN32)
#define KORVANE_PLATFORM_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  __CRT_UUID_DECL(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)
#define KORVANE_PLATFORM_INTERFACE
#else
#define KORVANE_PLATFORM_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  WINSIM_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)
#define KORVANE_PLATFORM_INTERFACE __attribute__((visibility("default")))
#endif

namespace korvane::platform {

// The interface identifier of a COM interface type.
template <class T>
inline const IID& IidOf() {
#if defined(_WIN32)
  return __uuidof(T);
#else
  return ::winsim::UuidOf<T>::value;
#endif
}

// The device topology that holds a part. The SDK calls the method
// GetTopologyObject; mingw-w64's headers name the same table entry
// GetTopologyObjects.
inline HRESULT GetTopologyObjectOf(IPart* part, IDeviceTopology** topology) {
#if defined(__MINGW32__)
  return part->GetTopologyObjects(topology);
#else
  return part->GetTopologyObject(topology);
#endif
}

}  // namespace korvane::platform
