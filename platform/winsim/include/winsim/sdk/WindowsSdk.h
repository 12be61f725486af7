// On Windows, the SDK itself. winsim's model is also built into the Windows
// stand-in of the audio platform, where its objects implement the SDK's own
// interfaces and answer the real COM run time: there it sees the SDK headers
// that mingw-w64 ships, and only the few names of winsim's own are added here.
#pragma once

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
// The property keys the model answers for are defined (once per image, as
// selectany data) by the headers that follow.
#include <initguid.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cstdint>

// Nothing is exported: the model lives inside the stand-in's DLL.
#define WINSIM_API
// Result codes are 32-bit patterns; the cast keeps the sign.
#define WINSIM_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))

// mingw-w64's headers spell the subunit interface so.
using ISubunit = ISubUnit;

namespace winsim {
// The identifier of an interface or class, as the compiler's uuid attribute
// gives it to the SDK's declarations.
template <class T>
struct UuidOf {
  static inline const GUID& value = __uuidof(T);
};
}  // namespace winsim
