// What an adapter's kernel-streaming filter answers: the audio-engine
// descriptor, and on the pins that speak the driver's private property
// interface the version, the module list, each module's enable byte and
// parameter blocks. The requests are the library's own, and so are the
// readers of the descriptor and the module list; where the library keeps only
// what it needs (a version byte of 1, a block of a given size), the answer is
// kept as it came.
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

PpPinHeader Header(std::uint32_t id, std::uint32_t pin) { return PpPinHeader{PpPropertySet, id, KSPROPERTY_TYPE_GET, pin, 0}; }

Json ModuleDocument(IKsControl* ksControl, std::uint32_t pin, const PpModuleInfo& module,
                    const ParameterIds& parameters, PpParameterBuffer& buffer) {
  Json entry{{"type", module.typeCode}, {"guid", GuidText(module.moduleGuid)}};
  alignas(8) PpModuleRequest enable{Header(PpModuleEnablement, pin), PpModuleSetId, module.typeCode,
                                    module.moduleGuid, 1};
  unsigned char enabled = 0;
  ULONG returned = 0;
  if (SUCCEEDED(Send(ksControl, enable, &enabled, 1, &returned))) entry["enabled"] = enabled;
  Json blocks = Json::object();
  parameters.Probe([&](std::uint32_t id) {
    alignas(8) PpParameterRequest request{Header(PpModuleParameter, pin), PpModuleSetId, module.typeCode,
                                          module.moduleGuid, id, 1};
    std::memset(&buffer, 0, sizeof buffer);
    if (FAILED(Send(ksControl, request, &buffer, sizeof buffer, &returned))) return false;
    const std::uint32_t length = std::min(buffer.length, kMaxParameterBytes);
    blocks[std::to_string(id)] = machinefile::HexText(buffer.data, length);
    return true;
  });
  if (!blocks.empty()) entry["parameters"] = std::move(blocks);
  return entry;
}

}  // namespace

void ReadDspAnswers(IKsControl* ksControl, const std::vector<std::uint32_t>& pins,
                    const std::vector<std::uint32_t>& nodes, const Options& options, Json& adapter) {
  // The library asks the descriptor of the node id that a connector's pin
  // number gives; a descriptor may name pins that are no connector.
  std::set<std::uint32_t> asked(pins.begin(), pins.end());
  asked.insert(nodes.begin(), nodes.end());
  std::set<std::uint32_t> candidates(pins.begin(), pins.end());
  Json engines = Json::array();
  for (const std::uint32_t node : asked) {
    const auto descriptor = ReadAudioEngineDescriptor(ksControl, node);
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
    if (FAILED(Send(ksControl, version, answer, sizeof answer, &returned))) continue;
    Json entry{{"pin", pin}, {"version", answer[0]}};
    if (const std::optional<PpModuleListAnswer> list = ReadModuleList(ksControl, pin)) {
      moreData = moreData || list->sizeAsMoreData;
      Json modules = Json::array();
      for (std::size_t i = 0; i < list->entries.size(); ++i) {
        if (options.progress) {
          options.progress("adapter " + adapter.value("name", std::string()) + ", pin " + std::to_string(pin) +
                           ": module " + std::to_string(i + 1) + " of " + std::to_string(list->entries.size()));
        }
        modules.push_back(ModuleDocument(ksControl, pin, list->entries[i], options.parameters, *buffer));
      }
      entry["modules"] = std::move(modules);
    }
    ppPins.push_back(std::move(entry));
  }
  if (!ppPins.empty()) adapter["ppPins"] = std::move(ppPins);
  if (moreData) {
    adapter["sizeQuery"] = machinefile::Name(machinefile::kSizeQueryKinds, machinefile::SizeQueryKind::MoreData);
  }
}

}  // namespace korvane::snapshot::detail
