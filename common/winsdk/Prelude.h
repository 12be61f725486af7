// What the declarations in this folder stand on: the Windows SDK on Windows,
// winsim's stand-ins of it elsewhere. The library and winsim both include the
// declarations from here, so that both sides of each interface agree on one
// table and one set of identifiers (the Wine tests' stand-in server keeps its
// own, to check them).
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
#else
#include "winsim/sdk/winsim.h"
#endif

// Declares the interface identifier of an interface declared here, at global
// scope, so that a lookup by type (__uuidof on Windows, winsim::UuidOf
// elsewhere) finds it. KORVANE_WINSDK_INTERFACE marks such an interface: on
// ELF its type must be visible across the library and the platform that
// implements it.
#if defined(_WIN32)
#define KORVANE_WINSDK_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  __CRT_UUID_DECL(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)
#define KORVANE_WINSDK_INTERFACE
#else
#define KORVANE_WINSDK_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  WINSIM_UUID(T, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)
#define KORVANE_WINSDK_INTERFACE __attribute__((visibility("default")))
#endif
