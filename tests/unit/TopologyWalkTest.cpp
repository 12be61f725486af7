#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "PpRequestBytes.h"
#include "RecordingLogger.h"
#include "discovery/AudioModulesUtils.h"
#include "winsim/AudioHardware.h"

using korvane::EndpointFlow;
using korvane::AudioModulesUtils::PinIdSet;
using korvane::AudioModulesUtils::WalkPartsToConnector;
using korvane::platform::ComPtr;
using korvane::platform::IidOf;
using winsim::FaultKind;
using winsim::Node;
using winsim::Pin;

namespace {

using Links = std::vector<std::pair<winsim::PartRef, winsim::PartRef>>;

const std::wstring kAdapter = L"codec";
const std::wstring kAdapterId = L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001\\etopo";
constexpr UINT P(UINT pin) { return 0x00010000u | pin; }
const HRESULT kDenied = static_cast<HRESULT>(0x80070005u);

const LogEntry kReplacing{0, L"End of parts: replacing connector"};
const LogEntry kTrying{0, L"Trying to read offload pin id..."};
const LogEntry kNoParts{1, L"No parts were found!"};

// Every walk runs inside one adapter: pins 0 to 7, plain nodes 0 to 2, an
// output selector node 5 and an input selector node 9, joined as each test
// links them. Node 0's audio engine names pin 1 as the offload pin, unless a
// test takes the engine away.
class TopologyWalkTest : public MtaTest {
 protected:
  void SetUp() override {
    MtaTest::SetUp();
    logger.SetInner(&recording);
  }
  void TearDown() override {
    endPart.Reset();
    connector.Reset();
    MtaTest::TearDown();
  }

  void Build(Links links, bool audioEngine = true) {
    winsim::AdapterDesc adapter;
    adapter.name = kAdapter;
    adapter.deviceId = kAdapterId;
    for (UINT pin = 0; pin < 8; ++pin) adapter.parts.push_back({Pin(pin), Software_IO, L"", winsim::Selector::None});
    for (UINT node = 0; node < 3; ++node) adapter.parts.push_back({Node(node), {}, L"", winsim::Selector::None});
    adapter.parts.push_back({Node(5), {}, L"", winsim::Selector::Output});
    adapter.parts.push_back({Node(9), {}, L"", winsim::Selector::Input});
    adapter.links = std::move(links);
    if (audioEngine) adapter.audioEngine = {winsim::AudioEngineDesc{0, 0, 1, 2}};
    winsim::AddAdapter(*machine, adapter);
    winsim::SetKsJournal(*machine, true);
  }

  ComPtr<IPart> Part(UINT localId) {
    ComPtr<IMMDevice> device;
    EXPECT_EQ(Enumerator()->GetDevice(kAdapterId.c_str(), device.Put()), S_OK);
    ComPtr<IDeviceTopology> topology;
    EXPECT_EQ(device->Activate(IidOf<IDeviceTopology>(), CLSCTX_ALL, nullptr, topology.PutVoid()), S_OK);
    ComPtr<IPart> part;
    EXPECT_EQ(topology->GetPartById(localId, part.Put()), S_OK);
    return part;
  }
  static ComPtr<IMMDeviceEnumerator> Enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                               IidOf<IMMDeviceEnumerator>(), enumerator.PutVoid()),
              S_OK);
    return enumerator;
  }

  // Walks from `from`; the parts, the enumerator and the counts the faults
  // target are taken before the walk starts.
  std::int32_t Walk(EndpointFlow flow, UINT from, std::vector<winsim::Fault> faults = {}) {
    ComPtr<IPart> start = Part(from);
    ComPtr<IMMDeviceEnumerator> enumerator = Enumerator();
    winsim::ResetCallCounts();
    for (const winsim::Fault& fault : faults) winsim::InjectFault(fault);
    return WalkPartsToConnector(logger, flow, std::move(start), endPart, connector, std::move(enumerator),
                                useSoftwareIoPins, pinIds);
  }

  // The local id of the part the walk reached, 0 for none; and that its
  // connector is the same object.
  UINT Reached() const {
    if (!endPart) {
      EXPECT_FALSE(connector);
      return 0;
    }
    ComPtr<IPart> fromConnector;
    EXPECT_EQ(connector.As(fromConnector), S_OK);
    UINT id = 0;
    EXPECT_EQ(fromConnector->GetLocalId(&id), S_OK);
    UINT endId = 1;
    EXPECT_EQ(endPart->GetLocalId(&endId), S_OK);
    EXPECT_EQ(id, endId);
    return endId;
  }

  std::vector<pp_bytes::Bytes> Sent() const {
    std::vector<pp_bytes::Bytes> sent;
    for (const winsim::KsRequest& request : winsim::KsJournal(*machine)) sent.push_back(request.property);
    return sent;
  }

  RecordingLogger recording;
  KorvaneLogger logger;
  ComPtr<IPart> endPart;
  ComPtr<IConnector> connector;
  bool useSoftwareIoPins = false;
  PinIdSet pinIds;
};

// ---- Reaching a connector ------------------------------------------------------

TEST_F(TopologyWalkTest, RenderPathThroughAnOutputSelectorReachesTheOffloadPin) {
  // pin0 | pin1 -> node0 -> node5 (output selector) -> pin3 | pin4
  Build({{Pin(0), Node(0)}, {Pin(1), Node(0)}, {Node(0), Node(5)}, {Node(5), Pin(3)}, {Node(5), Pin(4)}});
  winsim::SetSelectorSelection(*machine, kAdapter, 5, P(4));
  pinIds = {1, 7};
  // What the caller's variables held before goes; the walk keeps no reference.
  endPart = Part(P(6));
  ASSERT_EQ(endPart.As(connector), S_OK);

  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_EQ(winsim::SelectorSelection(*machine, kAdapter, 5), P(3));
  EXPECT_EQ(pinIds, (PinIdSet{1, 7}));
  EXPECT_FALSE(useSoftwareIoPins);
  EXPECT_EQ(recording.entries, (std::vector<LogEntry>{{0, L"Output selector activated"}, kReplacing, kTrying}));
  // The descriptor is asked of the low 16 bits of the connector's local id.
  EXPECT_EQ(Sent(), std::vector<pp_bytes::Bytes>{pp_bytes::Descriptor(0)});
}

TEST_F(TopologyWalkTest, OffloadPinIdIsAddedToTheCandidates) {
  Build({{Pin(0), Node(0)}, {Node(0), Pin(3)}});
  pinIds = {7};
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_EQ(pinIds, (PinIdSet{1, 7}));
  EXPECT_FALSE(useSoftwareIoPins);
  EXPECT_EQ(Sent(), std::vector<pp_bytes::Bytes>{pp_bytes::Descriptor(0)});
}

TEST_F(TopologyWalkTest, RefusedDescriptorFallsBackToTheSoftwarePinsAndStillReachesTheConnector) {
  Build({{Pin(0), Node(0)}, {Node(0), Pin(3)}}, false);
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_TRUE(useSoftwareIoPins);
  EXPECT_TRUE(pinIds.empty());
  EXPECT_EQ(recording.entries, (std::vector<LogEntry>{kReplacing, kTrying}));
  ASSERT_EQ(winsim::KsJournal(*machine).size(), 1u);
  EXPECT_EQ(winsim::KsJournal(*machine)[0].result, E_NOTFOUND);
}

TEST_F(TopologyWalkTest, CapturePathThroughAnInputSelectorAsksForNoDescriptor) {
  // pin6 | pin2 -> node9 (input selector) -> node1 -> pin7
  Build({{Pin(2), Node(9)}, {Pin(6), Node(9)}, {Node(9), Node(1)}, {Node(1), Pin(7)}});
  EXPECT_EQ(Walk(EndpointFlow::Capture, P(6)), 0);
  EXPECT_EQ(Reached(), P(7));
  EXPECT_EQ(winsim::SelectorSelection(*machine, kAdapter, 9), P(6));
  EXPECT_TRUE(useSoftwareIoPins);
  EXPECT_TRUE(pinIds.empty());
  EXPECT_EQ(recording.entries, (std::vector<LogEntry>{{0, L"Input selector activated"}, kReplacing}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TopologyWalkTest, ConnectorInTheFirstListEndsTheWalkAtOnce) {
  Build({{Pin(0), Pin(3)}, {Pin(1), Pin(3)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_EQ(winsim::CallCount("IPart::EnumPartsIncoming"), 1u);
  EXPECT_EQ(pinIds, (PinIdSet{1}));
}

// ---- Lists without parts ---------------------------------------------------------

struct NoPartsCase {
  const char* name;
  FaultKind kind;  // on the first list asked for
  std::vector<LogEntry> log;
  friend std::ostream& operator<<(std::ostream& out, const NoPartsCase& c) { return out << c.name; }
};

class NoPartsTest : public TopologyWalkTest, public ::testing::WithParamInterface<NoPartsCase> {};

TEST_P(NoPartsTest, ReachesNoConnector) {
  Build({{Pin(0), Node(0)}, {Node(0), Pin(3)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3), {{"IPart::EnumPartsIncoming", 1, GetParam().kind, 0}}), 1);
  EXPECT_EQ(recording.entries, GetParam().log);
  EXPECT_EQ(Reached(), 0u);
  EXPECT_FALSE(useSoftwareIoPins);
  EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, NoPartsTest,
                         ::testing::Values(NoPartsCase{"MissingList", FaultKind::NullResult, {kNoParts}},
                                           NoPartsCase{"EmptyList", FaultKind::EmptyList, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TopologyWalkTest, APartWithoutNeighboursIsAFailureOfItsLevel) {
  Build({{Pin(0), Node(0)}, {Node(0), Pin(3)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(0)), E_NOTFOUND);
  EXPECT_TRUE(recording.entries.empty());
}

// ---- Branches ----------------------------------------------------------------------

TEST_F(TopologyWalkTest, ADeadEndThatReturnsOneStopsTheList) {
  // pin3's first branch, node1, has one branch of its own that fails (node2
  // has no neighbours): node1 returns 1, and node0 -> pin0 is never tried.
  Build({{Node(2), Node(1)}, {Node(1), Pin(3)}, {Pin(0), Node(0)}, {Node(0), Pin(3)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 1);
  EXPECT_EQ(Reached(), 0u);
  EXPECT_TRUE(pinIds.empty());
  EXPECT_EQ(winsim::CallCount("IPart::EnumPartsIncoming"), 3u);
  EXPECT_TRUE(recording.entries.empty());
  EXPECT_TRUE(Sent().empty());
}

struct BranchCase {
  const char* name;
  Links links;  // pin3's first branch fails, its second reaches pin0
  std::vector<winsim::Fault> faults;
  friend std::ostream& operator<<(std::ostream& out, const BranchCase& c) { return out << c.name; }
};

class FailingBranchTest : public TopologyWalkTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(FailingBranchTest, LetsTheNextPartBeTried) {
  Links links = GetParam().links;
  links.insert(links.end(), {{Pin(0), Node(0)}, {Node(0), Pin(3)}});
  Build(links);
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3), GetParam().faults), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_EQ(pinIds, (PinIdSet{1}));
}

INSTANTIATE_TEST_SUITE_P(
    Branches, FailingBranchTest,
    ::testing::Values(
        // node2 has no neighbours of its own.
        BranchCase{"NoNeighbours", {{Node(2), Pin(3)}}, {}},
        // An input selector met against the data flow refuses the branch the walk came from.
        BranchCase{"InputSelectorOnARenderPath", {{Pin(5), Node(9)}, {Node(9), Node(1)}, {Node(1), Pin(3)}}, {}},
        // The connector beyond node1 cannot be read.
        BranchCase{"PlatformCallFails",
                   {{Pin(5), Node(1)}, {Node(1), Pin(3)}},
                   {{"IPart::GetTopologyObject", 1, FaultKind::Fail, E_UNEXPECTED}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TopologyWalkTest, EveryBranchFailingReturnsOne) {
  Build({{Node(1), Pin(3)}, {Node(2), Pin(3)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 1);
  EXPECT_EQ(Reached(), 0u);
}

TEST_F(TopologyWalkTest, ASecondWalkSetsTheSelectorAgain) {
  Build({{Pin(1), Node(5)}, {Node(5), Pin(3)}, {Node(5), Pin(4)}});
  ASSERT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  winsim::SetSelectorSelection(*machine, kAdapter, 5, P(4));
  ASSERT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(winsim::SelectorSelection(*machine, kAdapter, 5), P(3));
  EXPECT_EQ(recording.Count(L"Output selector activated"), 2u);
}

// ---- Topologies a driver should never report -----------------------------------------

// node1 and node2 feed each other. A subunit already on the route is a dead
// end like a failed branch: the walk tries the next part of that list.
TEST_F(TopologyWalkTest, ASubunitMetAgainOnTheRouteIsADeadEnd) {
  winsim::SetCyclesAllowed(*machine, true);
  // pin3 <- node1 <- node2 <- {node1, pin0}
  Build({{Node(1), Pin(3)}, {Node(1), Node(2)}, {Node(2), Node(1)}, {Pin(0), Node(2)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 0);
  EXPECT_EQ(Reached(), P(0));
  EXPECT_EQ(winsim::CallCount("IPart::EnumPartsIncoming"), 3u);

  // Without the way out the walk ends with nothing reached.
  endPart.Reset();
  connector.Reset();
  Use(std::make_shared<winsim::Machine>());
  winsim::SetCyclesAllowed(*machine, true);
  Build({{Node(1), Pin(3)}, {Node(1), Node(2)}, {Node(2), Node(1)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3)), 1);
  EXPECT_EQ(Reached(), 0u);
  EXPECT_EQ(winsim::CallCount("IPart::EnumPartsIncoming"), 3u);
}

// A chain of subunits far deeper than any real topology ends the walk at the
// depth bound, as a dead end; one of a few hundred still gets through.
TEST_F(TopologyWalkTest, AChainOfSubunitsEndsAtTheDepthBound) {
  for (const UINT length : {250u, 256u, 257u, 300u}) {
    SCOPED_TRACE(length);
    Use(std::make_shared<winsim::Machine>());
    winsim::AdapterDesc adapter;
    adapter.name = kAdapter;
    adapter.deviceId = kAdapterId;
    adapter.parts = {{Pin(0), Software_IO, L"", winsim::Selector::None},
                     {Pin(3), Software_IO, L"", winsim::Selector::None}};
    adapter.links = {{Pin(0), Node(length)}, {Node(1), Pin(3)}};
    for (UINT node = 1; node <= length; ++node) {
      adapter.parts.push_back({Node(node), {}, L"", winsim::Selector::None});
      if (node > 1) adapter.links.push_back({Node(node), Node(node - 1)});
    }
    winsim::AddAdapter(*machine, adapter);
    const std::int32_t result = Walk(EndpointFlow::Capture, P(0));
    EXPECT_EQ(result, length <= 256 ? 0 : 1);
    EXPECT_EQ(Reached(), length <= 256 ? P(3) : 0u);
    endPart.Reset();
    connector.Reset();
  }
}

// A subunit whose local id cannot be read is walked as if the route had no
// test: the walk gets through it, and a loop through such subunits ends at
// the depth bound, 256 subunits down, with one list asked for at each level.
TEST_F(TopologyWalkTest, ASubunitWithoutAReadableIdIsWalkedAndTheDepthBoundEndsALoop) {
  // pin6 -> node1 -> pin7, on a capture path.
  Build({{Pin(6), Node(1)}, {Node(1), Pin(7)}});
  EXPECT_EQ(Walk(EndpointFlow::Capture, P(6), {{"IPart::GetLocalId", 1, FaultKind::Fail, kDenied}}), 0);
  EXPECT_EQ(winsim::CallCount("IPart::GetLocalId"), 1u);
  EXPECT_EQ(Reached(), P(7));
  EXPECT_TRUE(useSoftwareIoPins);

  endPart.Reset();
  connector.Reset();
  Use(std::make_shared<winsim::Machine>());
  winsim::SetCyclesAllowed(*machine, true);
  // pin3 <- node1 <- node2 <- node1, no way out, no id readable.
  Build({{Node(1), Pin(3)}, {Node(1), Node(2)}, {Node(2), Node(1)}});
  EXPECT_EQ(Walk(EndpointFlow::Render, P(3), {{"IPart::GetLocalId", 0, FaultKind::Fail, kDenied}}), 1);
  EXPECT_EQ(Reached(), 0u);
  EXPECT_EQ(winsim::CallCount("IPart::EnumPartsIncoming"), 257u);
}

// ---- Failures ------------------------------------------------------------------------

struct FailureCase {
  const char* call;
  FaultKind kind;
  std::int32_t result;
  unsigned occurrence = 1;  // 0: every call of that name
  friend std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.call; }
};

class WalkFailureTest : public TopologyWalkTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed call ends the level it happened at with its result; the caller's
// variables keep what they held, and nothing is left alive.
TEST_P(WalkFailureTest, ReturnsTheResultOfTheCallThatFailed) {
  const FailureCase& c = GetParam();
  // pin1 -> node5 (output selector) -> pin3: the selector is in the first
  // list, the connector in the second.
  Build({{Pin(1), Node(5)}, {Node(5), Pin(3)}});
  const ComPtr<IPart> before = Part(P(6));
  endPart = before;
  ASSERT_EQ(endPart.As(connector), S_OK);
  const ComPtr<IConnector> connectorBefore = connector;
  pinIds = {7};

  EXPECT_EQ(Walk(EndpointFlow::Render, P(3), {{c.call, c.occurrence, c.kind, kDenied}}), c.result);
  EXPECT_EQ(endPart, before);
  EXPECT_EQ(connector, connectorBefore);
  EXPECT_EQ(pinIds, (PinIdSet{7}));
  EXPECT_FALSE(recording.Contains(kNoParts.message));
}

// Faults of the second list are failures of a branch, which the first level
// drops: with no other part to try it returns 1.
INSTANTIATE_TEST_SUITE_P(
    Calls, WalkFailureTest,
    ::testing::Values(FailureCase{"IPart::EnumPartsIncoming", FaultKind::Fail, kDenied},
                      FailureCase{"IPartsList::GetCount", FaultKind::Fail, kDenied},
                      FailureCase{"IPartsList::GetPart", FaultKind::Fail, kDenied},
                      FailureCase{"IPartsList::GetPart", FaultKind::NullResult, E_POINTER},
                      FailureCase{"IPart::GetPartType", FaultKind::Fail, kDenied},
                      // The selector's, of the part the walk came from: the
                      // subunit's own id only serves the route's test.
                      FailureCase{"IPart::GetLocalId", FaultKind::Fail, kDenied, 0},
                      FailureCase{"IAudioOutputSelector::SetSelection", FaultKind::Fail, kDenied},
                      FailureCase{"IPart::QueryInterface", FaultKind::Fail, 1},
                      FailureCase{"IPart::GetTopologyObject", FaultKind::Fail, 1},
                      FailureCase{"IPart::GetTopologyObject", FaultKind::NullResult, 1},
                      FailureCase{"IDeviceTopology::GetDeviceId", FaultKind::Fail, 1},
                      FailureCase{"IMMDeviceEnumerator::GetDevice", FaultKind::Fail, 1},
                      FailureCase{"IMMDevice::Activate", FaultKind::Fail, 1}),
    [](const auto& info) {
      std::string name;
      for (const char* c = info.param.call; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
      }
      return name + (info.param.kind == FaultKind::Fail ? "Fails" : "GivesNothing");
    });

TEST_F(TopologyWalkTest, FailuresAtTheConnectorEndTheWalkWithTheirResult) {
  // The connector in the first list: the call's result is the walk's.
  for (const char* call : {"IPart::QueryInterface", "IPart::GetTopologyObject", "IDeviceTopology::GetDeviceId",
                           "IMMDeviceEnumerator::GetDevice", "IMMDevice::Activate"}) {
    SCOPED_TRACE(call);
    Use(std::make_shared<winsim::Machine>());
    Build({{Pin(0), Pin(3)}});
    EXPECT_EQ(Walk(EndpointFlow::Render, P(3), {{call, 1, FaultKind::Fail, kDenied}}), kDenied);
    EXPECT_EQ(Reached(), 0u);
    EXPECT_TRUE(pinIds.empty());
  }
}

TEST_F(TopologyWalkTest, UnreadableConnectorIdOrDescriptorFallBackToTheSoftwarePins) {
  for (const char* call : {"IPart::GetLocalId", "IKsControl::KsProperty"}) {
    SCOPED_TRACE(call);
    Use(std::make_shared<winsim::Machine>());
    useSoftwareIoPins = false;
    Build({{Pin(0), Pin(3)}});
    EXPECT_EQ(Walk(EndpointFlow::Render, P(3), {{call, 1, FaultKind::Fail, kDenied}}), 0);
    EXPECT_EQ(Reached(), P(0));
    EXPECT_TRUE(useSoftwareIoPins);
    EXPECT_TRUE(pinIds.empty());
  }
}

}  // namespace
