// A small machine for the device tests, and the few steps every one of them
// takes to reach its objects through the platform's own entry points.
//
//   codec: pin0 host, pin1 offload, pin2 loopback (Software_IO) -> node0 (audio engine)
//          node0 -> node5 (output selector) -> pin3 "Speaker" | pin4 "Headphones"; node0 -> pin2
//          pin6 "Mic" | pin8 "Line" -> node9 (input selector) -> pin7 (Software_IO)
//          DSP: pin1 (version 1, two modules), pin7 (version 2, no modules)
//   endpoints: speakers (render, active) on pin3, headphones (render, unplugged) on pin4,
//              microphone (capture, active) on pin6, line in (capture, disabled), unconnected
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlatformFixture.h"
#include "platform/ComPtr.h"
#include "platform/ScopedCoMem.h"
#include "platform/ScopedPropVariant.h"
#include "winsim/AudioHardware.h"

namespace device_machine {

using korvane::platform::ComPtr;
using korvane::platform::CoTaskMemText;
using korvane::platform::IidOf;
using winsim::Node;
using winsim::Pin;

// The GUIDs of the speakers and the microphone are spelled again as text in kSpeakersId,
// kMicrophoneId and kSpeakersKey below, so a change here has to be made there too.
inline constexpr GUID kSpeakers{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
inline constexpr GUID kHeadphones{0x2b6d9f13, 0x7c4e, 0x4a8b, {0xb0, 0xd5, 0xe1, 0xf3, 0xa6, 0xc9, 0xd2, 0x84}};
inline constexpr GUID kMicrophone{0x1c2d3e4f, 0x5a6b, 0x4c7d, {0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}};
inline constexpr GUID kLineIn{0x9a3c5e71, 0x2d4f, 0x4b6a, {0x8c, 0x0e, 0xf1, 0xa3, 0xb5, 0xc7, 0xd9, 0xe2}};
inline constexpr GUID kModuleA{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
inline constexpr GUID kModuleB{0x7d2c41a0, 0x5f3e, 0x4b8d, {0x9c, 0x61, 0x0a, 0x4e, 0x8b, 0x2f, 0x6d, 0x13}};

inline const std::wstring kCodec = L"codec";
inline const std::wstring kCodecId = L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001\\etopo";
// Endpoint() sets no id, so this text and the next have to match the id the machine gives an
// endpoint by itself: a prefix that differs between render (0.0.0) and capture (0.0.1), then the
// GUID in braces and upper case.
inline const std::wstring kSpeakersId = L"{0.0.0.00000000}.{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}";
inline const std::wstring kMicrophoneId = L"{0.0.1.00000000}.{1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5}";
inline const std::wstring kSpeakersKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}";

// The high half of a local id tells the kind of part and the low half carries the pin or node
// number, so pin 3 of the codec is 0x00010003 and node 5 is 0x00020005.
inline constexpr UINT kConnectorId = 0x00010000;
inline constexpr UINT kSubunitId = 0x00020000;

// The selector is fixed at None because the builder refuses a pin that has one.
inline winsim::PartDesc ConnectorPart(UINT pin, ConnectorType type, const wchar_t* name = L"") {
  return {Pin(pin), type, name, winsim::Selector::None};
}
inline winsim::PartDesc SubunitPart(UINT node, winsim::Selector selector = winsim::Selector::None) {
  return {Node(node), Unknown_Connector, L"", selector};
}

// Returns a new description on each call, so a caller can change its copy before adding it, as the
// refusal cases do.
inline winsim::AdapterDesc Codec() {
  winsim::AdapterDesc codec;
  codec.name = kCodec;
  codec.deviceId = kCodecId;
  // Pins and nodes are numbered apart: pin 0 and node 0 are different parts. The refusal cases
  // count on pins 9 and 10 and node 42 being absent here.
  codec.parts = {ConnectorPart(0, Software_IO),
                 ConnectorPart(1, Software_IO),
                 ConnectorPart(2, Software_IO),
                 ConnectorPart(3, Physical_Internal, L"Speaker"),
                 ConnectorPart(4, Physical_External, L"Headphones"),
                 ConnectorPart(6, Physical_Internal, L"Mic"),
                 ConnectorPart(7, Software_IO),
                 ConnectorPart(8, Physical_External, L"Line"),
                 SubunitPart(0),
                 SubunitPart(5, winsim::Selector::Output),
                 SubunitPart(9, winsim::Selector::Input)};
  // Links run in the direction of the data and must not form a loop: adding Pin(3) to Node(0)
  // would close node 0, node 5, pin 3, node 0.
  codec.links = {{Pin(0), Node(0)}, {Pin(1), Node(0)}, {Node(0), Node(5)}, {Node(5), Pin(3)},
                 {Node(5), Pin(4)}, {Node(0), Pin(2)}, {Pin(6), Node(9)},  {Pin(8), Node(9)}, {Node(9), Pin(7)}};
  codec.audioEngine = {winsim::AudioEngineDesc{0, 0, 1, 2}};
  winsim::DspModuleDesc a;
  a.type = 0;
  a.guid = kModuleA;
  a.enabled = 1;
  a.parameters[12] = {0x00, 0x11, 0x22, 0x33};
  winsim::DspModuleDesc b;
  b.type = 2;
  b.guid = kModuleB;
  b.enabled = 0;
  // Each entry gives the pin, its version and its modules; a second entry for the same pin is
  // refused.
  codec.ppPins = {winsim::PpPinDesc{1, 1, {a, b}}, winsim::PpPinDesc{7, 2, {}}};
  return codec;
}

inline winsim::EndpointDesc Endpoint(const GUID& guid, winsim::Flow flow, winsim::EndpointState state,
                                     const wchar_t* name, std::optional<UINT> codecPin) {
  winsim::EndpointDesc endpoint;
  endpoint.guid = guid;
  endpoint.flow = flow;
  endpoint.state = state;
  endpoint.name = name;
  if (codecPin) endpoint.connectedTo = std::make_pair(kCodec, *codecPin);
  // FX values are left alone, so the registry key of an endpoint made here starts without
  // FxProperties.
  endpoint.properties = winsim::RegistryValues{};
  return endpoint;
}

// The codec goes in first because three of the endpoints name it, and an endpoint on an adapter
// the machine does not have is refused. Line in is left unconnected, so the codec's pin 8 stays
// free.
inline void Build(winsim::Machine& machine) {
  using winsim::EndpointState;
  using winsim::Flow;
  winsim::AddAdapter(machine, Codec());
  winsim::AddEndpoint(machine, Endpoint(kSpeakers, Flow::Render, EndpointState::Active, L"Speakers", 3));
  winsim::AddEndpoint(machine, Endpoint(kHeadphones, Flow::Render, EndpointState::Unplugged, L"Headphones", 4));
  winsim::AddEndpoint(machine, Endpoint(kMicrophone, Flow::Capture, EndpointState::Active, L"Microphone", 6));
  winsim::AddEndpoint(machine, Endpoint(kLineIn, Flow::Capture, EndpointState::Disabled, L"Line In", std::nullopt));
}

// Each test's own COM apartment on a fresh machine built as above.
class DeviceTest : public MtaTest {
 protected:
  void SetUp() override {
    MtaTest::SetUp();
    Build(*machine);
  }
};

// EXPECT is used in these helpers because ASSERT cannot be used in a function that returns a
// value; a failure is recorded and the caller gets the pointer as the failed call left it.
inline ComPtr<IMMDeviceEnumerator> Enumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  EXPECT_EQ(CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                             IidOf<IMMDeviceEnumerator>(), enumerator.PutVoid()),
            S_OK);
  return enumerator;
}
inline ComPtr<IMMDevice> Device(const std::wstring& id) {
  ComPtr<IMMDevice> device;
  EXPECT_EQ(Enumerator()->GetDevice(id.c_str(), device.Put()), S_OK) << "no device";
  return device;
}
inline ComPtr<IDeviceTopology> Topology(const std::wstring& id) {
  ComPtr<IDeviceTopology> topology;
  EXPECT_EQ(Device(id)->Activate(IidOf<IDeviceTopology>(), CLSCTX_ALL, nullptr, topology.PutVoid()), S_OK);
  return topology;
}
inline ComPtr<IKsControl> Filter(const std::wstring& id = kCodecId) {
  ComPtr<IKsControl> control;
  EXPECT_EQ(Device(id)->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, control.PutVoid()), S_OK);
  return control;
}
// A part of a device by its local id.
inline ComPtr<IPart> Part(UINT localId, const std::wstring& id = kCodecId) {
  ComPtr<IPart> part;
  EXPECT_EQ(Topology(id)->GetPartById(localId, part.Put()), S_OK);
  return part;
}
// The part is looked up by its local id, 0x00010003 for pin 3, and then asked for its IConnector
// interface.
inline ComPtr<IConnector> ConnectorOf(UINT pin, const std::wstring& id = kCodecId) {
  ComPtr<IConnector> connector;
  EXPECT_EQ(Part(kConnectorId | pin, id).As(connector), S_OK);
  return connector;
}

// The local ids of a parts list, in its order.
inline std::vector<UINT> LocalIds(const ComPtr<IPartsList>& list) {
  std::vector<UINT> ids;
  // Starts at zero so that a GetCount that fails without writing gives an empty list.
  UINT count = 0;
  EXPECT_EQ(list->GetCount(&count), S_OK);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IPart> part;
    EXPECT_EQ(list->GetPart(i, part.Put()), S_OK);
    UINT id = 0;
    EXPECT_EQ(part->GetLocalId(&id), S_OK);
    ids.push_back(id);
  }
  return ids;
}

inline std::wstring Text(const CoTaskMemText& text) { return korvane::platform::ToWString(text); }

}  // namespace device_machine
