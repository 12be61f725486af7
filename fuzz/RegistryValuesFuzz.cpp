// Registry values as discovery reads them, of any type and size: the device
// path value of an endpoint's Properties key, the four effect slots and the
// wrapped-module list of its FxProperties key. The endpoint is wired to an
// adapter whose DSP serves modules, so firmware discovery reads the device
// path too. Discovery either returns a catalogue or throws a standard
// exception with a narrow message; it never crashes, and leaves nothing open.
//
// Input: byte 0 bit 0 makes the endpoint a capture endpoint; then records of
//   which (1 byte: 0 device path, 1-4 the slots, 5 the wrapped-module list)
//   type  (1 byte: 0-6 a common registry type, any other value taken as is)
//   size  (2 bytes, little-endian) and that many data bytes (fewer at the end).
// A later record for the same value replaces the earlier one.
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "discovery/AudioModulesUtils.h"
#include "facade/KorvaneLogger.h"
#include "winsim/AudioHardware.h"

namespace {

using winsim::Node;
using winsim::Pin;
using winsim::Selector;

const GUID kEndpoint{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
const GUID kModule{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
constexpr UINT kSpeakerPin = 3;
constexpr UINT kMicrophonePin = 6;

const std::array<const wchar_t*, 6> kValueNames{
    L"{233164c8-1b2c-4c7d-bc68-b671687a2567},1", L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1",
    L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6",
    L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", L"{bac22de4-cf4d-4c1e-8ad6-2ba11e3b7c47},5"};
const std::array<DWORD, 7> kTypes{REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_EXPAND_SZ, REG_QWORD, REG_NONE};

winsim::DspModuleDesc Module(std::uint32_t typeCode) {
  winsim::DspModuleDesc module;
  module.type = typeCode;
  module.guid = kModule;
  return module;
}

// render: pins 0-2 software -> node 0 (audio engine, offload pin 1) -> pin 3;
// capture: pin 6 -> node 9 -> pin 7 (software). Both DSP pins serve one module.
winsim::AdapterDesc Codec() {
  winsim::AdapterDesc codec;
  codec.name = L"hda";
  codec.deviceId = L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo";
  codec.parts = {{Pin(0), Software_IO, L"", Selector::None},
                 {Pin(1), Software_IO, L"", Selector::None},
                 {Pin(2), Software_IO, L"", Selector::None},
                 {Pin(kSpeakerPin), Physical_Internal, L"Speaker", Selector::None},
                 {Pin(kMicrophonePin), Physical_Internal, L"Microphone", Selector::None},
                 {Pin(7), Software_IO, L"", Selector::None},
                 {Node(0), Unknown_Connector, L"", Selector::None},
                 {Node(9), Unknown_Connector, L"", Selector::None}};
  codec.links = {{Pin(0), Node(0)},
                 {Pin(1), Node(0)},
                 {Node(0), Pin(kSpeakerPin)},
                 {Node(0), Pin(2)},
                 {Pin(kMicrophonePin), Node(9)},
                 {Node(9), Pin(7)}};
  codec.audioEngine = {winsim::AudioEngineDesc{0, 0, 1, 2}};
  codec.ppPins = {winsim::PpPinDesc{1, 1, {Module(0)}}, winsim::PpPinDesc{7, 1, {Module(2)}}};
  return codec;
}

std::shared_ptr<winsim::Machine> BuildMachine(bool capture,
                                              const std::array<std::optional<winsim::RegistryValue>, 6>& values) {
  auto machine = std::make_shared<winsim::Machine>();
  winsim::AddAdapter(*machine, Codec());
  winsim::EndpointDesc endpoint;
  endpoint.guid = kEndpoint;
  endpoint.flow = capture ? winsim::Flow::Capture : winsim::Flow::Render;
  endpoint.name = L"Speakers";
  endpoint.connectedTo = std::make_pair(std::wstring(L"hda"), capture ? kMicrophonePin : kSpeakerPin);
  endpoint.properties = winsim::RegistryValues{};
  endpoint.fxProperties = winsim::RegistryValues{};
  for (std::size_t which = 0; which < values.size(); ++which) {
    if (!values[which]) continue;
    auto& store = which == 0 ? *endpoint.properties : *endpoint.fxProperties;
    store.emplace_back(kValueNames[which], *values[which]);
  }
  winsim::AddEndpoint(*machine, endpoint);
  return machine;
}

bool IsNarrowMessage(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) > 0x7E || static_cast<unsigned char>(*text) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool capture = (data[0] & 1) != 0;
  std::array<std::optional<winsim::RegistryValue>, 6> values;
  std::size_t at = 1;
  while (at + 4 <= size) {
    const std::size_t which = data[at] % values.size();
    const DWORD type = data[at + 1] < kTypes.size() ? kTypes[data[at + 1]] : data[at + 1];
    std::size_t length = data[at + 2] | (data[at + 3] << 8);
    at += 4;
    length = std::min(length, size - at);
    values[which] = winsim::RegistryValue{type, std::vector<BYTE>(data + at, data + at + length)};
    at += length;
  }

  winsim::Install(BuildMachine(capture, values));
  fuzz::Require(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK, "COM could not be entered");
  {
    fuzz::CountingLogger host;
    KorvaneLogger logger;
    logger.SetInner(&host);
    try {
      const korvane::ModuleCatalogue catalogue = korvane::AudioModulesUtils::DiscoverAudioModules(logger);
      // One firmware module behind the endpoint's DSP pin, at most four slot
      // records, and list entries after them.
      std::size_t firmware = 0;
      for (const korvane::AudioModule& record : catalogue) {
        firmware += record.location == korvane::ModuleLocation::FW ? 1 : 0;
        fuzz::Require(record.location != korvane::ModuleLocation::UNKNOWN, "a record of no location");
      }
      fuzz::Require(firmware == 1, "firmware discovery found another number of modules than the DSP serves");
    } catch (const std::exception& error) {
      fuzz::Require(IsNarrowMessage(error.what()), "discovery failed without a readable message");
    }
  }
  CoUninitialize();
  winsim::Install(std::make_shared<winsim::Machine>());
  fuzz::RequireCleanLedger();
  return 0;
}
