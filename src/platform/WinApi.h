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
#include <devicetopology.h>
#else
#include "winsim/winsim.h"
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

}  // namespace korvane::platform
