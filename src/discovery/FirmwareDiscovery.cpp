#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "addressing/Messages.h"
#include "control/DspProtocol.h"
#include "discovery/AudioModulesUtils.h"
#include "platform/CoreAudio.h"
#include "platform/ScopedCoMem.h"
#include "platform/ScopedPropVariant.h"

namespace korvane::AudioModulesUtils {

using addressing::Compose;
using addressing::ThrowWithCode;
using platform::ComPtr;
using platform::IidOf;
using platform::RequireResult;

namespace {

// The code reported when the endpoint's GUID property holds no text to
// convert: the value is of the wrong type.
constexpr HRESULT kGuidPropertyNotText = static_cast<HRESULT>(0x80020005u);

// What one discovery run keeps across its endpoints.
struct DiscoveryRun {
  KorvaneLogger& logger;
  ComPtr<IMMDeviceEnumerator> enumerator;
  PinIdSet pinIds;           // grows over the run; every id is tried for every later endpoint
  ComPtr<IPart> endPart;     // the last connector part a walk reached
  ModuleCatalogue modules;
};

struct Endpoint {
  GUID guid{};
  EndpointFlow flow = EndpointFlow::NotSet;
  ComPtr<IDeviceTopology> topology;
};

// The steps whose failure ends the whole run.
Endpoint OpenEndpoint(DiscoveryRun& run, const ComPtr<IMMDeviceCollection>& devices, UINT index) {
  ComPtr<IMMDevice> device;
  HRESULT hr = RequireResult(devices->Item(index, device.Put()), device);
  if (FAILED(hr)) ThrowWithCode("Failed to get device from collection! Result: 0x", hr);
  {
    platform::CoTaskMemText id;
    hr = device->GetId(id.Put());
    if (FAILED(hr)) ThrowWithCode("Failed to get device id! Result: 0x", hr);
    run.logger.Log(0, Compose("Current device id: ", platform::ToWString(id)));
  }
  ComPtr<IPropertyStore> properties;
  hr = RequireResult(device->OpenPropertyStore(STGM_READ, properties.Put()), properties);
  if (FAILED(hr)) ThrowWithCode("Failed to open device property store! Result: 0x", hr);

  Endpoint endpoint;
  {
    platform::PropVariantHolder value;
    hr = properties->GetValue(PKEY_AudioEndpoint_GUID, value.Put());
    if (FAILED(hr)) ThrowWithCode("Failed to read device GUID! Result: 0x", hr);
    hr = platform::HoldsText(value.Get()) ? CLSIDFromString(value->pwszVal, &endpoint.guid) : kGuidPropertyNotText;
    if (FAILED(hr)) ThrowWithCode("Failed to convert device GUID! Result: 0x", hr);
  }
  {
    ComPtr<IMMEndpoint> mmEndpoint;
    hr = RequireResult(device.As(mmEndpoint), mmEndpoint);
    if (FAILED(hr)) ThrowWithCode("Endpoint interface query failed! Result: 0x", hr);
    EDataFlow flow = eRender;
    hr = mmEndpoint->GetDataFlow(&flow);
    if (FAILED(hr)) ThrowWithCode("GetDataFlow failed! Result: 0x", hr);
    endpoint.flow = static_cast<EndpointFlow>(flow);
  }
  hr = RequireResult(device->Activate(IidOf<IDeviceTopology>(), CLSCTX_ALL, nullptr, endpoint.topology.PutVoid()),
                     endpoint.topology);
  if (FAILED(hr)) ThrowWithCode("Device activation failed! Result: 0x", hr);
  return endpoint;
}

std::wstring ConnectedText(HRESULT (STDMETHODCALLTYPE IConnector::*query)(LPWSTR*), IConnector* connector) {
  platform::CoTaskMemText text;
  if (FAILED((connector->*query)(text.Put()))) return {};
  return platform::ToWString(text);
}

// Far more connections than any real chain crosses (an endpoint, an adapter
// or two): a chain that does not end by then is taken for a loop.
constexpr std::size_t kMaxConnectorHops = 64;

// Follows the endpoint's connectors and the parts between them to the
// adapter's unconnected software connector. False abandons the endpoint.
// Connectors never lead back to one the chain has entered, but a driver may
// report that they do: entering one again is a dead end, like too many hops.
bool FollowConnectorChain(DiscoveryRun& run, EndpointFlow flow, ComPtr<IConnector>& connector,
                          bool& useSoftwareIoPins) {
  std::vector<std::pair<std::wstring, UINT>> entered;  // device id and local id of each connector entered
  for (std::size_t hops = 0; hops < kMaxConnectorHops; ++hops) {
    run.logger.Log(0, L"*** NEXT CONNECTOR ***");
    BOOL connected = FALSE;
    if (FAILED(connector->IsConnected(&connected))) return false;
    if (!connected) {
      ConnectorType type = Unknown_Connector;
      if (FAILED(connector->GetType(&type))) return false;
      if (type == Software_IO) return true;
    }
    // Read one after the other: the order of a call's arguments is not fixed.
    const std::wstring connectorId = ConnectedText(&IConnector::GetConnectorIdConnectedTo, connector.Get());
    const std::wstring deviceId = ConnectedText(&IConnector::GetDeviceIdConnectedTo, connector.Get());
    run.logger.Log(0, Compose("Current connector details:", '\n', "ConnectorIdConnectedTo: ", connectorId, '\n',
                              "DeviceIdConnectedTo: ", deviceId));
    ComPtr<IConnector> otherSide;
    if (FAILED(RequireResult(connector->GetConnectedTo(otherSide.Put()), otherSide))) return false;
    ComPtr<IPart> otherPart;
    if (FAILED(RequireResult(otherSide.As(otherPart), otherPart))) return false;
    // A connector is known by its device and its local id; without either
    // the hop bound alone ends a loop.
    UINT localId = 0;
    if (!deviceId.empty() && SUCCEEDED(otherPart->GetLocalId(&localId))) {
      std::pair<std::wstring, UINT> key{deviceId, localId};
      if (std::find(entered.begin(), entered.end(), key) != entered.end()) return false;
      entered.push_back(std::move(key));
    }
    if (WalkPartsToConnector(run.logger, flow, otherPart, run.endPart, connector, run.enumerator,
                             useSoftwareIoPins, run.pinIds) != 0) {
      return false;
    }
  }
  return false;
}

// The adapter's software connectors that the data reaches from the walk's end
// become candidates when the offload pin could not serve.
bool CollectSoftwarePins(DiscoveryRun& run, const ComPtr<IDeviceTopology>& adapter, bool useSoftwareIoPins) {
  UINT count = 0;
  if (FAILED(adapter->GetConnectorCount(&count))) return false;
  for (UINT index = 0; index < count; ++index) {
    ComPtr<IConnector> candidate;
    if (FAILED(RequireResult(adapter->GetConnector(index, candidate.Put()), candidate))) continue;
    ConnectorType type = Unknown_Connector;
    if (FAILED(candidate->GetType(&type))) break;
    ComPtr<IPart> part;
    if (FAILED(RequireResult(candidate.As(part), part))) break;
    if (type != Software_IO) continue;
    ComPtr<IPartsList> path;
    UINT localId = 0;
    if (SUCCEEDED(adapter->GetSignalPath(run.endPart.Get(), part.Get(), TRUE, path.Put())) && useSoftwareIoPins &&
        SUCCEEDED(part->GetLocalId(&localId))) {
      run.pinIds.insert(localId & 0xFFFF);
    }
  }
  return true;
}

void AddModulesOfPins(DiscoveryRun& run, const Endpoint& endpoint, const ComPtr<IKsControl>& ksControl) {
  run.logger.Log(0, L"Starting to look for a connector that supports PP API...");
  for (const std::uint32_t pinId : run.pinIds) {
    run.logger.Log(0, Compose("Using pin id: ", pinId, '\n', "Testing PP API: comparing versions..."));
    if (!control::IsPpApiSupported(ksControl.Get(), pinId)) continue;
    run.logger.Log(0, L"Obtaining modules list...");
    const std::optional<control::PpModuleListAnswer> list = control::ReadModuleList(ksControl.Get(), pinId);
    if (!list) continue;
    run.logger.Log(0, Compose("Modules count: ", list->moduleCount, " modules size: ", list->modulesSize));
    for (const control::PpModuleInfo& entry : list->entries) {
      AudioModule module;
      module.moduleGuid = entry.moduleGuid;
      module.location = ModuleLocation::FW;
      module.type = control::FromVornModuleType(entry.typeCode);
      module.level = ModuleLevel::NOT_WRAPPED;
      module.endpoint.endpointGuid = endpoint.guid;
      module.endpoint.flow = endpoint.flow;
      module.ksControl = ksControl;
      module.propertyPinId = pinId;
      ReadDeviceIdAndName(module.endpoint, run.logger);
      run.modules.push_back(std::move(module));
    }
  }
}

void DiscoverEndpoint(DiscoveryRun& run, const ComPtr<IMMDeviceCollection>& devices, UINT index) {
  run.logger.Log(0, L"****** NEXT DEVICE ******");
  const Endpoint endpoint = OpenEndpoint(run, devices, index);
  ComPtr<IConnector> connector;
  const HRESULT hr = RequireResult(endpoint.topology->GetConnector(0, connector.Put()), connector);
  if (FAILED(hr)) ThrowWithCode("GetConnector failed! Result: 0x", hr);

  // From here on a failure abandons this endpoint only, silently.
  bool useSoftwareIoPins = false;
  if (!FollowConnectorChain(run, endpoint.flow, connector, useSoftwareIoPins)) return;
  run.logger.Log(0, L"Found a Software_IO connector for current device");
  ComPtr<IPart> connectorPart;
  if (FAILED(RequireResult(connector.As(connectorPart), connectorPart))) return;
  ComPtr<IDeviceTopology> adapter;
  if (FAILED(RequireResult(platform::GetTopologyObjectOf(connectorPart.Get(), adapter.Put()), adapter))) return;
  if (!CollectSoftwarePins(run, adapter, useSoftwareIoPins)) return;
  ComPtr<IKsControl> ksControl;
  if (FAILED(platform::ActivateKsControlOf(run.enumerator.Get(), adapter.Get(), ksControl))) return;
  AddModulesOfPins(run, endpoint, ksControl);
}

}  // namespace

ModuleCatalogue DiscoverFwModules(KorvaneLogger& logger) {
  logger.Log(0, L"AudioModulesUtils: DiscoverFwModules() starting...");
  DiscoveryRun run{logger, {}, {}, {}, {}};
  HRESULT hr = platform::CreateDeviceEnumerator(run.enumerator);
  if (FAILED(hr)) ThrowWithCode("Failed to initialize COM device interface! Result: 0x", hr);
  ComPtr<IMMDeviceCollection> devices;
  hr = RequireResult(run.enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, devices.Put()), devices);
  if (FAILED(hr)) ThrowWithCode("EnumAudioEndpoints failed! Result: 0x", hr);
  UINT count = 0;
  hr = devices->GetCount(&count);
  if (FAILED(hr)) ThrowWithCode("GetCount() for devices list failed! Result: 0x", hr);
  logger.Log(0, Compose("Devices count: ", count));
  for (UINT index = 0; index < count; ++index) DiscoverEndpoint(run, devices, index);
  logger.Log(0, L"AudioModulesUtils: DiscoverFwModules() completed successfully.");
  return std::move(run.modules);
}

}  // namespace korvane::AudioModulesUtils
