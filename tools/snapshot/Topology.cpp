// The device topologies reachable from the endpoints: each adapter's
// connectors, subunits, links and connections, and the DSP behind its pins.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "Internal.h"

namespace korvane::snapshot::detail {

namespace {

// What EnumPartsIncoming/Outgoing answer for a part without such neighbours.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

constexpr UINT kConnectorKind = 0x00010000u;
constexpr UINT kSubunitKind = 0x00020000u;

std::string PartName(UINT localId) {
  return machinefile::PartNameText((localId & 0xFFFF0000u) == kConnectorKind, localId & 0xFFFFu);
}

}  // namespace

std::string ConnectorTypeName(ConnectorType type) {
  // The files' numbers are the platform's own.
  const auto& types = machinefile::kConnectorTypes;
  return std::string(machinefile::NameOf(types, static_cast<std::uint32_t>(type))
                         .value_or(*machinefile::NameOf(types, std::uint32_t{Unknown_Connector})));
}

std::optional<Peer> PeerOf(const ComPtr<IConnector>& connector, const std::string& object) {
  BOOL connected = FALSE;
  Check(connector->IsConnected(&connected), "IConnector::IsConnected", object);
  if (!connected) return std::nullopt;
  ComPtr<IConnector> other;
  Require(connector->GetConnectedTo(other.Put()), other, "IConnector::GetConnectedTo", object);
  ComPtr<IPart> part;
  Require(other.As(part), part, "IConnector::QueryInterface", object);
  UINT localId = 0;
  Check(part->GetLocalId(&localId), "IPart::GetLocalId", object);
  Peer peer;
  peer.pin = localId & 0xFFFFu;
  {
    platform::CoTaskMemText name;
    if (SUCCEEDED(connector->GetConnectorIdConnectedTo(name.Put()))) peer.name = platform::ToWString(name);
  }
  Require(platform::GetTopologyObjectOf(part.Get(), peer.topology.Put()), peer.topology, "IPart::GetTopologyObject",
          object);
  return peer;
}

namespace {

std::wstring TextOf(const platform::CoTaskMemText& text) { return platform::ToWString(text); }

bool SameId(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           const auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
           return fold(x) == fold(y);
         });
}

// A selector of kind `Selector` on `part`, with its current selection where
// it tells one. A part whose activation fails is no selector, as the library
// takes it (so the replay's walk goes as the original's); a selector with
// nothing linked to it, or whose selection cannot be read, has none.
struct SelectorState {
  bool isSelector = false;
  std::optional<UINT> selection;
};
template <class Selector>
SelectorState SelectionOf(const ComPtr<IPart>& part) {
  ComPtr<Selector> selector;
  if (FAILED(RequireResult(part->Activate(CLSCTX_ALL, IidOf<Selector>(), selector.PutVoid()), selector))) return {};
  UINT selected = 0;
  if (FAILED(selector->GetSelection(&selected))) return {true, std::nullopt};
  return {true, selected};
}

// Data-flow links in an order that keeps, for every part, the order of its
// incoming and of its outgoing parts as the platform lists them, so that a
// replay lists them the same way (the order a walk tries them in). The
// platform's lists come from one order of the links, so such an order exists;
// where several links may come next, the one seen first goes first.
std::vector<std::pair<UINT, UINT>> OrderLinks(const std::vector<std::pair<UINT, UINT>>& seen,
                                              const std::map<UINT, std::vector<UINT>>& outgoing,
                                              const std::map<UINT, std::vector<UINT>>& incoming) {
  std::map<std::pair<UINT, UINT>, std::size_t> index;
  for (std::size_t i = 0; i < seen.size(); ++i) index.emplace(seen[i], i);
  std::vector<std::vector<std::size_t>> after(seen.size());
  std::vector<std::size_t> before(seen.size(), 0);
  const auto chain = [&](const std::map<UINT, std::vector<UINT>>& lists, bool out) {
    for (const auto& [part, list] : lists) {
      for (std::size_t k = 1; k < list.size(); ++k) {
        const auto a = out ? std::make_pair(part, list[k - 1]) : std::make_pair(list[k - 1], part);
        const auto b = out ? std::make_pair(part, list[k]) : std::make_pair(list[k], part);
        after[index.at(a)].push_back(index.at(b));
        ++before[index.at(b)];
      }
    }
  };
  chain(outgoing, true);
  chain(incoming, false);
  std::set<std::size_t> ready;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (before[i] == 0) ready.insert(i);
  }
  std::vector<std::pair<UINT, UINT>> ordered;
  while (!ready.empty()) {
    const std::size_t next = *ready.begin();
    ready.erase(ready.begin());
    ordered.push_back(seen[next]);
    for (const std::size_t later : after[next]) {
      if (--before[later] == 0) ready.insert(later);
    }
  }
  // A platform whose lists contradict each other: the rest in the order seen.
  for (const auto& link : seen) {
    if (std::find(ordered.begin(), ordered.end(), link) == ordered.end()) ordered.push_back(link);
  }
  return ordered;
}

}  // namespace

AdapterGraph::AdapterGraph(ComPtr<IMMDeviceEnumerator> enumerator, std::vector<std::wstring> endpointIds,
                           const Options& options)
    : enumerator_(std::move(enumerator)), endpointIds_(std::move(endpointIds)), options_(options) {}

bool AdapterGraph::IsEndpoint(const std::wstring& deviceId) const {
  return std::any_of(endpointIds_.begin(), endpointIds_.end(),
                     [&](const std::wstring& id) { return SameId(id, deviceId); });
}

AdapterGraph::Adapter* AdapterGraph::Find(const std::wstring& deviceId) {
  for (Adapter& adapter : adapters_) {
    if (SameId(adapter.deviceId, deviceId)) return &adapter;
  }
  return nullptr;
}

std::string AdapterGraph::Enqueue(const std::wstring& deviceId, const ComPtr<IDeviceTopology>& topology) {
  if (const Adapter* known = Find(deviceId)) return known->name;
  Adapter adapter;
  adapter.deviceId = deviceId;
  // The platform does not name adapters; the file names them in the order
  // they are reached.
  adapter.name = "adapter" + std::to_string(adapters_.size() + 1);
  adapter.document = Json{{field::kName, adapter.name}, {field::kDeviceId, Utf8(deviceId)}};
  adapters_.push_back(std::move(adapter));
  unread_.emplace_back(adapters_.size() - 1, topology);
  return adapters_.back().name;
}

std::string AdapterGraph::AdapterOf(const ComPtr<IDeviceTopology>& topology) {
  platform::CoTaskMemText deviceId;
  const HRESULT hr = topology->GetDeviceId(deviceId.Put());
  const std::string name = Enqueue(TextFrom(hr, deviceId, "IDeviceTopology::GetDeviceId", "an endpoint's adapter"),
                                   topology);
  while (!unread_.empty()) {
    const auto [index, next] = unread_.front();
    unread_.pop_front();
    Read(adapters_[index], next);
  }
  return name;
}

void AdapterGraph::ReadConnectors(Adapter& adapter, const ComPtr<IDeviceTopology>& topology, Json& parts,
                                  std::vector<ComPtr<IPart>>& connectorParts) {
  const std::string object = "adapter " + Quoted(Utf8(adapter.deviceId));
  Json connections = Json::array();
  UINT count = 0;
  Check(topology->GetConnectorCount(&count), "IDeviceTopology::GetConnectorCount", object);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IConnector> connector;
    Require(topology->GetConnector(i, connector.Put()), connector, "IDeviceTopology::GetConnector", object);
    ComPtr<IPart> part;
    Require(connector.As(part), part, "IConnector::QueryInterface", object);
    UINT localId = 0;
    Check(part->GetLocalId(&localId), "IPart::GetLocalId", object);
    const std::uint32_t pin = localId & 0xFFFFu;
    ConnectorType type = Unknown_Connector;
    Check(connector->GetType(&type), "IConnector::GetType", object);
    platform::CoTaskMemText name;
    Check(part->GetName(name.Put()), "IPart::GetName", object);
    Json entry{{field::kPin, pin}, {field::kType, ConnectorTypeName(type)}};
    if (!TextOf(name).empty()) entry[field::kName] = Utf8(TextOf(name));
    parts.push_back(std::move(entry));
    adapter.pins.push_back(pin);
    connectorParts.push_back(part);

    const std::optional<Peer> other = PeerOf(connector, object);
    if (!other) continue;
    const ComPtr<IDeviceTopology>& otherTopology = other->topology;
    platform::CoTaskMemText otherText;
    const HRESULT hr = otherTopology->GetDeviceId(otherText.Put());
    const std::wstring otherDevice = TextFrom(hr, otherText, "IDeviceTopology::GetDeviceId", object);
    // An endpoint's connector: the endpoint says where it is connected.
    if (IsEndpoint(otherDevice)) continue;
    const std::string peer = Enqueue(otherDevice, otherTopology);
    NameConnector(peer, other->pin, other->name);
    const auto here = std::make_pair(adapter.deviceId, pin);
    if (std::find(joined_.begin(), joined_.end(), here) != joined_.end()) continue;
    joined_.push_back(here);
    joined_.emplace_back(otherDevice, other->pin);
    connections.push_back(
        Json{{field::kPin, pin}, {field::kTo, Json{{field::kAdapter, peer}, {field::kPin, other->pin}}}});
  }
  adapter.document[field::kParts] = Json::array();
  adapter.document[field::kLinks] = Json::array();
  if (!connections.empty()) adapter.document[field::kConnections] = std::move(connections);
}

void AdapterGraph::Read(Adapter& adapter, const ComPtr<IDeviceTopology>& topology) {
  const std::string object = "adapter " + Quoted(Utf8(adapter.deviceId));
  Json parts = Json::array();
  std::vector<ComPtr<IPart>> frontier;
  ReadConnectors(adapter, topology, parts, frontier);

  // Every part linked to a connector, following links both ways.
  std::set<UINT> seen;
  for (const UINT pin : adapter.pins) seen.insert(kConnectorKind | pin);
  std::map<UINT, Json> subunits;
  std::vector<std::pair<UINT, UINT>> links;
  std::map<UINT, std::vector<UINT>> outgoing;
  std::map<UINT, std::vector<UINT>> incoming;
  const auto addSubunit = [&](const ComPtr<IPart>& part, UINT localId) {
    Json entry{{field::kNode, localId & 0xFFFFu}};
    SelectorState state = SelectionOf<IAudioInputSelector>(part);
    machinefile::SelectorKind kind = machinefile::SelectorKind::Input;
    if (!state.isSelector) {
      state = SelectionOf<IAudioOutputSelector>(part);
      kind = machinefile::SelectorKind::Output;
    }
    if (state.isSelector) entry[field::kSelector] = machinefile::Name(machinefile::kSelectorKinds, kind);
    if (state.selection) entry[field::kSelection] = PartName(*state.selection);
    subunits[localId] = std::move(entry);
    frontier.push_back(part);
  };
  const auto explore = [&] {
    for (std::size_t at = 0; at < frontier.size(); ++at) {
      const ComPtr<IPart> part = frontier[at];
      UINT localId = 0;
      Check(part->GetLocalId(&localId), "IPart::GetLocalId", object);
      for (const bool out : {true, false}) {
        ComPtr<IPartsList> list;
        const HRESULT hr = out ? part->EnumPartsOutgoing(list.Put()) : part->EnumPartsIncoming(list.Put());
        if (hr == kNotFound) continue;
        Check(hr, out ? "IPart::EnumPartsOutgoing" : "IPart::EnumPartsIncoming", object);
        if (!list) continue;
        UINT count = 0;
        Check(list->GetCount(&count), "IPartsList::GetCount", object);
        for (UINT k = 0; k < count; ++k) {
          ComPtr<IPart> next;
          Require(list->GetPart(k, next.Put()), next, "IPartsList::GetPart", object);
          UINT nextId = 0;
          Check(next->GetLocalId(&nextId), "IPart::GetLocalId", object);
          (out ? outgoing[localId] : incoming[localId]).push_back(nextId);
          const auto link = out ? std::make_pair(localId, nextId) : std::make_pair(nextId, localId);
          if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
          if (!seen.insert(nextId).second) continue;
          if ((nextId & 0xFFFF0000u) == kSubunitKind) {
            addSubunit(next, nextId);
          } else {
            // The platform's answers disagree: no file could hold them.
            throw SnapshotError("cannot read the machine: IDeviceTopology::GetConnectorCount and GetConnector of " +
                                object + " listed " + std::to_string(adapter.pins.size()) +
                                " connector(s), and a link reaches " + PartName(nextId) + ", which is none of them");
          }
        }
      }
    }
    frontier.clear();
  };
  explore();
  // Subunits that no link joins to a connector are found by their ids.
  UINT subunitCount = 0;
  Check(topology->GetSubunitCount(&subunitCount), "IDeviceTopology::GetSubunitCount", object);
  for (UINT node = 0; node <= 0xFFFFu && subunits.size() < subunitCount; ++node) {
    if (seen.count(kSubunitKind | node) != 0) continue;
    ComPtr<IPart> part;
    if (FAILED(topology->GetPartById(kSubunitKind | node, part.Put())) || !part) continue;
    seen.insert(kSubunitKind | node);
    addSubunit(part, kSubunitKind | node);
    explore();
  }

  for (auto& [localId, entry] : subunits) {
    adapter.nodes.push_back(localId & 0xFFFFu);
    parts.push_back(std::move(entry));
  }
  adapter.document[field::kParts] = std::move(parts);
  Json linkList = Json::array();
  for (const auto& [from, to] : OrderLinks(links, outgoing, incoming)) {
    linkList.push_back(Json::array({PartName(from), PartName(to)}));
  }
  adapter.document[field::kLinks] = std::move(linkList);
  ReadDsp(adapter);
}

void AdapterGraph::ReadDsp(Adapter& adapter) {
  const std::string object = "adapter " + Quoted(Utf8(adapter.deviceId));
  // The library leaves an adapter it cannot find or activate: either failure
  // is recorded, so that the replay leaves it too.
  ComPtr<IMMDevice> device;
  HRESULT hr = RequireResult(enumerator_->GetDevice(adapter.deviceId.c_str(), device.Put()), device);
  if (FAILED(hr)) {
    failures_.push_back(
        RecordedFailure(machinefile::RecordedCall::GetDevice, std::nullopt, field::kAdapter, adapter.name, hr));
    return;
  }
  ComPtr<IKsControl> ksControl;
  hr = RequireResult(device->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, ksControl.PutVoid()), ksControl);
  if (FAILED(hr)) {
    failures_.push_back(RecordedFailure(machinefile::RecordedCall::Activate, machinefile::RecordedInterface::KsControl,
                                        field::kAdapter, adapter.name, hr));
    return;
  }
  ReadDspAnswers(ksControl.Get(), adapter.pins, adapter.nodes, options_, adapter.document);
}

void AdapterGraph::NameConnector(const std::string& adapter, std::uint32_t pin, const std::wstring& name) {
  reportedNames_.emplace_back(adapter, pin, name);
}

// A connector's name is what the connector joined to it reports (the name
// the library sees); one that nothing reports keeps its own part name.
Json AdapterGraph::Adapters() const {
  Json list = Json::array();
  for (const Adapter& adapter : adapters_) {
    Json document = adapter.document;
    for (const auto& [name, pin, reported] : reportedNames_) {
      if (name != adapter.name) continue;
      for (Json& part : document[field::kParts]) {
        if (!part.contains(field::kPin) || part[field::kPin] != pin) continue;
        if (reported.empty()) {
          part.erase(field::kName);
        } else {
          part[field::kName] = Utf8(reported);
        }
      }
    }
    list.push_back(std::move(document));
  }
  return list;
}

}  // namespace korvane::snapshot::detail
