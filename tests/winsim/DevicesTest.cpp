// Building audio hardware into a machine, and what the multimedia device API
// and the policy-configuration class show of it.
#include <gtest/gtest.h>

#include <cwctype>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "DeviceMachine.h"
#include "winsdk/PolicyConfig.h"

namespace {

using namespace device_machine;
using korvane::platform::PropVariantHolder;
using winsim::AdapterDesc;
using winsim::EndpointState;
using winsim::Flow;

// ---- Builder refusals -----------------------------------------------------

struct RefusalCase {
  // Becomes the test's name through INSTANTIATE_TEST_SUITE_P, so it must be unique in the table
  // and made of letters and digits.
  const char* name;
  std::function<void(winsim::Machine&)> before;  // what the machine holds first, if anything
  std::function<void(winsim::Machine&)> add;     // the description that is refused
  const char* message;                           // part of the refusal's text
  // Lets gtest print a failing row by its name rather than as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }
};

// An adapter with nothing but the given pins, unlinked. Its device id is derived from its name, so
// L"dsp" is found later as L"dev-dsp".
AdapterDesc Bare(const wchar_t* name, std::initializer_list<UINT> pins) {
  AdapterDesc adapter;
  adapter.name = name;
  adapter.deviceId = std::wstring(L"dev-") + name;
  for (const UINT pin : pins) adapter.parts.push_back(ConnectorPart(pin, Software_IO));
  return adapter;
}

// A bare adapter with pins 1 and 2 that comes with connections already listed. Each reads {own
// pin, other adapter's name, other adapter's pin}: {2, L"dsp", 1} joins its pin 2 to pin 1 of
// "dsp".
AdapterDesc Joined(const wchar_t* name, std::vector<winsim::ConnectionDesc> connections) {
  AdapterDesc adapter = Bare(name, {1, 2});
  adapter.connections = std::move(connections);
  return adapter;
}

// The codec's description under another name, changed.
std::function<void(winsim::Machine&)> CodecWith(std::function<void(AdapterDesc&)> change) {
  return [change](winsim::Machine& machine) {
    AdapterDesc codec = Codec();
    // The fixture's machine already holds the codec, so a plain copy would be refused for its name
    // or device id before the fault under test was reached.
    codec.name = L"other";
    codec.deviceId = L"other-id";
    // Runs after the renaming, so that a row can put a taken name or device id back, as
    // DuplicateAdapterName and DuplicateDeviceId do.
    change(codec);
    winsim::AddAdapter(machine, codec);
  };
}

// The description is captured by value: the table outlives the temporaries it is written with, and
// the same row is added to more than one machine.
std::function<void(winsim::Machine&)> Adding(AdapterDesc adapter) {
  return [adapter](winsim::Machine& machine) { winsim::AddAdapter(machine, adapter); };
}

// An endpoint on a connector of the named adapter. The pin must be passed to Endpoint() so that
// connectedTo holds a pair whose adapter name can then be replaced.
std::function<void(winsim::Machine&)> AddingEndpoint(const wchar_t* adapter, UINT pin) {
  return [adapter, pin](winsim::Machine& machine) {
    // This GUID gives the registry key {00000001-0002-0003-0000-000000000000}, whose absence
    // RefusalTest checks after each refusal.
    winsim::EndpointDesc endpoint = Endpoint(GUID{1, 2, 3, {}}, Flow::Render, EndpointState::Active, L"x", pin);
    endpoint.connectedTo->first = adapter;
    winsim::AddEndpoint(machine, endpoint);
  };
}

// RefusalTest looks for the message anywhere in the exception's text. The rows whose message is
// exactly "cycle" serve a second time, in the test that allows cycles, which also counts them:
// adding such a row means raising its expected count.
const RefusalCase kRefusals[] = {
    {"LinkToAMissingPart", nullptr, CodecWith([](AdapterDesc& a) { a.links.push_back({Pin(0), Node(42)}); }),
     "names a part that does not exist"},
    {"DuplicatePart", nullptr, CodecWith([](AdapterDesc& a) { a.parts.push_back(SubunitPart(5)); }), "node:5 twice"},
    {"DataFlowCycle", nullptr, CodecWith([](AdapterDesc& a) { a.links.push_back({Pin(3), Node(0)}); }), "cycle"},
    {"PartLinkedToItself", nullptr, CodecWith([](AdapterDesc& a) { a.links.push_back({Node(0), Node(0)}); }),
     "linked to itself"},
    {"SelectorOnAPin", nullptr,
     CodecWith([](AdapterDesc& a) { a.parts.push_back({Pin(9), Software_IO, L"", winsim::Selector::Input}); }),
     "only a node"},
    {"DspPinTwice", nullptr, CodecWith([](AdapterDesc& a) { a.ppPins.push_back({1, 1, {}}); }), "pin 1 twice"},
    {"DuplicateAdapterName", nullptr, CodecWith([](AdapterDesc& a) { a.name = kCodec; }),
     "two adapters named 'codec'"},
    {"DuplicateDeviceId", nullptr, CodecWith([](AdapterDesc& a) { a.deviceId = kSpeakersId; }),
     "device id is taken"},
    {"ConnectionToAMissingAdapter", nullptr, Adding(Joined(L"x", {{1, L"nowhere", 1}})), "no adapter named"},
    {"ConnectionToAMissingPin", nullptr, Adding(Joined(L"x", {{1, kCodec, 10}})), "has no pin 10"},
    {"ConnectorConnectedTwice", nullptr, Adding(Joined(L"x", {{1, kCodec, 3}})), "already connected"},
    {"OwnConnectorListedTwice",
     [](winsim::Machine& m) {
       // Two adapters with a free pin 1 each, so that both of x's connections would be fine alone
       // and x's own pin 1 being listed twice is what remains to refuse.
       winsim::AddAdapter(m, Bare(L"a", {1}));
       winsim::AddAdapter(m, Bare(L"b", {1}));
     },
     Adding(Joined(L"x", {{1, L"a", 1}, {1, L"b", 1}})), "connected twice"},
    {"TwoConnectionsToOneAdapter", [](winsim::Machine& m) { winsim::AddAdapter(m, Bare(L"a", {1, 2})); },
     Adding(Joined(L"x", {{1, L"a", 1}, {2, L"a", 2}})), "cycle"},
    {"ConnectionCycle",
     [](winsim::Machine& m) {
       // b's pin 1 is joined to a's pin 1. The refused x then joins a's pin 2 and b's pin 2, all
       // of them free, which closes the ring a, b, x.
       winsim::AddAdapter(m, Bare(L"a", {1, 2}));
       winsim::AddAdapter(m, Joined(L"b", {{1, L"a", 1}}));
     },
     Adding(Joined(L"x", {{1, L"a", 2}, {2, L"b", 2}})), "cycle"},
    {"EndpointTwice", nullptr,
     [](winsim::Machine& m) {
       // Flow and name differ from the speakers' and no connector is asked for, so the GUID is
       // what clashes.
       winsim::AddEndpoint(m, Endpoint(kSpeakers, Flow::Capture, EndpointState::Active, L"x", std::nullopt));
     },
     "two endpoints"},
    {"EndpointOnATakenConnector", nullptr, AddingEndpoint(L"codec", 6), "already connected"},
    {"EndpointOnAMissingPin", nullptr, AddingEndpoint(L"codec", 10), "has no pin 10"},
    {"EndpointOnAMissingAdapter", nullptr, AddingEndpoint(L"nowhere", 1), "no adapter named 'nowhere'"},
};

// A machine that allows cycles takes these descriptions as given, so that a
// test can show how a program copes with a driver that reports one.
TEST_F(DeviceTest, CyclesAreTakenAsGivenWhenTheMachineAllowsThem) {
  std::size_t cycles = 0;
  for (const RefusalCase& c : kRefusals) {
    // Compares the whole text, so "linked to itself" is not taken for a cycle row.
    if (std::string(c.message) != "cycle") continue;
    SCOPED_TRACE(c.name);
    ++cycles;
    // A new machine for each row, because the rows reuse the names x, a and b and would otherwise
    // clash with each other.
    winsim::Machine other;
    Build(other);
    // Refusing cycles is the default, which RefusalTest relies on for the same rows.
    EXPECT_FALSE(winsim::CyclesAllowed(other));
    winsim::SetCyclesAllowed(other, true);
    if (c.before) c.before(other);
    EXPECT_NO_THROW(c.add(other));
  }
  // DataFlowCycle, TwoConnectionsToOneAdapter and ConnectionCycle. Without the count, a changed
  // message could leave the loop with nothing to check and the test would still pass.
  EXPECT_EQ(cycles, 3u);
}

// Runs each row of kRefusals on the fixture's machine, comparing what can be seen of it before and
// after the refusal.
class RefusalTest : public DeviceTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // What a refusal must leave as it was: the adapters, the endpoints, and
  // which connectors are connected.
  std::set<std::wstring> Snapshot() const {
    // State is flattened to texts such as "adapter codec" and "codec pin 3", so that two snapshots
    // compare with == and a mismatch prints readably.
    std::set<std::wstring> seen;
    for (const AdapterDesc& adapter : winsim::Adapters(*machine)) {
      seen.insert(L"adapter " + adapter.name);
      for (const winsim::PartDesc& part : adapter.parts) {
        // Nodes are skipped: a connection is a matter of connectors, which here are the pins.
        if (part.ref.kind != winsim::PartRef::Kind::Pin) continue;
        BOOL connected = FALSE;
        EXPECT_EQ(ConnectorOf(part.ref.id, adapter.deviceId)->IsConnected(&connected), S_OK);
        if (connected) seen.insert(adapter.name + L" pin " + std::to_wstring(part.ref.id));
      }
    }
    ComPtr<IMMDeviceCollection> all;
    // Endpoints in any state count, since a refused one need not have been active.
    EXPECT_EQ(Enumerator()->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.Put()), S_OK);
    UINT count = 0;
    EXPECT_EQ(all->GetCount(&count), S_OK);
    seen.insert(L"endpoints " + std::to_wstring(count));
    return seen;
  }
};

TEST_P(RefusalTest, RefusesWithItsReasonAndAddsNothing) {
  const RefusalCase& c = GetParam();
  if (c.before) c.before(*machine);
  // Taken after the row's preparation, so that the adapters added there belong to the baseline.
  const std::set<std::wstring> before = Snapshot();
  try {
    c.add(*machine);
    // FAIL returns from the test, so the comparison below runs after a refusal alone. An exception
    // of another type is not caught here, and gtest reports it as a failure.
    FAIL() << "accepted";
  } catch (const std::invalid_argument& refusal) {
    EXPECT_NE(std::string(refusal.what()).find(c.message), std::string::npos) << refusal.what();
  }
  EXPECT_EQ(Snapshot(), before);
  // The snapshot does not look at the registry, so an endpoint's key written before its connector
  // was checked would show here. For rows that add no endpoint with this GUID it holds anyway.
  EXPECT_FALSE(machine->KeyExists(
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{00000001-0002-0003-0000-000000000000}"));
}

INSTANTIATE_TEST_SUITE_P(Descriptions, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, ConnectionsJoinConnectorsOfTwoAdaptersBothWays) {
  // The dsp goes in first: a connection has to name an adapter the machine already has, or it is
  // refused with "no adapter named".
  winsim::AddAdapter(*machine, Bare(L"dsp", {1, 2}));
  // The two pin numbers differ, so that a mix-up of the two ends would show in the local ids
  // below.
  winsim::AddAdapter(*machine, Joined(L"bridge", {{2, L"dsp", 1}}));
  ComPtr<IPart> part;
  // A pin's local id is its number combined with kConnectorId. The walk starts at the dsp, whose
  // own description lists no connection, to show that the bridge's entry took effect on both
  // sides.
  ASSERT_EQ(Topology(L"dev-dsp")->GetPartById(kConnectorId | 1, part.Put()), S_OK);
  ComPtr<IConnector> dspPin;
  ASSERT_EQ(part.As(dspPin), S_OK);
  CoTaskMemText id;
  ASSERT_EQ(dspPin->GetDeviceIdConnectedTo(id.Put()), S_OK);
  EXPECT_EQ(Text(id), L"dev-bridge");
  ComPtr<IConnector> bridgePin;
  ASSERT_EQ(dspPin->GetConnectedTo(bridgePin.Put()), S_OK);
  ComPtr<IPart> bridgePart;
  ASSERT_EQ(bridgePin.As(bridgePart), S_OK);
  UINT localId = 0;
  ASSERT_EQ(bridgePart->GetLocalId(&localId), S_OK);
  EXPECT_EQ(localId, kConnectorId | 2);
  // And back again, from the bridge's end to the dsp.
  ASSERT_EQ(bridgePin->GetDeviceIdConnectedTo(id.Put()), S_OK);
  EXPECT_EQ(Text(id), L"dev-dsp");
}

// ---- Enumerating endpoints ------------------------------------------------

struct EnumCase {
  EDataFlow flow;
  // A combination of DEVICE_STATE_ bits. An endpoint is listed when its state is among them, so 0
  // is a valid mask that lists nothing.
  DWORD stateMask;
  // A set, as the order of the collection is not part of what is tested.
  std::set<std::wstring> names;
};

class EnumTest : public DeviceTest, public ::testing::WithParamInterface<EnumCase> {};

TEST_P(EnumTest, ListsTheEndpointsOfTheFlowInTheStates) {
  ComPtr<IMMDeviceCollection> collection;
  ASSERT_EQ(Enumerator()->EnumAudioEndpoints(GetParam().flow, GetParam().stateMask, collection.Put()), S_OK);
  UINT count = 0;
  ASSERT_EQ(collection->GetCount(&count), S_OK);
  std::set<std::wstring> names;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    ASSERT_EQ(collection->Item(i, device.Put()), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
    PropVariantHolder name;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, name.Put()), S_OK);
    names.insert(korvane::platform::TextOf(name.Get()));
  }
  EXPECT_EQ(names, GetParam().names);
  ComPtr<IMMDevice> past;
  // The index just past the end. For the rows that list nothing this is Item(0).
  EXPECT_EQ(collection->Item(count, past.Put()), E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(
    FlowsAndStates, EnumTest,
    ::testing::Values(EnumCase{eRender, DEVICE_STATE_ACTIVE, {L"Speakers"}},
                      EnumCase{eCapture, DEVICE_STATE_ACTIVE, {L"Microphone"}},
                      EnumCase{eRender, DEVICE_STATE_UNPLUGGED, {L"Headphones"}},
                      EnumCase{eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, {L"Microphone", L"Line In"}},
                      EnumCase{eRender, DEVICE_STATE_NOTPRESENT, {}},
                      EnumCase{eRender, 0, {}},
                      EnumCase{eAll, DEVICE_STATEMASK_ALL, {L"Speakers", L"Headphones", L"Microphone", L"Line In"}}));

TEST_F(DeviceTest, EnumeratingRefusesAFlowOrStateOutOfRange) {
  ComPtr<IMMDeviceCollection> collection;
  // EDataFlow runs from eRender, 0, to eAll, 2, so 3 is the first value out of range.
  EXPECT_EQ(Enumerator()->EnumAudioEndpoints(static_cast<EDataFlow>(3), DEVICE_STATE_ACTIVE, collection.Put()),
            E_INVALIDARG);
  EXPECT_FALSE(collection);
  // DEVICE_STATEMASK_ALL is 0xF, so 0x10 is the lowest bit that is no state.
  EXPECT_EQ(Enumerator()->EnumAudioEndpoints(eRender, 0x10, collection.Put()), E_INVALIDARG);
  EXPECT_FALSE(collection);
}

TEST_F(DeviceTest, AStateChangeShowsInTheNextEnumeration) {
  winsim::SetEndpointState(*machine, kSpeakers, EndpointState::Disabled);
  ComPtr<IMMDeviceCollection> active;
  ASSERT_EQ(Enumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, active.Put()), S_OK);
  // Starts at a value the test does not expect, so that a call which left it untouched would fail
  // the check for 0.
  UINT count = 1;
  ASSERT_EQ(active->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  DWORD state = 0;
  // A disabled endpoint is gone from the active list but can still be had by its id.
  ASSERT_EQ(Device(kSpeakersId)->GetState(&state), S_OK);
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_DISABLED));
  // Naming an endpoint the machine does not have throws rather than passing unnoticed.
  EXPECT_THROW(winsim::SetEndpointState(*machine, GUID{}, EndpointState::Active), std::invalid_argument);
}

// A collection lists the endpoints as they were when it was made; a state
// change or a new endpoint shows in the collections made after it.
TEST_F(DeviceTest, ACollectionKeepsWhatItListedWhenItWasMade) {
  const auto activeRender = [this] {
    ComPtr<IMMDeviceCollection> collection;
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a lambda that returns
    // the collection cannot do.
    EXPECT_EQ(Enumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Put()), S_OK);
    return collection;
  };
  const auto count = [](const ComPtr<IMMDeviceCollection>& collection) {
    UINT listed = 99;
    EXPECT_EQ(collection->GetCount(&listed), S_OK);
    return listed;
  };
  const ComPtr<IMMDeviceCollection> before = activeRender();
  ASSERT_EQ(count(before), 1u);
  // A second collection made while the first is held, with nothing changed in between, must list
  // the same single endpoint.
  ASSERT_EQ(count(activeRender()), 1u);
  winsim::SetEndpointState(*machine, kSpeakers, EndpointState::Disabled);
  const ComPtr<IMMDeviceCollection> disabled = activeRender();
  EXPECT_EQ(count(disabled), 0u);
  EXPECT_EQ(count(before), 1u);
  ComPtr<IMMDevice> device;
  // The old collection not only keeps its count but still hands out the device, though the
  // speakers are disabled by now.
  ASSERT_EQ(before->Item(0, device.Put()), S_OK);
  winsim::SetEndpointState(*machine, kSpeakers, EndpointState::Active);
  EXPECT_EQ(count(activeRender()), 1u);
  winsim::AddEndpoint(*machine,
                      Endpoint(GUID{1, 2, 3, {}}, Flow::Render, EndpointState::Active, L"Odd", std::nullopt));
  // The speakers, active again, and the new "Odd". The collection made while the speakers were
  // disabled stays empty through both changes.
  EXPECT_EQ(count(activeRender()), 2u);
  EXPECT_EQ(count(disabled), 0u);
}

// ---- Devices by id --------------------------------------------------------

TEST_F(DeviceTest, GetDeviceFindsEndpointsAndAdaptersByIdInAnyLetterCase) {
  std::wstring lower = kSpeakersId;
  for (wchar_t& ch : lower) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  for (const std::wstring& id : {kSpeakersId, lower, kCodecId}) {
    ComPtr<IMMDevice> device;
    ASSERT_EQ(Enumerator()->GetDevice(id.c_str(), device.Put()), S_OK) << std::string(id.begin(), id.end());
    CoTaskMemText ownId;
    ASSERT_EQ(device->GetId(ownId.Put()), S_OK);
    // GetId answers with the id as it was given to the machine, not with the spelling that was
    // asked for: the lower-case lookup still yields kSpeakersId.
    EXPECT_EQ(Text(ownId), id == kCodecId ? kCodecId : kSpeakersId);
  }
  ComPtr<IMMDevice> missing;
  EXPECT_EQ(Enumerator()->GetDevice(L"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}", missing.Put()),
            E_NOTFOUND);
  // The value of HRESULT_FROM_WIN32(ERROR_NOT_FOUND): Win32 error 1168 is 0x490. This pins the
  // constant that the expectations compare with.
  EXPECT_EQ(E_NOTFOUND, static_cast<HRESULT>(0x80070490u));
  EXPECT_FALSE(missing);
}

TEST_F(DeviceTest, OnlyAnAdapterHasAControlInterfaceAndOnlyAnEndpointIsAnEndpoint) {
  ComPtr<IKsControl> control;
  EXPECT_EQ(Device(kSpeakersId)->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, control.PutVoid()),
            E_NOINTERFACE);
  EXPECT_EQ(Device(kCodecId)->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, control.PutVoid()), S_OK);

  ComPtr<IMMEndpoint> endpoint;
  EXPECT_EQ(Device(kCodecId).As(endpoint), E_NOINTERFACE);
  ASSERT_EQ(Device(kMicrophoneId).As(endpoint), S_OK);
  // Starts at the wrong flow, so that eCapture can only come from the call.
  EDataFlow flow = eRender;
  ASSERT_EQ(endpoint->GetDataFlow(&flow), S_OK);
  EXPECT_EQ(flow, eCapture);
  DWORD state = 0;
  ASSERT_EQ(Device(kCodecId)->GetState(&state), S_OK);
  // An adapter reports itself active although it has no endpoint state of its own.
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
}

// ---- Property stores ------------------------------------------------------

TEST_F(DeviceTest, PropertyStoreGivesTextsAndEmptyForWhatIsNotThere) {
  ComPtr<IPropertyStore> store;
  ASSERT_EQ(Device(kSpeakersId)->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
  PropVariantHolder value;
  ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.Put()), S_OK);
  // The name is a string value, and so is the GUID below: it comes as braced text, not as
  // VT_CLSID.
  EXPECT_EQ(value->vt, VT_LPWSTR);
  EXPECT_EQ(korvane::platform::TextOf(value.Get()), L"Speakers");
  ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, value.Put()), S_OK);
  EXPECT_EQ(value->vt, VT_LPWSTR);
  EXPECT_EQ(korvane::platform::TextOf(value.Get()), L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
  // A key nobody stored. Reading it succeeds with VT_EMPTY, so a caller has to look at vt and not
  // just at the result code.
  const PROPERTYKEY absent{kModuleA, 3};
  ASSERT_EQ(store->GetValue(absent, value.Put()), S_OK);
  EXPECT_EQ(value->vt, VT_EMPTY);

  // An adapter has a name but no endpoint GUID.
  ASSERT_EQ(Device(kCodecId)->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
  ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, value.Put()), S_OK);
  EXPECT_EQ(value->vt, VT_EMPTY);
  ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.Put()), S_OK);
  EXPECT_EQ(korvane::platform::TextOf(value.Get()), kCodec);
}

TEST_F(DeviceTest, PropertyStoreGuidTextIsTheOneStored) {
  winsim::EndpointDesc odd = Endpoint(GUID{1, 2, 3, {}}, Flow::Render, EndpointState::Active, L"Odd", std::nullopt);
  odd.guidText = L"{00000001-0002-0003-0000-000000000000}";
  // An id of its own, by which the endpoint is opened below.
  odd.id = L"odd";
  winsim::AddEndpoint(*machine, odd);
  ComPtr<IPropertyStore> store;
  ASSERT_EQ(Device(L"odd")->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
  PropVariantHolder value;
  ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_GUID, value.Put()), S_OK);
  EXPECT_EQ(korvane::platform::TextOf(value.Get()), L"{00000001-0002-0003-0000-000000000000}");
}

// ---- The policy-configuration class ---------------------------------------

using korvane::winsdk::CLSID_PolicyConfig;
using korvane::winsdk::IPolicyConfig;

const PROPERTYKEY kFxKey{{0xd04e05a6, 0x594b, 0x4fb6, {0xa8, 0x0d, 0x01, 0xaf, 0x5e, 0xed, 0x7d, 0x1d}}, 7};
// The registry's name for kFxKey: the format GUID braced and in lower case, a comma, then the
// property number in decimal. It must be kept in step with kFxKey.
const std::wstring kFxValueName = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7";

class PolicyConfigTest : public DeviceTest {
 protected:
  // Makes a new object on each call. Tests that write through one and read through another
  // therefore see what was stored, not what an object remembers.
  static ComPtr<IPolicyConfig> Create() {
    ComPtr<IPolicyConfig> config;
    EXPECT_EQ(CoCreateInstance(CLSID_PolicyConfig, nullptr, CLSCTX_ALL, IidOf<IPolicyConfig>(), config.PutVoid()),
              S_OK);
    return config;
  }
};

struct RoundTripCase {
  const char* name;
  // A function rather than a value, since a PROPVARIANT's union is filled in member by member. The
  // lambdas capture nothing, so they convert to this pointer.
  PROPVARIANT (*value)();
  DWORD registryType;
  // The exact bytes expected in the registry, in the little-endian order of Windows.
  std::vector<BYTE> registryData;
  friend std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) { return out << c.name; }
};

// Not const, because PROPVARIANT's pointers are to non-const data. Being static arrays, they must
// never be freed: a PROPVARIANT that points at them must not go to PropVariantClear.
BYTE kBlob[] = {1, 2, 3};
wchar_t kText[] = L"ab";

class RoundTripTest : public PolicyConfigTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, WritesTheRegistryTypeAndReadsTheSameValueBack) {
  const RoundTripCase& c = GetParam();
  PROPVARIANT written = c.value();
  // The BOOL picks the store: TRUE is the endpoint's FxProperties key, FALSE its Properties key.
  ASSERT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &written), S_OK);
  const std::optional<winsim::RegistryValue> stored = machine->GetValue(kSpeakersKey + L"\\FxProperties", kFxValueName);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, c.registryType);
  EXPECT_EQ(stored->data, c.registryData);

  PropVariantHolder read;
  ASSERT_EQ(Create()->GetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, read.Put()), S_OK);
  // An ASSERT, because the switch below reads the union member that this type selects.
  ASSERT_EQ(read->vt, written.vt);
  switch (written.vt) {
    case VT_BLOB:
      // Checked first, so that the three bytes are not read from a shorter blob.
      ASSERT_EQ(read->blob.cbSize, 3u);
      EXPECT_EQ(std::vector<BYTE>(read->blob.pBlobData, read->blob.pBlobData + 3), std::vector<BYTE>(kBlob, kBlob + 3));
      break;
    case VT_UI4:
      EXPECT_EQ(read->ulVal, written.ulVal);
      break;
    default:
      EXPECT_EQ(korvane::platform::TextOf(read.Get()), kText);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, RoundTripTest,
    ::testing::Values(RoundTripCase{"Blob",
                                    [] {
                                      PROPVARIANT v{};
                                      v.vt = VT_BLOB;
                                      v.blob.cbSize = 3;
                                      v.blob.pBlobData = kBlob;
                                      return v;
                                    },
                                    REG_BINARY,
                                    {1, 2, 3}},
                      RoundTripCase{"Dword",
                                    [] {
                                      PROPVARIANT v{};
                                      v.vt = VT_UI4;
                                      // Four different bytes, so that their order shows:
                                      // 0x01020304 is stored as 4, 3, 2, 1.
                                      v.ulVal = 0x01020304u;
                                      return v;
                                    },
                                    REG_DWORD,
                                    {4, 3, 2, 1}},
                      RoundTripCase{"Text",
                                    [] {
                                      PROPVARIANT v{};
                                      v.vt = VT_LPWSTR;
                                      // Stored as UTF-16 with its terminating null: two letters
                                      // and the null make six bytes.
                                      v.pwszVal = kText;
                                      return v;
                                    },
                                    REG_SZ,
                                    {'a', 0, 'b', 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolicyConfigTest, AMissingValueReadsAsEmptyAndAWriteCreatesTheKey) {
  // The speakers were built without FX values: their key has no FxProperties.
  ASSERT_FALSE(machine->KeyExists(kSpeakersKey + L"\\FxProperties"));
  PropVariantHolder read;
  // A missing key is no error either: the read succeeds and gives VT_EMPTY.
  ASSERT_EQ(Create()->GetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, read.Put()), S_OK);
  EXPECT_EQ(read->vt, VT_EMPTY);

  PROPVARIANT value{};
  value.vt = VT_UI4;
  value.ulVal = 1;
  ASSERT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &value), S_OK);
  EXPECT_TRUE(machine->GetValue(kSpeakersKey + L"\\FxProperties", kFxValueName));
  // The other store of the endpoint is its Properties key.
  ASSERT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), FALSE, &kFxKey, &value), S_OK);
  EXPECT_TRUE(machine->GetValue(kSpeakersKey + L"\\Properties", kFxValueName));
}

TEST_F(PolicyConfigTest, AWriteTheDiskDoesNotTakeFailsAndIsUndone) {
  // The value of HRESULT_FROM_WIN32(ERROR_DISK_FULL): Win32 error 112 is 0x70. SetPropertyValue
  // must pass on the listener's own code unchanged.
  const HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
  const std::wstring fx = kSpeakersKey + L"\\FxProperties";
  std::vector<winsim::Change> refused;
  // The machine asks its listener about a change, and a failure code from it makes the write fail
  // and be undone. The changes are kept so that the test can see what was announced.
  const auto refuse = [&refused](const winsim::ChangeNotice& notice) {
    refused = notice.changes;
    return kDiskFull;
  };
  PROPVARIANT value{};
  value.vt = VT_UI4;
  value.ulVal = 1;
  // A new value, in a key the write would have created, leaves neither behind.
  machine->SetChangeListener(refuse);
  EXPECT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &value), kDiskFull);
  EXPECT_FALSE(machine->KeyExists(fx));
  // The notice names the value, in the key the write went to.
  EXPECT_EQ(refused, (std::vector<winsim::Change>{winsim::Change::Value(fx, kFxValueName)}));
  EXPECT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), FALSE, &kFxKey, &value), kDiskFull);
  EXPECT_FALSE(machine->GetValue(kSpeakersKey + L"\\Properties", kFxValueName));
  // A value there before keeps its old content.
  machine->SetChangeListener(nullptr);
  // With no listener the write goes through and stores 1, the content that the refused write of 2
  // must leave in place.
  ASSERT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &value), S_OK);
  machine->SetChangeListener(refuse);
  value.ulVal = 2;
  EXPECT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &value), kDiskFull);
  // Still the DWORD 1 in little-endian bytes, not the 2 of the refused write.
  EXPECT_EQ(machine->GetValue(fx, kFxValueName)->data, (std::vector<BYTE>{1, 0, 0, 0}));
  // The listener refers to a local of this test, while the machine belongs to the fixture and
  // lives on after the body, so it must not keep it.
  machine->SetChangeListener(nullptr);
}

TEST_F(PolicyConfigTest, RefusesWhatItCannotStore) {
  PROPVARIANT value{};
  // A signed integer is not among the types the store writes, which RoundTripTest goes through:
  // blob, unsigned integer and text.
  value.vt = VT_I4;
  EXPECT_EQ(Create()->SetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, &value), E_INVALIDARG);
  value.vt = VT_UI4;
  // Only endpoints have stores.
  EXPECT_EQ(Create()->SetPropertyValue(kCodecId.c_str(), TRUE, &kFxKey, &value), E_NOTFOUND);
  EXPECT_EQ(Create()->SetPropertyValue(L"nowhere", TRUE, &kFxKey, &value), E_NOTFOUND);
  // None of the refused writes created the key. This has to be checked before the next step, which
  // creates it directly.
  EXPECT_FALSE(machine->KeyExists(kSpeakersKey + L"\\FxProperties"));
  // A value of a kind the store never writes does not read as one it does.
  machine->SetValue(kSpeakersKey + L"\\FxProperties", kFxValueName, REG_MULTI_SZ, {0, 0});
  PropVariantHolder read;
  // Any failure code will do. What matters is that the caller is told, and that the holder stays
  // empty.
  EXPECT_LT(Create()->GetPropertyValue(kSpeakersId.c_str(), TRUE, &kFxKey, read.Put()), 0);
  EXPECT_EQ(read->vt, VT_EMPTY);
}

TEST_F(PolicyConfigTest, TheClassCanBeUnregistered) {
  EXPECT_TRUE(winsim::PolicyConfigRegistered(*machine));
  winsim::SetPolicyConfigRegistered(*machine, false);
  EXPECT_FALSE(winsim::PolicyConfigRegistered(*machine));
  ComPtr<IPolicyConfig> config;
  EXPECT_EQ(CoCreateInstance(CLSID_PolicyConfig, nullptr, CLSCTX_ALL, IidOf<IPolicyConfig>(), config.PutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(config);
  winsim::SetPolicyConfigRegistered(*machine, true);
  // Registration can be turned back on, and Create() itself checks that the call succeeds.
  EXPECT_TRUE(Create());
}

// ---- Faults on device methods ---------------------------------------------

struct DeviceFaultCase {
  // Written as "Interface::Method", the name under which the fault is set and the calls are
  // counted.
  const char* call;
  winsim::FaultKind kind;
  // Must call the method named in the row exactly once, since the test checks the count
  // afterwards. Other methods may be called freely to get there.
  std::function<void()> check;  // calls it and checks what the fault gave
  friend std::ostream& operator<<(std::ostream& out, const DeviceFaultCase& c) { return out << c.call; }
};

const DeviceFaultCase kDeviceFaults[] = {
    {"IMMDeviceEnumerator::GetDevice", winsim::FaultKind::Fail,
     [] {
       ComPtr<IMMDevice> device;
       EXPECT_EQ(Enumerator()->GetDevice(kSpeakersId.c_str(), device.Put()), E_FAIL);
       EXPECT_FALSE(device);
     }},
    {"IMMDeviceEnumerator::GetDevice", winsim::FaultKind::NullResult,
     [] {
       ComPtr<IMMDevice> device;
       // Success with a null pointer: a caller that trusts S_OK alone would go on to use it.
       EXPECT_EQ(Enumerator()->GetDevice(kSpeakersId.c_str(), device.Put()), S_OK);
       EXPECT_FALSE(device);
     }},
    {"IMMDeviceEnumerator::EnumAudioEndpoints", winsim::FaultKind::EmptyList,
     [] {
       ComPtr<IMMDeviceCollection> collection;
       ASSERT_EQ(Enumerator()->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, collection.Put()), S_OK);
       // Starts at 1, so that the 0 of the emptied list must have been written by GetCount.
       UINT count = 1;
       ASSERT_EQ(collection->GetCount(&count), S_OK);
       EXPECT_EQ(count, 0u);
     }},
    {"IMMDevice::Activate", winsim::FaultKind::NullResult,
     [] {
       ComPtr<IMMDevice> device;
       // The fault is set on Activate, so this step on the way works as usual.
       ASSERT_EQ(Enumerator()->GetDevice(kCodecId.c_str(), device.Put()), S_OK);
       ComPtr<IKsControl> control;
       EXPECT_EQ(device->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, control.PutVoid()), S_OK);
       EXPECT_FALSE(control);
     }},
    {"IPropertyStore::GetValue", winsim::FaultKind::Fail,
     [] {
       ComPtr<IMMDevice> device;
       ASSERT_EQ(Enumerator()->GetDevice(kSpeakersId.c_str(), device.Put()), S_OK);
       ComPtr<IPropertyStore> store;
       ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
       PropVariantHolder value;
       EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.Put()), E_FAIL);
       EXPECT_EQ(value->vt, VT_EMPTY);
     }},
};

class DeviceFaultTest : public DeviceTest, public ::testing::WithParamInterface<DeviceFaultCase> {};

TEST_P(DeviceFaultTest, TheFirstCallGetsTheFaultAndTheNextOneWorks) {
  const DeviceFaultCase& c = GetParam();
  // The occurrence in the fault and the count below both start from here. Calls made while the
  // fixture was built would otherwise be counted too.
  winsim::ResetCallCounts();
  // The fault applies to the first call from now on. E_FAIL is what the Fail rows get back; the
  // rows of the other kinds see S_OK with a null or empty result.
  winsim::InjectFault({c.call, 1, c.kind, E_FAIL});
  c.check();
  EXPECT_EQ(winsim::CallCount(c.call), 1u);
  // The fault was for that occurrence alone.
  ComPtr<IPropertyStore> store;
  EXPECT_EQ(Device(kSpeakersId)->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
  PropVariantHolder value;
  // In the IPropertyStore::GetValue row this is the second call of the faulted method, and it
  // reads the name as usual.
  EXPECT_EQ(store->GetValue(PKEY_Device_FriendlyName, value.Put()), S_OK);
  EXPECT_EQ(value->vt, VT_LPWSTR);
}

// Without a name function, gtest numbers these tests. The call texts could not serve as names:
// they contain "::", and GetDevice appears twice.
INSTANTIATE_TEST_SUITE_P(Methods, DeviceFaultTest, ::testing::ValuesIn(kDeviceFaults));

}  // namespace
