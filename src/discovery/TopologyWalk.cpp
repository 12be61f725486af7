#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "control/DspProtocol.h"
#include "discovery/AudioModulesUtils.h"
#include "platform/CoreAudio.h"

namespace korvane::AudioModulesUtils {

using platform::ComPtr;
using platform::IidOf;
using platform::RequireResult;

namespace {

// Reads the audio engine's offload pin of the adapter that holds `part` and
// adds it to the candidates, or falls back to the adapter's software pins. A
// negative result is a failed platform call that ends the walk.
HRESULT CollectOffloadPin(const ComPtr<IPart>& part, const ComPtr<IPart>& connectorPart,
                          const ComPtr<IMMDeviceEnumerator>& enumerator, bool& useSoftwareIoPins,
                          PinIdSet& pinIds) {
  ComPtr<IDeviceTopology> topology;
  HRESULT hr = RequireResult(platform::GetTopologyObjectOf(part.Get(), topology.Put()), topology);
  if (FAILED(hr)) return hr;
  ComPtr<IKsControl> ksControl;
  hr = platform::ActivateKsControlOf(enumerator.Get(), topology.Get(), ksControl);
  if (FAILED(hr)) return hr;

  UINT localId = 0;
  if (FAILED(connectorPart->GetLocalId(&localId))) {
    useSoftwareIoPins = true;
  } else if (const auto offloadPin = control::ReadOffloadPinId(ksControl.Get(), localId & 0xFFFF)) {
    pinIds.insert(*offloadPin);
  } else {
    useSoftwareIoPins = true;
  }
  return S_OK;
}

// Switches a selector subunit to the branch the walk came from. S_FALSE when
// the subunit is no selector.
template <class Selector>
HRESULT SelectBranch(const ComPtr<IPart>& subunit, const ComPtr<IPart>& from) {
  ComPtr<Selector> selector;
  if (FAILED(RequireResult(subunit->Activate(CLSCTX_ALL, IidOf<Selector>(), selector.PutVoid()), selector))) {
    return S_FALSE;
  }
  UINT fromId = 0;
  HRESULT hr = from->GetLocalId(&fromId);
  if (FAILED(hr)) return hr;
  hr = selector->SetSelection(fromId, nullptr);
  return FAILED(hr) ? hr : S_OK;
}

// The subunits the walk stands on, from its start down to the part whose
// list it walks. A topology's data flow never loops, but a driver may report
// a cycle: a subunit already on the route, like one too deep down, is a dead
// end, so that the walk ends however the parts are linked. A subunit whose
// local id cannot be read is walked all the same, as without the test: it
// stands on the route without an id, and the depth bound alone ends a loop
// through it.
struct Route {
  std::vector<std::optional<UINT>> subunits;  // local ids, outermost first

  bool Holds(const std::optional<UINT>& localId) const {
    return localId && std::find(subunits.begin(), subunits.end(), localId) != subunits.end();
  }
};

// Far beyond any real topology (a few subunits deep); keeps the recursion's
// stack bounded.
constexpr std::size_t kMaxRouteLength = 256;

std::int32_t Walk(KorvaneLogger& logger, EndpointFlow flow, ComPtr<IPart> part, ComPtr<IPart>& endPart,
                  ComPtr<IConnector>& connector, ComPtr<IMMDeviceEnumerator> enumerator, bool& useSoftwareIoPins,
                  PinIdSet& pinIds, Route& route) {
  ComPtr<IPartsList> parts;
  HRESULT hr = flow == EndpointFlow::Capture ? part->EnumPartsOutgoing(parts.Put())
                                             : part->EnumPartsIncoming(parts.Put());
  if (FAILED(hr)) return hr;
  if (!parts) {
    logger.Log(1, L"No parts were found!");
    return 1;
  }
  UINT count = 0;
  hr = parts->GetCount(&count);
  if (FAILED(hr)) return hr;

  for (UINT index = 0; index < count; ++index) {
    ComPtr<IPart> next;
    hr = RequireResult(parts->GetPart(index, next.Put()), next);
    if (FAILED(hr)) return hr;
    PartType type = Subunit;
    hr = next->GetPartType(&type);
    if (FAILED(hr)) return hr;

    if (type == Connector) {
      logger.Log(0, L"End of parts: replacing connector");
      ComPtr<IConnector> reached;
      hr = RequireResult(next.As(reached), reached);
      if (FAILED(hr)) return hr;
      if (flow != EndpointFlow::Render) {
        useSoftwareIoPins = true;
      } else {
        logger.Log(0, L"Trying to read offload pin id...");
        hr = CollectOffloadPin(part, next, enumerator, useSoftwareIoPins, pinIds);
        if (FAILED(hr)) return hr;
      }
      endPart = next;
      connector = reached;
      return 0;
    }

    UINT id = 0;
    const std::optional<UINT> localId = SUCCEEDED(next->GetLocalId(&id)) ? std::optional<UINT>(id) : std::nullopt;
    if (route.Holds(localId) || route.subunits.size() >= kMaxRouteLength) continue;

    hr = SelectBranch<IAudioInputSelector>(next, part);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      logger.Log(0, L"Input selector activated");
    } else {
      hr = SelectBranch<IAudioOutputSelector>(next, part);
      if (FAILED(hr)) return hr;
      if (hr == S_OK) logger.Log(0, L"Output selector activated");
    }
    route.subunits.push_back(localId);
    const std::int32_t result =
        Walk(logger, flow, next, endPart, connector, enumerator, useSoftwareIoPins, pinIds, route);
    route.subunits.pop_back();
    if (result == 0 || result == 1) return result;
    // A dead end below this subunit: try the next part of the list.
  }
  return 1;
}

}  // namespace

std::int32_t WalkPartsToConnector(KorvaneLogger& logger, EndpointFlow flow, ComPtr<IPart> part,
                                  ComPtr<IPart>& endPart, ComPtr<IConnector>& connector,
                                  ComPtr<IMMDeviceEnumerator> enumerator, bool& useSoftwareIoPins,
                                  PinIdSet& pinIds) {
  Route route;
  return Walk(logger, flow, std::move(part), endPart, connector, std::move(enumerator), useSoftwareIoPins, pinIds,
              route);
}

}  // namespace korvane::AudioModulesUtils
