// The audio-engine property that offload-capable drivers answer: the SDK
// headers the library builds with do not declare it, so it is defined here,
// once, in the form the property defines, for the library that asks and for
// winsim, which answers.
#pragma once

#include <cstdint>

#include "winsdk/Prelude.h"

namespace korvane::winsdk {

// {3A2F82DC-886F-4BAA-9EB4-082B9025C536}
inline constexpr GUID KSPROPSETID_AudioEngine{
    0x3a2f82dc, 0x886f, 0x4baa, {0x9e, 0xb4, 0x08, 0x2b, 0x90, 0x25, 0xc5, 0x36}};
inline constexpr std::uint32_t KSPROPERTY_AUDIOENGINE_DESCRIPTOR = 6;

struct KSAUDIOENGINE_DESCRIPTOR {
  std::uint32_t nHostPinId;
  std::uint32_t nOffloadPinId;
  std::uint32_t nLoopbackPinId;
};
static_assert(sizeof(KSAUDIOENGINE_DESCRIPTOR) == 12, "the descriptor answer is 12 bytes");

}  // namespace korvane::winsdk
