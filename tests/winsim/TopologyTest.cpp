// Device topologies: parts and their local ids, the lists that join them,
// connectors and their connections, signal paths and selectors.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include "DeviceMachine.h"

namespace {

using namespace device_machine;

// Local ids carry their kind in flag bits above the plain number, so pin 5 and node 5 have
// different ids and a bare 5 is neither. P makes the id of a connector and N that of a subunit.
constexpr UINT P(UINT pin) { return kConnectorId | pin; }
constexpr UINT N(UINT node) { return kSubunitId | node; }

class TopologyTest : public DeviceTest {};

// ---- Parts and their neighbours --------------------------------------------

struct NeighbourCase {
  UINT part;
  std::vector<UINT> incoming;  // empty: none, which the platform reports as not found
  std::vector<UINT> outgoing;
  friend std::ostream& operator<<(std::ostream& out, const NeighbourCase& c) {
    return out << std::hex << c.part;
  }
};

// Gives the local ids of the parts on one side, in list order. Not found becomes an empty vector,
// so the cases can write {} for a side without neighbours.
std::vector<UINT> Neighbours(const ComPtr<IPart>& part, bool incoming) {
  ComPtr<IPartsList> list;
  const HRESULT hr = incoming ? part->EnumPartsIncoming(list.Put()) : part->EnumPartsOutgoing(list.Put());
  if (hr == E_NOTFOUND) {
    // The error must come without a list.
    EXPECT_FALSE(list);
    return {};
  }
  EXPECT_EQ(hr, S_OK);
  // A success may still carry a null list. It is treated as empty here so that LocalIds does not
  // get a null pointer, and the next check then reports it.
  const std::vector<UINT> ids = list ? LocalIds(list) : std::vector<UINT>{};
  EXPECT_FALSE(ids.empty()) << "an empty list where none is expected";
  return ids;
}

class NeighbourTest : public TopologyTest, public ::testing::WithParamInterface<NeighbourCase> {};

TEST_P(NeighbourTest, ListsTheLinkedPartsInTheirOrder) {
  const NeighbourCase& c = GetParam();
  const ComPtr<IPart> part = Part(c.part);
  UINT localId = 0;
  ASSERT_EQ(part->GetLocalId(&localId), S_OK);
  EXPECT_EQ(localId, c.part);
  PartType type = Subunit;
  ASSERT_EQ(part->GetPartType(&type), S_OK);
  // The flag bit in the id decides which type is expected, so the cases need not state it.
  EXPECT_EQ(type, (c.part & kConnectorId) != 0 ? Connector : Subunit);
  EXPECT_EQ(Neighbours(part, true), c.incoming);
  EXPECT_EQ(Neighbours(part, false), c.outgoing);
}

// Together the cases describe two separate flows through the codec. P(0) and P(1) feed N(0), which
// leads to P(2) and to N(5), and N(5) branches to P(3) and P(4). P(6) and P(8) feed N(9), which
// leads to P(7). The path and selector tests below build on the same links.
INSTANTIATE_TEST_SUITE_P(CodecParts, NeighbourTest,
                         ::testing::Values(NeighbourCase{P(0), {}, {N(0)}},
                                           NeighbourCase{P(3), {N(5)}, {}},
                                           NeighbourCase{P(7), {N(9)}, {}},
                                           NeighbourCase{N(0), {P(0), P(1)}, {N(5), P(2)}},
                                           NeighbourCase{N(5), {N(0)}, {P(3), P(4)}},
                                           NeighbourCase{N(9), {P(6), P(8)}, {P(7)}}));

TEST_F(TopologyTest, APartThatIsNotThereIsNotFound) {
  ComPtr<IPart> part;
  // The codec's pin numbers have a gap at 5, so the connector flag does not help here. Below, node
  // 5 does exist, but its id is N(5) and not the bare number.
  EXPECT_EQ(Topology(kCodecId)->GetPartById(P(5), part.Put()), E_NOTFOUND);
  EXPECT_EQ(Topology(kCodecId)->GetPartById(5, part.Put()), E_NOTFOUND);
  EXPECT_FALSE(part);
}

TEST_F(TopologyTest, ListFaultsGiveNoListOrAnEmptyOne) {
  const ComPtr<IPart> engine = Part(N(0));
  const ComPtr<IPart> hostPin = Part(P(0));
  // The faults below are chosen by call number. The counts start again after both parts have been
  // fetched, so that call 1 is the first one made below.
  winsim::ResetCallCounts();
  winsim::InjectFault({"IPart::EnumPartsIncoming", 1, winsim::FaultKind::NullResult, 0});
  winsim::InjectFault({"IPart::EnumPartsIncoming", 2, winsim::FaultKind::EmptyList, 0});
  // The count runs over all parts together: the third incoming call is the one on hostPin, not on
  // engine.
  winsim::InjectFault({"IPart::EnumPartsIncoming", 3, winsim::FaultKind::EmptyList, 0});
  winsim::InjectFault({"IPart::EnumPartsOutgoing", 1, winsim::FaultKind::Fail, E_UNEXPECTED});
  ComPtr<IPartsList> list;
  // This fault reports success without giving a list, a case that callers have to tell apart from
  // an empty list.
  EXPECT_EQ(engine->EnumPartsIncoming(list.Put()), S_OK);
  EXPECT_FALSE(list);
  EXPECT_EQ(engine->EnumPartsIncoming(list.Put()), S_OK);
  EXPECT_EQ(LocalIds(list), std::vector<UINT>{});
  // Even a part with no neighbours gives the empty list then, not "not found".
  EXPECT_EQ(hostPin->EnumPartsIncoming(list.Put()), S_OK);
  EXPECT_EQ(LocalIds(list), std::vector<UINT>{});
  EXPECT_EQ(engine->EnumPartsOutgoing(list.Put()), E_UNEXPECTED);
  EXPECT_FALSE(list);
  // The fourth incoming call has no fault set for it, so the real neighbours are back.
  EXPECT_EQ(Neighbours(engine, true), (std::vector<UINT>{P(0), P(1)}));
}

TEST_F(TopologyTest, OnlyAConnectorIsAConnector) {
  ComPtr<IConnector> connector;
  EXPECT_EQ(Part(N(0)).As(connector), E_NOINTERFACE);
  EXPECT_FALSE(connector);
  // Pin 3 is a connector part, so the same query that node 0 refuses succeeds.
  ASSERT_EQ(Part(P(3)).As(connector), S_OK);
  // The connector is the part it came from.
  ComPtr<IPart> back;
  ASSERT_EQ(connector.As(back), S_OK);
  UINT localId = 0;
  ASSERT_EQ(back->GetLocalId(&localId), S_OK);
  EXPECT_EQ(localId, P(3));
}

// ---- Connectors and connections ------------------------------------------

struct ConnectorCase {
  std::wstring device;
  // The plain number, without the flag: the test adds it through ConnectorOf and P.
  UINT pin;
  ConnectorType type;
  std::wstring connectedDevice;  // empty: not connected
  std::wstring connectedName;    // what the connector on the other side is called
  UINT connectedPin;
};

class ConnectorTest : public TopologyTest, public ::testing::WithParamInterface<ConnectorCase> {};

TEST_P(ConnectorTest, TellsItsTypeAndWhatItIsConnectedTo) {
  const ConnectorCase& c = GetParam();
  const ComPtr<IConnector> connector = ConnectorOf(c.pin, c.device);
  ConnectorType type = Unknown_Connector;
  ASSERT_EQ(connector->GetType(&type), S_OK);
  EXPECT_EQ(type, c.type);
  // Starts as the opposite of the expected answer, so the check below fails if the call writes
  // nothing.
  BOOL connected = !c.connectedDevice.empty() ? FALSE : TRUE;
  ASSERT_EQ(connector->IsConnected(&connected), S_OK);
  EXPECT_EQ(connected != FALSE, !c.connectedDevice.empty());

  CoTaskMemText deviceId;
  CoTaskMemText name;
  ComPtr<IConnector> other;
  // Without a connection all three questions give not found and leave their results empty. There
  // is no other side to look at, so the test ends here.
  if (c.connectedDevice.empty()) {
    EXPECT_EQ(connector->GetDeviceIdConnectedTo(deviceId.Put()), E_NOTFOUND);
    EXPECT_EQ(connector->GetConnectorIdConnectedTo(name.Put()), E_NOTFOUND);
    EXPECT_EQ(connector->GetConnectedTo(other.Put()), E_NOTFOUND);
    EXPECT_FALSE(deviceId || name || other);
    return;
  }
  ASSERT_EQ(connector->GetDeviceIdConnectedTo(deviceId.Put()), S_OK);
  EXPECT_EQ(Text(deviceId), c.connectedDevice);
  ASSERT_EQ(connector->GetConnectorIdConnectedTo(name.Put()), S_OK);
  EXPECT_EQ(Text(name), c.connectedName);
  // Walks from the connector on the other side to its part and on to that part's topology. The
  // device found there must be the one that GetDeviceIdConnectedTo named.
  ASSERT_EQ(connector->GetConnectedTo(other.Put()), S_OK);
  ComPtr<IPart> otherPart;
  ASSERT_EQ(other.As(otherPart), S_OK);
  UINT localId = 0;
  ASSERT_EQ(otherPart->GetLocalId(&localId), S_OK);
  EXPECT_EQ(localId, P(c.connectedPin));
  ComPtr<IDeviceTopology> otherTopology;
  ASSERT_EQ(otherPart->GetTopologyObject(otherTopology.Put()), S_OK);
  ASSERT_EQ(otherTopology->GetDeviceId(deviceId.Put()), S_OK);
  EXPECT_EQ(Text(deviceId), c.connectedDevice);
}

// The link between the speakers and the codec's pin 3 is checked from both ends. The codec's
// connector is called Speaker, while those of the endpoints have an empty name. An empty name
// therefore does not mean unconnected; only an empty device does.
INSTANTIATE_TEST_SUITE_P(
    Connectors, ConnectorTest,
    ::testing::Values(ConnectorCase{kSpeakersId, 0, Physical_External, kCodecId, L"Speaker", 3},
                      ConnectorCase{kCodecId, 3, Physical_Internal, kSpeakersId, L"", 0},
                      ConnectorCase{kCodecId, 6, Physical_Internal, kMicrophoneId, L"", 0},
                      ConnectorCase{kCodecId, 1, Software_IO, L"", L"", 0},
                      ConnectorCase{L"{0.0.1.00000000}.{9A3C5E71-2D4F-4B6A-8C0E-F1A3B5C7D9E2}", 0,
                                    Physical_External, L"", L"", 0}));

TEST_F(TopologyTest, ATopologyCountsItsConnectorsInTheirOrderAndKnowsItsDevice) {
  const ComPtr<IDeviceTopology> topology = Topology(kCodecId);
  UINT count = 0;
  ASSERT_EQ(topology->GetConnectorCount(&count), S_OK);
  ASSERT_EQ(count, 8u);
  std::vector<UINT> ids;
  // GetConnector takes a position, not a pin number. Positions have no gap, so position 5 gives
  // P(6).
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IConnector> connector;
    ASSERT_EQ(topology->GetConnector(i, connector.Put()), S_OK);
    ComPtr<IPart> part;
    ASSERT_EQ(connector.As(part), S_OK);
    UINT id = 0;
    ASSERT_EQ(part->GetLocalId(&id), S_OK);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<UINT>{P(0), P(1), P(2), P(3), P(4), P(6), P(7), P(8)}));
  ComPtr<IConnector> past;
  // The count itself is one past the last position, and that is an invalid argument rather than
  // not found.
  EXPECT_EQ(topology->GetConnector(count, past.Put()), E_INVALIDARG);
  CoTaskMemText id;
  ASSERT_EQ(topology->GetDeviceId(id.Put()), S_OK);
  EXPECT_EQ(Text(id), kCodecId);
  // A part's topology is its device's.
  ComPtr<IDeviceTopology> fromPart;
  // Going from a subunit back to its topology must lead to the same device.
  ASSERT_EQ(Part(N(9))->GetTopologyObject(fromPart.Put()), S_OK);
  ASSERT_EQ(fromPart->GetDeviceId(id.Put()), S_OK);
  EXPECT_EQ(Text(id), kCodecId);
  // An endpoint's topology is its one connector.
  ASSERT_EQ(Topology(kSpeakersId)->GetConnectorCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

// ---- Signal paths ----------------------------------------------------------

struct PathCase {
  UINT from;
  UINT to;
  std::vector<UINT> path;  // empty: there is none
  friend std::ostream& operator<<(std::ostream& out, const PathCase& c) {
    return out << std::hex << c.from << "->" << c.to;
  }
};

class SignalPathTest : public TopologyTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SignalPathTest, FollowsTheDataFlowOnly) {
  const PathCase& c = GetParam();
  ComPtr<IPartsList> path;
  // Both parts come from the codec's topology, which the call requires. The path runs from the
  // first to the second.
  const HRESULT hr = Topology(kCodecId)->GetSignalPath(Part(c.from).Get(), Part(c.to).Get(), TRUE, path.Put());
  if (c.path.empty()) {
    EXPECT_EQ(hr, E_NOTFOUND);
    EXPECT_FALSE(path);
    return;
  }
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(LocalIds(path), c.path);
}

// A path includes both its ends, so from N(5) to itself it is just that part. P(3) to P(0) would
// run against the flow, and P(6) to P(3) would cross between two flows that share no part.
INSTANTIATE_TEST_SUITE_P(CodecPaths, SignalPathTest,
                         ::testing::Values(PathCase{P(0), P(3), {P(0), N(0), N(5), P(3)}},
                                           PathCase{P(1), P(2), {P(1), N(0), P(2)}},
                                           PathCase{P(6), P(7), {P(6), N(9), P(7)}},
                                           PathCase{N(5), N(5), {N(5)}},
                                           PathCase{P(3), P(0), {}},
                                           PathCase{P(6), P(3), {}}));

TEST_F(TopologyTest, ASignalPathStaysInsideOneTopology) {
  ComPtr<IPart> speakers;
  // This connector belongs to the speakers' own topology. It is joined to the codec's pin 3, yet
  // the codec refuses it as an invalid argument instead of searching across the connection.
  ASSERT_EQ(ConnectorOf(0, kSpeakersId).As(speakers), S_OK);
  ComPtr<IPartsList> path;
  EXPECT_EQ(Topology(kCodecId)->GetSignalPath(speakers.Get(), Part(P(3)).Get(), TRUE, path.Put()), E_INVALIDARG);
  EXPECT_FALSE(path);
}

// ---- Selectors -------------------------------------------------------------

template <class Selector>
ComPtr<Selector> Activate(UINT node) {
  ComPtr<Selector> selector;
  // The interface id is taken from the same type as the pointer, so the object written through
  // PutVoid matches what the pointer expects.
  EXPECT_EQ(Part(N(node))->Activate(CLSCTX_ALL, IidOf<Selector>(), selector.PutVoid()), S_OK);
  return selector;
}

TEST_F(TopologyTest, OnlyASelectorOfTheKindAskedForActivates) {
  // N(5) is an output selector and N(9) an input selector, so each refuses the other's interface.
  // N(0) is a subunit but no selector, and P(3) is a connector.
  struct {
    UINT part;
    const IID& iid;
  } const refusals[] = {{N(5), IidOf<IAudioInputSelector>()},
                        {N(9), IidOf<IAudioOutputSelector>()},
                        {N(0), IidOf<IAudioInputSelector>()},
                        {N(0), IidOf<IAudioOutputSelector>()},
                        {P(3), IidOf<IAudioOutputSelector>()}};
  for (const auto& refusal : refusals) {
    void* object = nullptr;
    EXPECT_EQ(Part(refusal.part)->Activate(CLSCTX_ALL, refusal.iid, &object), E_NOINTERFACE) << refusal.part;
    EXPECT_EQ(object, nullptr);
  }
}

struct SelectorCase {
  const char* name;
  UINT node;
  UINT initial;                // what an unset selector passes
  UINT chosen;                 // a linked branch
  std::vector<UINT> refused;   // ids that are no branch of it
  friend std::ostream& operator<<(std::ostream& out, const SelectorCase& c) { return out << c.name; }
};

class SelectorTest : public TopologyTest, public ::testing::WithParamInterface<SelectorCase> {
 protected:
  // Both kinds behave alike; each case names its own.
  HRESULT Set(UINT id) {
    return GetParam().node == 9 ? Activate<IAudioInputSelector>(9)->SetSelection(id, nullptr)
                                : Activate<IAudioOutputSelector>(GetParam().node)->SetSelection(id, nullptr);
  }
  UINT Get() {
    UINT id = 0;
    const HRESULT hr = GetParam().node == 9 ? Activate<IAudioInputSelector>(9)->GetSelection(&id)
                                            : Activate<IAudioOutputSelector>(GetParam().node)->GetSelection(&id);
    EXPECT_EQ(hr, S_OK);
    return id;
  }
};

TEST_P(SelectorTest, KeepsALinkedSelectionAndRefusesOthers) {
  const SelectorCase& c = GetParam();
  int changes = 0;
  std::vector<winsim::Change> saved;
  machine->SetChangeListener([&changes, &saved](const winsim::ChangeNotice& notice) {
    ++changes;
    saved = notice.changes;
    return S_OK;
  });
  EXPECT_EQ(Get(), c.initial);
  EXPECT_FALSE(winsim::SelectorSelection(*machine, kCodec, c.node));

  ASSERT_EQ(Set(c.chosen), S_OK);
  // Discovery switches selectors: a selection asks no save of its own.
  EXPECT_EQ(changes, 0);
  // Kept by the machine, not by the object that set it.
  EXPECT_EQ(Get(), c.chosen);
  EXPECT_EQ(winsim::SelectorSelection(*machine, kCodec, c.node), c.chosen);
  EXPECT_EQ(winsim::SelectorSelections(*machine, kCodec), (std::map<UINT, UINT>{{c.node, c.chosen}}));

  for (const UINT id : c.refused) EXPECT_EQ(Set(id), E_INVALIDARG) << std::hex << id;
  EXPECT_EQ(Get(), c.chosen);
  EXPECT_EQ(changes, 0);
  // It reaches the disk with the next change a program asks for, once.
  const winsim::Change value = winsim::Change::Value(L"SOFTWARE\\Test", L"v");
  ASSERT_EQ(machine->NotifyChanged(value), S_OK);
  EXPECT_EQ(saved, (std::vector<winsim::Change>{winsim::Change::Selection(kCodec, c.node), value}));
  ASSERT_EQ(machine->NotifyChanged(value), S_OK);
  EXPECT_EQ(saved, std::vector<winsim::Change>{value});
  machine->SetChangeListener(nullptr);
}

// Node 5 chooses among its outgoing parts P(3) and P(4), node 9 among its incoming P(6) and P(8),
// and unset each passes the first. Refused are parts on the wrong side, such as N(0) for node 5
// and P(7) for node 9, parts of the other flow, and bare numbers: 4 is not P(4).
INSTANTIATE_TEST_SUITE_P(Kinds, SelectorTest,
                         ::testing::Values(SelectorCase{"Output", 5, P(3), P(4), {N(0), P(0), P(7), 0, 4}},
                                           SelectorCase{"Input", 9, P(6), P(8), {P(7), N(0), P(3), 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TopologyTest, AMachineCanBeGivenASelectionOnlyForASelector) {
  // The selection is made on the machine directly, and the platform's selector must report it just
  // as if it had been set there.
  winsim::SetSelectorSelection(*machine, kCodec, 5, P(4));
  EXPECT_EQ(winsim::SelectorSelection(*machine, kCodec, 5), P(4));
  UINT id = 0;
  ASSERT_EQ(Activate<IAudioOutputSelector>(5)->GetSelection(&id), S_OK);
  EXPECT_EQ(id, P(4));
  // P(0) is linked to node 0, but that node is no selector, so a linked part is not enough. An
  // unknown device is refused in the same way below.
  EXPECT_THROW(winsim::SetSelectorSelection(*machine, kCodec, 0, P(0)), std::invalid_argument);
  EXPECT_THROW(winsim::SetSelectorSelection(*machine, L"nowhere", 5, P(4)), std::invalid_argument);
  // Asking about a node that is no selector gives no value instead of throwing, and the refused
  // call has stored nothing.
  EXPECT_FALSE(winsim::SelectorSelection(*machine, kCodec, 0));
}

}  // namespace
