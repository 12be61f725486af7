/*
 * Builds simulated machines and derives the names and GUIDs that address what is in them. Every
 * GUID is computed from an endpoint number and an index or slot, so a benchmark can work out a
 * module's GUID without looking it up in the machine. BuildMachine takes its GUIDs, adapter names
 * and adapter ids from the same helpers that callers use, so a change to a helper reaches both
 * sides at once.
 */
#include "BenchMachines.h"

#include <cwchar>
#include <cwctype>

namespace bench {

namespace {

// The callers' prefixes in data1 keep the kinds apart: e for endpoints, f for firmware modules, a
// for APOs. FwModuleGuid(2, 5) gives f0000005-0002-4000-8000-102030405060.
GUID Make(std::uint32_t data1, unsigned short data2, unsigned short data3) {
  return GUID{data1, data2, data3, {0x80, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
}

GUID EndpointGuid(unsigned endpoint) { return Make(0xe0000000u + endpoint, 0x1000, 0x4000); }

std::wstring Slot(unsigned slot) { return L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}," + std::to_wstring(slot); }

winsim::RegistryValue Text(const std::wstring& text) {
  return winsim::RegistryValue{REG_SZ, winsim::StringData(text)};
}

}  // namespace

GUID FwModuleGuid(unsigned endpoint, unsigned index) {
  return Make(0xf0000000u + index, static_cast<unsigned short>(endpoint), 0x4000);
}

GUID ApoGuid(unsigned endpoint, unsigned slot) {
  return Make(0xa0000000u + slot, static_cast<unsigned short>(endpoint), 0x4000);
}

std::wstring GuidText(const GUID& g) {
  // Two braces, 32 digits and four hyphens make 38 characters, so 40 leaves room for the
  // terminator.
  wchar_t text[40];
  std::swprintf(text, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::wstring FwPath(unsigned endpoint, unsigned index) {
  return L"dev_bench/e" + std::to_wstring(endpoint) + L"/Subpaths/Subpaths/Modules/" +
         GuidText(FwModuleGuid(endpoint, index)) + L"/X";
}

std::wstring ApoPath(unsigned endpoint) {
  // Slot 6 is fixed here, so the APO exists only on a machine whose apoSlots contain 6.
  return L"dev_bench/e" + std::to_wstring(endpoint) + L"/Subpaths/Modules/" + GuidText(ApoGuid(endpoint, 6)) +
         L"/X";
}

std::wstring AdapterName(unsigned endpoint) { return L"dsp" + std::to_wstring(endpoint); }

std::wstring AdapterId(unsigned endpoint) {
  return L"{2}.\\\\?\\hdaudio#dev_bench#" + std::to_wstring(endpoint) + L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo";
}

std::wstring EndpointId(unsigned endpoint) {
  std::wstring guid = GuidText(EndpointGuid(endpoint));
  for (wchar_t& c : guid) c = static_cast<wchar_t>(std::towupper(c));
  return L"{0.0.0.00000000}." + guid;
}

std::shared_ptr<winsim::Machine> BuildMachine(const Shape& shape) {
  using winsim::Node;
  using winsim::Pin;
  auto machine = std::make_shared<winsim::Machine>();
  for (unsigned e = 0; e < shape.endpoints; ++e) {
    winsim::AdapterDesc adapter;
    adapter.name = AdapterName(e);
    adapter.deviceId = AdapterId(e);
    adapter.parts = {{Pin(0), Software_IO, L"", winsim::Selector::None},
                     {Pin(1), Software_IO, L"", winsim::Selector::None},
                     {Pin(3), Physical_Internal, L"Speaker", winsim::Selector::None},
                     {Node(0), Unknown_Connector, L"", winsim::Selector::None}};
    adapter.links = {{Pin(0), Node(0)}, {Pin(1), Node(0)}, {Node(0), Pin(3)}};
    adapter.audioEngine = {{0, 0, 1, 2}};
    winsim::PpPinDesc pin;
    // The modules hang on pin 1, the pin that the raw requests must name as well.
    pin.pin = 1;
    for (unsigned m = 0; m < shape.fwModulesPerEndpoint; ++m) {
      winsim::DspModuleDesc module;
      module.type = 0;  // SFX
      module.guid = FwModuleGuid(e, m);
      // Parameter 1 is the only one a module has, and it starts with 16 bytes.
      module.parameters[1] = std::vector<BYTE>(16, 0x5a);
      pin.modules.push_back(module);
    }
    adapter.ppPins = {pin};
    winsim::AddAdapter(*machine, adapter);

    winsim::EndpointDesc endpoint;
    endpoint.guid = EndpointGuid(e);
    endpoint.name = L"Speakers " + std::to_wstring(e);
    // Name and pin must match the adapter above: pin 3 is its speaker pin.
    endpoint.connectedTo = std::make_pair(AdapterName(e), UINT{3});
    endpoint.properties = winsim::RegistryValues{
        {L"{233164c8-1b2c-4c7d-bc68-b671687a2567},1",
         Text(L"{2}.\\\\?\\hdaudio#dev_bench#" + std::to_wstring(e) + L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\e" +
              std::to_wstring(e))}};
    winsim::RegistryValues fx;
    for (const unsigned slot : shape.apoSlots) fx.emplace_back(Slot(slot), Text(GuidText(ApoGuid(e, slot))));
    endpoint.fxProperties = fx;
    winsim::AddEndpoint(*machine, endpoint);
  }
  return machine;
}

}  // namespace bench
