// What an adapter's kernel-streaming filter answers: the audio-engine
// descriptor, and on the pins that speak the driver's private property
// interface the version, the module list, each module's enable byte and
// parameter blocks. The requests are the library's own layouts, sent the way
// the library sends them, but every answer is kept as it came (the library
// keeps only what it needs).
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "Internal.h"
#include "control/DspProtocol.h"
#include "winsdk/AudioEngine.h"

namespace korvane::snapshot::detail {

namespace {

using namespace korvane::control;

constexpr HRESULT kMoreData = static_cast<HRESULT>(0x800700EAu);

template <class Request>
HRESULT Send(IKsControl* ksControl, Request& request, void* data, ULONG dataLength, ULONG& returned) {
  returned = 0;
  return ksControl->KsProperty(reinterpret_cast<PKSPROPERTY>(&request), static_cast<ULONG>(sizeof(Request)), data,
                               dataLength, &returned);
}

PpPinHeader Header(std::uint32_t id, std::uint32_t pin) { return PpPinHeader{PpPropertySet, id, KSPROPERTY_TYPE_GET, pin, 0}; }

std::optional<winsdk::KSAUDIOENGINE_DESCRIPTOR> Descriptor(IKsControl* ksControl, std::uint32_t node) {
  alignas(8) KSP_NODE request{};
  request.Property.Set = winsdk::KSPROPSETID_AudioEngine;
  request.Property.Id = winsdk::KSPROPERTY_AUDIOENGINE_DESCRIPTOR;
  request.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeId = node;
  request.Reserved = 0;
  winsdk::KSAUDIOENGINE_DESCRIPTOR descriptor{};
  ULONG returned = 0;
  if (FAILED(Send(ksControl, request, &descriptor, sizeof descriptor, returned))) return std::nullopt;
  return descriptor;
}

struct ModuleList {
  bool moreData = false;
  std::vector<PpModuleInfo> entries;
};

// The list as the pin reports it; nothing when either request fails or the
// answer is shorter than the entries it announces.
std::optional<ModuleList> Modules(IKsControl* ksControl, std::uint32_t pin) {
  alignas(8) PpModuleListRequest request{Header(PpModuleList, pin), PpModuleSetId};
  ULONG size = 0;
  const HRESULT sized = Send(ksControl, request, nullptr, 0, size);
  ModuleList list;
  list.moreData = sized == kMoreData;
  if (FAILED(sized) && !(list.moreData && size != 0)) return std::nullopt;
  std::vector<unsigned char> answer(size);
  ULONG returned = 0;
  if (FAILED(Send(ksControl, request, answer.empty() ? nullptr : answer.data(), size, returned))) return std::nullopt;
  constexpr std::size_t kHeader = 8;
  if (answer.size() < kHeader) return std::nullopt;
  std::uint32_t count = 0;
  std::memcpy(&count, answer.data() + 4, sizeof count);
  if ((answer.size() - kHeader) / sizeof(PpModuleEntry) < count) return std::nullopt;
  for (std::size_t k = 0; k < count; ++k) {
    PpModuleInfo entry{};
    const unsigned char* at = answer.data() + kHeader + sizeof(PpModuleEntry) * k;
    std::memcpy(&entry.typeCode, at, sizeof entry.typeCode);
    std::memcpy(&entry.moduleGuid, at + sizeof entry.typeCode, sizeof entry.moduleGuid);
    list.entries.push_back(entry);
  }
  return list;
}

Json ModuleDocument(IKsControl* ksControl, std::uint32_t pin, const PpModuleInfo& module,
                    const ParameterIds& parameters, PpParameterBuffer& buffer) {
  Json entry{{"type", module.typeCode}, {"guid", GuidText(module.moduleGuid)}};
  alignas(8) PpModuleRequest enable{Header(PpModuleEnablement, pin), PpModuleSetId, module.typeCode,
                                    module.moduleGuid, 1};
  unsigned char enabled = 0;
  ULONG returned = 0;
  if (SUCCEEDED(Send(ksControl, enable, &enabled, 1, returned))) entry["enabled"] = enabled;
  Json blocks = Json::object();
  for (const auto& [first, last] : parameters.Ranges()) {
    for (std::uint64_t id = first; id <= last; ++id) {
      alignas(8) PpParameterRequest request{Header(PpModuleParameter, pin), PpModuleSetId, module.typeCode,
                                            module.moduleGuid, static_cast<std::uint32_t>(id), 1};
      std::memset(&buffer, 0, sizeof buffer);
      if (FAILED(Send(ksControl, request, &buffer, sizeof buffer, returned))) continue;
      const std::uint32_t length = std::min(buffer.length, kMaxParameterBytes);
      blocks[std::to_string(id)] = machinefile::HexText(machinefile::Bytes(buffer.data, buffer.data + length));
    }
  }
  if (!blocks.empty()) entry["parameters"] = std::move(blocks);
  return entry;
}

}  // namespace

void ReadDspAnswers(IKsControl* ksControl, const std::vector<std::uint32_t>& pins,
                    const std::vector<std::uint32_t>& nodes, const ParameterIds& parameters, Json& adapter) {
  // The library asks the descriptor of the node id that a connector's pin
  // number gives; a descriptor may name pins that are no connector.
  std::set<std::uint32_t> asked(pins.begin(), pins.end());
  asked.insert(nodes.begin(), nodes.end());
  std::set<std::uint32_t> candidates(pins.begin(), pins.end());
  Json engines = Json::array();
  for (const std::uint32_t node : asked) {
    const auto descriptor = Descriptor(ksControl, node);
    if (!descriptor) continue;
    engines.push_back(Json{{"node", node},
                           {"hostPin", descriptor->nHostPinId},
                           {"offloadPin", descriptor->nOffloadPinId},
                           {"loopbackPin", descriptor->nLoopbackPinId}});
    candidates.insert({descriptor->nHostPinId, descriptor->nOffloadPinId, descriptor->nLoopbackPinId});
  }
  if (!engines.empty()) adapter["audioEngine"] = std::move(engines);

  const auto buffer = std::make_unique<PpParameterBuffer>();
  Json ppPins = Json::array();
  bool moreData = false;
  for (const std::uint32_t pin : candidates) {
    alignas(8) PpPinRequest version{Header(PpVersion, pin)};
    unsigned char answer[5] = {};
    ULONG returned = 0;
    if (FAILED(Send(ksControl, version, answer, sizeof answer, returned))) continue;
    Json entry{{"pin", pin}, {"version", answer[0]}};
    if (const std::optional<ModuleList> list = Modules(ksControl, pin)) {
      moreData = moreData || list->moreData;
      Json modules = Json::array();
      for (const PpModuleInfo& module : list->entries) {
        modules.push_back(ModuleDocument(ksControl, pin, module, parameters, *buffer));
      }
      entry["modules"] = std::move(modules);
    }
    ppPins.push_back(std::move(entry));
  }
  if (!ppPins.empty()) adapter["ppPins"] = std::move(ppPins);
  if (moreData) adapter["sizeQuery"] = "moreData";
}

}  // namespace korvane::snapshot::detail
