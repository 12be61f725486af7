// The one place that knows which platform the library is built for. Every
// other library file reaches Windows through this header: the SDK on Windows,
// winsim's stand-ins of it elsewhere (never winsim's machine controls).
#pragma once

#include "winsdk/Prelude.h"

#if defined(_WIN32)
#include <ks.h>
// The property keys the library reads are defined (once per image, as
// selectany data) by the headers that follow, rather than by an import library.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>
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
