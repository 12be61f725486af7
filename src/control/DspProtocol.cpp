/*
 * Builds packed property requests for the driver, sends them through IKsControl and unpacks what
 * comes back. Small builders fill the nested headers, and each operation adds its get or set flag
 * and hands the request with an answer buffer to Send. Operations on a single module return the
 * raw HRESULT for the caller to report, while the queries reduce failure to false or an empty
 * optional. The module list takes two calls in order, first for the size and then for the data. No
 * state is kept between calls.
 */
#include "control/DspProtocol.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "winsdk/AudioEngine.h"

namespace korvane::control {

namespace {

// Closes both module-level requests. With it the enablement request is 32 + 16 + 4 + 16 + 1 = 69
// bytes, and the parameter request, with 4 more for the parameter id, is 73.
constexpr std::uint8_t kFinalByte = 1;

// The fields are filled by position, so their order must follow PpPinHeader; the closing 0 is
// Reserved.
PpPinHeader PinHeader(std::uint32_t id, std::uint32_t flags, std::uint32_t pinId) {
  return PpPinHeader{PpPropertySet, id, flags, pinId, 0};
}

PpModuleRequest ModuleRequest(std::uint32_t flags, std::uint32_t pinId, const GUID& moduleGuid,
                              std::uint32_t typeCode) {
  return PpModuleRequest{PinHeader(PpModuleEnablement, flags, pinId), PpModuleSetId, typeCode, moduleGuid,
                         kFinalByte};
}

PpParameterRequest ParameterRequest(std::uint32_t flags, std::uint32_t pinId, const GUID& moduleGuid,
                                    std::uint32_t typeCode, std::uint32_t parameterId) {
  return PpParameterRequest{PinHeader(PpModuleParameter, flags, pinId), PpModuleSetId, typeCode, moduleGuid,
                            parameterId, kFinalByte};
}

// Drivers answer a size query without a buffer in one of two ways, both with
// the size in the byte count: with success, or with "more data", as Windows
// documents for such a query (a driver's buffer-overflow status reaches the
// caller as that code).
bool AnsweredSize(HRESULT hr, ULONG size) {
  // "More data" with size 0 gives nothing to allocate and counts as failure. Success with size 0
  // passes here and is refused by the header check in ReadModuleList.
  return SUCCEEDED(hr) || (hr == HRESULT_FROM_WIN32(ERROR_MORE_DATA) && size != 0);
}

template <class T>
T ReadAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
  T value;
  // Copying avoids reading a byte vector through a pointer of another type. Nothing is
  // bounds-checked here: the caller must already know that offset + sizeof(T) lies inside `bytes`.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

HRESULT SetModuleParameter(std::uint32_t parameterId, const unsigned char* data, std::uint32_t length,
                           IKsControl* ksControl, std::uint32_t pinId, const GUID& moduleGuid,
                           std::uint32_t typeCode) {
  // Protects the memcpy below, whose target holds exactly this many bytes; 64000 itself is
  // accepted.
  if (length > kMaxParameterBytes) return E_INVALIDARG;
  // Packing lowers the struct's alignment to 1, but Send passes it on as a KSPROPERTY, which
  // Windows aligns to 8.
  alignas(8) PpParameterRequest request =
      ParameterRequest(KSPROPERTY_TYPE_SET, pinId, moduleGuid, typeCode, parameterId);
  auto buffer = std::make_unique<PpParameterBuffer>();  // zero-filled
  buffer->length = length;
  if (length > 0) std::memcpy(buffer->data, data, length);
  // The whole buffer goes out whatever the block's length: for 12 bytes of data, `length` is 12,
  // 64004 bytes are sent and the tail is zero.
  return Send(ksControl, request, buffer.get(), sizeof(PpParameterBuffer), nullptr);
}

HRESULT GetModuleParameterData(PpParameterBuffer& buffer, std::uint32_t parameterId, IKsControl* ksControl,
                               std::uint32_t pinId, const GUID& moduleGuid, std::uint32_t typeCode) {
  alignas(8) PpParameterRequest request =
      ParameterRequest(KSPROPERTY_TYPE_GET, pinId, moduleGuid, typeCode, parameterId);
  // The length the driver wrote is not checked here, so callers must compare it with
  // kMaxParameterBytes before using it to read `data`.
  return Send(ksControl, request, &buffer, sizeof(PpParameterBuffer), nullptr);
}

HRESULT SetModuleEnablementStatus(unsigned char status, IKsControl* ksControl, std::uint32_t pinId,
                                  const GUID& moduleGuid, std::uint32_t typeCode) {
  alignas(8) PpModuleRequest request = ModuleRequest(KSPROPERTY_TYPE_SET, pinId, moduleGuid, typeCode);
  unsigned char data = status;
  return Send(ksControl, request, &data, 1, nullptr);
}

HRESULT GetModuleEnablementStatus(unsigned char& status, IKsControl* ksControl, std::uint32_t pinId,
                                  const GUID& moduleGuid, std::uint32_t typeCode) {
  status = 0;
  alignas(8) PpModuleRequest request = ModuleRequest(KSPROPERTY_TYPE_GET, pinId, moduleGuid, typeCode);
  // A local receives the byte so that a failed call that wrote something still leaves `status` at
  // 0.
  unsigned char answer = 0;
  const HRESULT hr = Send(ksControl, request, &answer, 1, nullptr);
  if (SUCCEEDED(hr)) status = answer;
  return hr;
}

bool IsPpApiSupported(IKsControl* ksControl, std::uint32_t pinId) {
  alignas(8) PpPinRequest request{PinHeader(PpVersion, KSPROPERTY_TYPE_GET, pinId)};
  unsigned char answer[5] = {};
  const HRESULT hr = Send(ksControl, request, answer, sizeof(answer), nullptr);
  // The zeroed buffer makes a success that wrote nothing count as unsupported.
  return SUCCEEDED(hr) && answer[0] == 1;
}

std::optional<PpModuleListAnswer> ReadModuleList(IKsControl* ksControl, std::uint32_t pinId) {
  alignas(8) PpModuleListRequest request{PinHeader(PpModuleList, KSPROPERTY_TYPE_GET, pinId), PpModuleSetId};
  ULONG answerLength = 0;
  const HRESULT sized = Send(ksControl, request, nullptr, 0, &answerLength);
  if (!AnsweredSize(sized, answerLength)) return std::nullopt;

  std::vector<unsigned char> answer(answerLength);
  ULONG returned = 0;
  if (FAILED(Send(ksControl, request, answer.empty() ? nullptr : answer.data(), answerLength, &returned))) {
    return std::nullopt;
  }
  constexpr std::size_t kHeader = 8;
  if (answer.size() < kHeader) return std::nullopt;
  PpModuleListAnswer list;
  list.sizeAsMoreData = FAILED(sized);
  list.modulesSize = ReadAt<std::uint32_t>(answer, 0);
  list.moduleCount = ReadAt<std::uint32_t>(answer, 4);
  // Dividing keeps a huge count from overflowing the comparison: 304 bytes give (304 - 8) / 148 =
  // 2, so an announced count of 3 is refused. It must precede reserve and the loop, which both
  // rely on the count.
  if ((answer.size() - kHeader) / sizeof(PpModuleEntry) < list.moduleCount) return std::nullopt;
  list.entries.reserve(list.moduleCount);
  for (std::size_t k = 0; k < list.moduleCount; ++k) {
    // Entry 1 starts at 8 + 148 = 156, with its type code there and its GUID at 160; the 128 bytes
    // after the GUID are skipped.
    const std::size_t offset = kHeader + sizeof(PpModuleEntry) * k;
    list.entries.push_back(
        PpModuleInfo{ReadAt<std::uint32_t>(answer, offset), ReadAt<GUID>(answer, offset + sizeof(std::uint32_t))});
  }
  return list;
}

std::optional<winsdk::KSAUDIOENGINE_DESCRIPTOR> ReadAudioEngineDescriptor(IKsControl* ksControl, std::uint32_t nodeId) {
  alignas(8) KSP_NODE request{};
  request.Property.Set = winsdk::KSPROPSETID_AudioEngine;
  request.Property.Id = winsdk::KSPROPERTY_AUDIOENGINE_DESCRIPTOR;
  // The topology flag marks the request as addressed to a node, which is why it is a KSP_NODE
  // carrying `nodeId` and not a pin header.
  request.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeId = nodeId;
  request.Reserved = 0;
  winsdk::KSAUDIOENGINE_DESCRIPTOR descriptor{};
  if (FAILED(Send(ksControl, request, &descriptor, sizeof(descriptor), nullptr))) return std::nullopt;
  return descriptor;
}

std::optional<std::uint32_t> ReadOffloadPinId(IKsControl* ksControl, std::uint32_t nodeId) {
  const auto descriptor = ReadAudioEngineDescriptor(ksControl, nodeId);
  if (!descriptor) return std::nullopt;
  return descriptor->nOffloadPinId;
}

ModuleType FromVornModuleType(std::uint32_t typeCode) {
  // Switching on the raw number sends an unknown code to the throw, never into a ModuleType
  // without a name.
  switch (typeCode) {
    case static_cast<std::uint32_t>(VornModuleType::SFX):
      return ModuleType::SFX;
    case static_cast<std::uint32_t>(VornModuleType::MFX):
      return ModuleType::MFX;
    case static_cast<std::uint32_t>(VornModuleType::EFX):
      return ModuleType::EFX;
    default:
      throw std::runtime_error("Unsupported Vorn module type");
  }
}

std::uint32_t ToVornModuleType(ModuleType type) {
  switch (type) {
    case ModuleType::SFX:
      return static_cast<std::uint32_t>(VornModuleType::SFX);
    case ModuleType::MFX:
      return static_cast<std::uint32_t>(VornModuleType::MFX);
    case ModuleType::EFX:
      return static_cast<std::uint32_t>(VornModuleType::EFX);
    default:
      throw std::runtime_error("Unsupported audio module type");
  }
}

}  // namespace korvane::control
