// The demo laptop: one audio codec with a DSP that serves both directions.
//
//   render:  pin0 host, pin1 offload, pin2 loopback (Software_IO) -> node0 (audio engine)
//            node0 -> node5 (output selector) -> pin3 "Speaker" | pin4 "Headphones"; node0 -> pin2
//   capture: pin6 "Microphone Array" | pin8 "Line In" -> node9 (input selector) -> node10 -> pin7 (Software_IO)
//
// The microphones come first in the endpoint list, so the capture pin 7 that
// their walk gathers is tried again for the speakers, whose walk adds the
// offload pin 1: the speakers carry modules from two pins.
#include "winsim/DemoMachines.h"

#include "Internal.h"

namespace winsim {

namespace {

GUID Guid(const wchar_t* text) {
  GUID guid{};
  detail::ParseGuid(text, guid);
  return guid;
}

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> bytes;
  for (const int v : values) bytes.push_back(static_cast<BYTE>(v));
  return bytes;
}

RegistryValue Text(const std::wstring& text) { return RegistryValue{REG_SZ, StringData(text)}; }

constexpr const wchar_t* kCodecId =
    L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo";
constexpr const wchar_t* kDevicePath = L"{233164c8-1b2c-4c7d-bc68-b671687a2567},1";
constexpr const wchar_t* kWrappedList = L"{bac22de4-cf4d-4c1e-8ad6-2ba11e3b7c47},5";

std::wstring Slot(int id) { return L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}," + std::to_wstring(id); }

std::wstring DevicePath(const std::wstring& name) {
  return L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\" +
         name;
}

AdapterDesc Codec() {
  AdapterDesc codec;
  codec.name = L"hda";
  codec.deviceId = kCodecId;
  codec.parts = {
      {Pin(0), Software_IO, L"", Selector::None},
      {Pin(1), Software_IO, L"", Selector::None},
      {Pin(2), Software_IO, L"", Selector::None},
      {Pin(3), Physical_Internal, L"Speaker", Selector::None},
      {Pin(4), Physical_External, L"Headphones", Selector::None},
      {Pin(6), Physical_Internal, L"Microphone Array", Selector::None},
      {Pin(7), Software_IO, L"", Selector::None},
      {Pin(8), Physical_External, L"Line In", Selector::None},
      {Node(0), Unknown_Connector, L"", Selector::None},
      {Node(5), Unknown_Connector, L"", Selector::Output},
      {Node(9), Unknown_Connector, L"", Selector::Input},
      {Node(10), Unknown_Connector, L"", Selector::None},
  };
  codec.links = {
      {Pin(0), Node(0)},  {Pin(1), Node(0)},  {Node(0), Node(5)}, {Node(5), Pin(3)},  {Node(5), Pin(4)},
      {Node(0), Pin(2)},  {Pin(6), Node(9)},  {Pin(8), Node(9)},  {Node(9), Node(10)}, {Node(10), Pin(7)},
  };
  codec.audioEngine = {{0, 0, 1, 2}};

  PpPinDesc offload;
  offload.pin = 1;
  offload.version = 1;
  offload.modules = {
      {0, Guid(L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}"), 1,
       {{12, Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff})}}},
      {1, Guid(L"{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}"), 0, {{3, Bytes({0x10, 0x27, 0x00, 0x00})}}},
      {2, Guid(L"{c3b1f2e4-8a6d-4e0f-b5c7-29d84a1e6f02}"), 1, {}},
  };
  PpPinDesc capture;
  capture.pin = 7;
  capture.version = 1;
  capture.modules = {
      {0, Guid(L"{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}"), 1, {{1, Bytes({1, 0, 0, 0, 2, 0, 0, 0})}}},
      {2, Guid(L"{0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f}"), 1, {}},
  };
  codec.ppPins = {offload, capture};
  return codec;
}

// An endpoint on one of the codec's pins, named in its device path by `pathName`.
EndpointDesc OnCodec(const wchar_t* guid, Flow flow, EndpointState state, const wchar_t* name,
                     ConnectorType connectorType, UINT pin, const wchar_t* pathName, RegistryValues fx) {
  EndpointDesc endpoint;
  endpoint.guid = Guid(guid);
  endpoint.flow = flow;
  endpoint.state = state;
  endpoint.name = name;
  endpoint.connectorType = connectorType;
  endpoint.connectedTo = std::make_pair(std::wstring(L"hda"), pin);
  endpoint.properties = RegistryValues{{kDevicePath, Text(DevicePath(pathName))}};
  endpoint.fxProperties = std::move(fx);
  return endpoint;
}

}  // namespace

std::shared_ptr<Machine> BuildDemoLaptop() {
  auto machine = std::make_shared<Machine>();
  AddAdapter(*machine, Codec());
  AddEndpoint(*machine, OnCodec(L"{4c7e2a19-8b3d-4f6a-9e1c-2d5b8a7f3e60}", Flow::Capture, EndpointState::Active,
                                L"Microphone Array", Physical_Internal, 6, L"emicarray",
                                {{Slot(5), Text(L"{b2c5e8f1-4a7d-4c0e-9b3a-6d1f8e2a5c47}")}}));
  AddEndpoint(*machine,
              OnCodec(L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", Flow::Render, EndpointState::Active, L"Speakers",
                      Physical_External, 3, L"espeakers",
                      {
                          {Slot(1), Text(L"{a1b2c3d4-0000-4000-8000-000000000001}")},
                          {Slot(6), Text(L"{a1b2c3d4-0000-4000-8000-000000000002}")},
                          {Slot(7), Text(L"{a1b2c3d4-0000-4000-8000-000000000003}")},
                          {kWrappedList, Text(L"{e6f7a8b9-1c2d-4e3f-8a9b-0c1d2e3f4a5b},5;"
                                              L"{a1b2c3d4-0000-4000-8000-000000000003},7")},
                          // The status of the speakers' endpoint effect: on.
                          {L"{a1b2c3d4-0000-4000-8000-000000000003},7", RegistryValue{REG_DWORD, Bytes({1, 0, 0, 0})}},
                      }));
  // Neither of these two may show: the headphones are unplugged, the line-in disabled.
  AddEndpoint(*machine, OnCodec(L"{2b6d9f13-7c4e-4a8b-b0d5-e1f3a6c9d284}", Flow::Render, EndpointState::Unplugged,
                                L"Headphones", Physical_External, 4, L"eheadphones",
                                {{Slot(5), Text(L"{d9e8f7a6-b5c4-4d3e-a2f1-0e9d8c7b6a59}")}}));
  AddEndpoint(*machine, OnCodec(L"{9a3c5e71-2d4f-4b6a-8c0e-f1a3b5c7d9e2}", Flow::Capture, EndpointState::Disabled,
                                L"Line In", Physical_External, 8, L"elinein",
                                {{Slot(6), Text(L"{f0e1d2c3-b4a5-4968-8776-655443322110}")}}));
  return machine;
}

}  // namespace winsim
