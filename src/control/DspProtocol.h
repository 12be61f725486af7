// The driver's private property interface to the DSP's firmware modules
// ("PP API"): the request layouts, byte for byte, and the operations that send
// them through a device's IKsControl. None of them logs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "facade/AudioModule.h"
#include "platform/WinApi.h"
#include "winsdk/AudioEngine.h"

namespace korvane::control {

// {BAE9CE37-AA99-4BC7-9BDF-4CBF3D23E1B9}
inline constexpr GUID PpPropertySet{0xbae9ce37, 0xaa99, 0x4bc7, {0x9b, 0xdf, 0x4c, 0xbf, 0x3d, 0x23, 0xe1, 0xb9}};
// {C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}
inline constexpr GUID PpModuleSetId{0xc18e2f7e, 0x933d, 0x4965, {0xb7, 0xd1, 0x1e, 0xef, 0x22, 0x8d, 0x2a, 0xf3}};

enum PpPropertyId : std::uint32_t {
  PpVersion = 0,
  PpModuleList = 1,
  PpModuleEnablement = 2,
  PpModuleParameter = 3,
};

// The firmware's own module type numbers.
enum class VornModuleType : std::uint32_t { SFX = 0, MFX = 1, EFX = 2 };

inline constexpr std::uint32_t kMaxParameterBytes = 64000;

#pragma pack(push, 1)
struct PpPinHeader {
  GUID Set;
  std::uint32_t Id;
  std::uint32_t Flags;
  std::uint32_t PinId;
  std::uint32_t Reserved;
};
struct PpPinRequest {
  PpPinHeader pin;
};
struct PpModuleListRequest {
  PpPinHeader pin;
  GUID moduleSetId;
};
struct PpModuleRequest {
  PpPinHeader pin;
  GUID moduleSetId;
  std::uint32_t typeCode;
  GUID moduleGuid;
  std::uint8_t finalByte;
};
struct PpParameterRequest {
  PpPinHeader pin;
  GUID moduleSetId;
  std::uint32_t typeCode;
  GUID moduleGuid;
  std::uint32_t parameterId;
  std::uint8_t finalByte;
};
struct PpModuleEntry {
  std::uint32_t typeCode;
  GUID moduleGuid;
  std::uint8_t rest[128];
};
struct PpParameterBuffer {
  std::uint32_t length;
  std::uint8_t data[kMaxParameterBytes];
};
#pragma pack(pop)

static_assert(sizeof(PpPinRequest) == 32, "version request is 32 bytes");
static_assert(sizeof(PpModuleListRequest) == 48, "module-list request is 48 bytes");
static_assert(sizeof(PpModuleRequest) == 69, "enable-status request is 69 bytes");
static_assert(sizeof(PpParameterRequest) == 73, "parameter request is 73 bytes");
static_assert(sizeof(PpModuleEntry) == 148, "module entry is 148 bytes");
static_assert(sizeof(PpParameterBuffer) == 64004, "parameter buffer is 64004 bytes");

// Sends one request. Requests are packed byte layouts; the control interface
// takes them as the property header they begin with.
template <class Request>
HRESULT Send(IKsControl* ksControl, Request& request, void* data, ULONG dataLength, ULONG* bytesReturned) {
  ULONG ignored = 0;
  return ksControl->KsProperty(reinterpret_cast<PKSPROPERTY>(&request), static_cast<ULONG>(sizeof(Request)), data,
                               dataLength, bytesReturned != nullptr ? bytesReturned : &ignored);
}

// One entry of a module list, as the library reads it.
struct PpModuleInfo {
  std::uint32_t typeCode;
  GUID moduleGuid;
};
struct PpModuleListAnswer {
  std::uint32_t modulesSize = 0;
  std::uint32_t moduleCount = 0;
  std::vector<PpModuleInfo> entries;
  // The driver answered the size query with "more data" rather than success.
  bool sizeAsMoreData = false;
};

// A block over kMaxParameterBytes is refused with E_INVALIDARG, unsent.
HRESULT SetModuleParameter(std::uint32_t parameterId, const unsigned char* data, std::uint32_t length,
                           IKsControl* ksControl, std::uint32_t pinId, const GUID& moduleGuid,
                           std::uint32_t typeCode);
// `buffer` is the caller's, zero-filled; it receives the driver's answer.
HRESULT GetModuleParameterData(PpParameterBuffer& buffer, std::uint32_t parameterId, IKsControl* ksControl,
                               std::uint32_t pinId, const GUID& moduleGuid, std::uint32_t typeCode);
HRESULT SetModuleEnablementStatus(unsigned char status, IKsControl* ksControl, std::uint32_t pinId,
                                  const GUID& moduleGuid, std::uint32_t typeCode);
// `status` is 0 unless the request succeeds.
HRESULT GetModuleEnablementStatus(unsigned char& status, IKsControl* ksControl, std::uint32_t pinId,
                                  const GUID& moduleGuid, std::uint32_t typeCode);

bool IsPpApiSupported(IKsControl* ksControl, std::uint32_t pinId);

// Empty when either request fails, or when the answer is shorter than its
// header or than the entries it announces: a list cut short is not trusted.
std::optional<PpModuleListAnswer> ReadModuleList(IKsControl* ksControl, std::uint32_t pinId);

// The audio engine's descriptor, asked of the node `nodeId`.
std::optional<winsdk::KSAUDIOENGINE_DESCRIPTOR> ReadAudioEngineDescriptor(IKsControl* ksControl, std::uint32_t nodeId);

// The audio engine's offload pin, asked of the node `nodeId`.
std::optional<std::uint32_t> ReadOffloadPinId(IKsControl* ksControl, std::uint32_t nodeId);

// Throw std::runtime_error for a type with no counterpart.
ModuleType FromVornModuleType(std::uint32_t typeCode);
std::uint32_t ToVornModuleType(ModuleType type);

}  // namespace korvane::control
