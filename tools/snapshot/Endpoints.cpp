// The endpoints: each one's id, state, names and data flow, connector 0 of
// its own topology with the adapter connector it is connected to, and the
// policy-configuration object that answers for its FX values.
#include <optional>
#include <utility>

#include "Internal.h"

namespace korvane::snapshot::detail {

namespace {

constexpr HRESULT kNotAGuid = static_cast<HRESULT>(0x800401F3u);  // CO_E_CLASSSTRING

// A state the files have no name for (none seen) is written as active.
std::string StateName(DWORD state) {
  const auto& states = machinefile::kEndpointStates;
  return std::string(machinefile::NameOf(states, static_cast<std::uint32_t>(state))
                         .value_or(*machinefile::NameOf(states, std::uint32_t{DEVICE_STATE_ACTIVE})));
}

}  // namespace

std::optional<GUID> GuidFrom(const std::wstring& text, const std::string& object) {
  GUID guid{};
  const HRESULT hr = CLSIDFromString(text.c_str(), &guid);
  if (hr == kNotAGuid) return std::nullopt;
  Check(hr, "CLSIDFromString", object);
  return guid;
}

Endpoint ReadEndpoint(const ComPtr<IMMDeviceCollection>& devices, UINT index) {
  Endpoint endpoint;
  const std::string at = "endpoint #" + std::to_string(index);
  Require(devices->Item(index, endpoint.device.Put()), endpoint.device, "IMMDeviceCollection::Item", at);
  {
    platform::CoTaskMemText id;
    const HRESULT hr = endpoint.device->GetId(id.Put());
    endpoint.id = TextFrom(hr, id, "IMMDevice::GetId", at);
  }
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  DWORD state = 0;
  Check(endpoint.device->GetState(&state), "IMMDevice::GetState", object);
  ComPtr<IPropertyStore> properties;
  Require(endpoint.device->OpenPropertyStore(STGM_READ, properties.Put()), properties, "IMMDevice::OpenPropertyStore",
          object);
  platform::PropVariantHolder name;
  Check(properties->GetValue(PKEY_Device_FriendlyName, name.Put()), "IPropertyStore::GetValue", object);
  platform::PropVariantHolder guidText;
  Check(properties->GetValue(PKEY_AudioEndpoint_GUID, guidText.Put()), "IPropertyStore::GetValue", object);
  ComPtr<IMMEndpoint> mmEndpoint;
  Require(endpoint.device.As(mmEndpoint), mmEndpoint, "IMMDevice::QueryInterface", object);
  Check(mmEndpoint->GetDataFlow(&endpoint.flow), "IMMEndpoint::GetDataFlow", object);

  // The registry key is named by the GUID that ends the id; the GUID
  // property says the same on every machine seen, and stands in for it.
  const std::size_t dot = endpoint.id.rfind(L'.');
  std::optional<GUID> guid = GuidFrom(dot == std::wstring::npos ? endpoint.id : endpoint.id.substr(dot + 1), object);
  if (!guid && platform::HoldsText(guidText.Get())) guid = GuidFrom(platform::TextOf(guidText.Get()), object);
  if (!guid) throw SnapshotError("cannot read the machine: " + object + " has no GUID in its id or GUID property");
  endpoint.guid = *guid;

  const std::uint32_t flow = endpoint.flow == eCapture ? machinefile::kFlowCapture : machinefile::kFlowRender;
  endpoint.document = Json{{field::kGuid, GuidText(endpoint.guid)},
                           {field::kFlow, machinefile::Name(machinefile::kFlows, flow)},
                           {field::kState, StateName(state)},
                           {field::kName, Utf8(platform::TextOf(name.Get()))},
                           {field::kId, Utf8(endpoint.id)}};
  if (platform::HoldsText(guidText.Get())) {
    endpoint.document[field::kGuidText] = Utf8(platform::TextOf(guidText.Get()));
  }
  return endpoint;
}

void ReadConnector(Endpoint& endpoint, AdapterGraph& graph, std::vector<Json>& failures) {
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  ComPtr<IDeviceTopology> topology;
  const HRESULT hr = RequireResult(
      endpoint.device->Activate(IidOf<IDeviceTopology>(), CLSCTX_ALL, nullptr, topology.PutVoid()), topology);
  if (FAILED(hr)) {
    failures.push_back(RecordedFailure(machinefile::RecordedCall::Activate,
                                       machinefile::RecordedInterface::DeviceTopology, field::kEndpoint,
                                       GuidText(endpoint.guid), hr));
    return;
  }
  ComPtr<IConnector> connector;
  const HRESULT got = RequireResult(topology->GetConnector(0, connector.Put()), connector);
  if (FAILED(got)) {
    failures.push_back(RecordedFailure(machinefile::RecordedCall::GetConnector, std::nullopt, field::kEndpoint,
                                       GuidText(endpoint.guid), got));
    return;
  }
  ConnectorType type = Unknown_Connector;
  Check(connector->GetType(&type), "IConnector::GetType", object);
  Json document{{field::kType, ConnectorTypeName(type)}};
  if (const std::optional<Peer> peer = PeerOf(connector, object)) {
    const std::string adapter = graph.AdapterOf(peer->topology);
    graph.NameConnector(adapter, peer->pin, peer->name);
    document[field::kTo] = Json{{field::kAdapter, adapter}, {field::kPin, peer->pin}};
  }
  endpoint.document[field::kConnector] = std::move(document);
}

bool PolicyConfig::Registered() {
  Create();
  return static_cast<bool>(object_);
}

std::optional<Json> PolicyConfig::Answer(const Endpoint& endpoint, const std::wstring& name, const std::string& object) {
  const std::size_t comma = name.rfind(L',');
  if (comma == std::wstring::npos || comma + 1 == name.size() || name.size() - comma > 11) return std::nullopt;
  std::uint64_t pid = 0;
  for (std::size_t i = comma + 1; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(name[i] - L'0');
  }
  if (pid > 0xFFFFFFFFu) return std::nullopt;
  const std::optional<GUID> set = GuidFrom(name.substr(0, comma), object);
  if (!set) return std::nullopt;
  Create();
  if (!object_) return std::nullopt;
  PROPERTYKEY key{*set, static_cast<DWORD>(pid)};
  platform::PropVariantHolder value;
  const HRESULT hr = object_->GetPropertyValue(endpoint.id.c_str(), TRUE, &key, value.Put());
  using machinefile::FxAnswerKind;
  const auto answer = [](FxAnswerKind kind, Json data) {
    return Json{{machinefile::Name(machinefile::kFxAnswerKinds, kind), std::move(data)}};
  };
  if (FAILED(hr)) return answer(FxAnswerKind::Failed, ResultText(hr));
  switch (value->vt) {
    case VT_EMPTY:
      return answer(FxAnswerKind::Empty, true);
    case VT_UI4:
      return answer(FxAnswerKind::Ui4, value->ulVal);
    case VT_LPWSTR:
      if (value->pwszVal == nullptr) break;
      return answer(FxAnswerKind::Text, Utf8(value->pwszVal));
    case VT_BLOB:
      if (value->blob.cbSize > 0 && value->blob.pBlobData == nullptr) break;
      return answer(FxAnswerKind::Blob, machinefile::HexText(value->blob.pBlobData, value->blob.cbSize));
    default:
      break;
  }
  notes_.push_back(object + " value " + Quoted(Utf8(name)) + ": the policy-configuration object answers type " +
                        std::to_string(value->vt) + ", which a machine file does not hold; the replay answers it "
                        "from the registry value");
  return std::nullopt;
}

// Any failure leaves the library without the object, as a class that is not
// registered does, and so does the replay; another code is noted. The class
// is an in-process server: asking only for that, COM looks no further than
// the registry's server entry, where a wider context makes Wine start its RPC
// service for a class it lacks and wait seconds for it. The library asks as
// it always has.
void PolicyConfig::Create() {
  if (created_) return;
  created_ = true;
  const HRESULT hr = RequireResult(CoCreateInstance(winsdk::CLSID_PolicyConfig, nullptr, CLSCTX_INPROC_SERVER,
                                                    winsdk::IID_IPolicyConfig, object_.PutVoid()),
                                   object_);
  if (SUCCEEDED(hr) || hr == REGDB_E_CLASSNOTREG) return;
  object_.Reset();
  notes_.push_back("the policy-configuration object could not be made (CoCreateInstance answered " +
                        ResultText(hr) + "); the file says the class is not registered, which the library "
                        "takes the same way");
}

}  // namespace korvane::snapshot::detail
