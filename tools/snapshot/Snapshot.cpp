// The snapshot's driver: the Windows version, every endpoint in every state
// with its registry keys and what the policy-configuration object answers for
// its FX values, and the adapters the endpoints are connected to, each read by
// its own part (Version, Endpoints, Registry, Topology and Dsp).
#include "Snapshot.h"

#include <cstdio>
#include <utility>

#include "Internal.h"

namespace korvane::snapshot {

namespace detail {

std::string ResultText(HRESULT hr) { return machinefile::ResultText(static_cast<std::uint32_t>(hr)); }

// Gives the registry form in lower case, braces included: 38 characters and the terminator, which
// fit the 40 of the buffer. ReadEndpointKeys raises the letters to upper case for its path.
std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string Utf8(const std::wstring& text) { return unicode::ToUtf8(text); }

void Fail(const std::string& call, const std::string& object, HRESULT hr) {
  throw SnapshotError("cannot read the machine: " + call + " failed on " + object + " with " + ResultText(hr));
}

Json RecordedFailure(machinefile::RecordedCall call, std::optional<machinefile::RecordedInterface> interfaceKind,
                     const char* objectKind, const std::string& object, HRESULT hr) {
  Json entry{{field::kCall, machinefile::Name(machinefile::kRecordedCalls, call)}};
  if (interfaceKind) entry[field::kInterface] = machinefile::Name(machinefile::kRecordedInterfaces, *interfaceKind);
  entry[objectKind] = object;
  entry[field::kResult] = ResultText(hr);
  return entry;
}

}  // namespace detail

namespace {

using namespace detail;

// The multithreaded apartment, entered for the snapshot and left after it.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    // S_FALSE, the answer on a thread already in this apartment, is a success and needs its own
    // CoUninitialize. After a failure the constructor throws, so the destructor does not run and
    // there is no unmatched CoUninitialize.
    if (FAILED(hr_)) Fail("CoInitializeEx", "this thread", hr_);
  }
  ~Apartment() { CoUninitialize(); }
  // A copy would call CoUninitialize a second time for one CoInitializeEx.
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

Json ReadMachine(const Options& options, std::vector<std::string>& notes) {
  // The version is the one the test answers in this process, and the
  // manifest this process has: the replay answers the test the same way.
  Json doc{{field::kWindows, WindowsVersion()},
           {field::kHost, Json{{field::kManifest, ManifestDeclaresWindows81()}}},
           {field::kClasses, Json{{field::kPolicyConfig, true}}}};
  ComPtr<IMMDeviceEnumerator> enumerator;
  Require(CoCreateInstance(IidOf<MMDeviceEnumerator>(), nullptr, CLSCTX_ALL, IidOf<IMMDeviceEnumerator>(),
                           enumerator.PutVoid()),
          enumerator, "CoCreateInstance", "the multimedia device enumerator");
  ComPtr<IMMDeviceCollection> devices;
  Require(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, devices.Put()), devices,
          "IMMDeviceEnumerator::EnumAudioEndpoints", "the multimedia device enumerator");
  UINT count = 0;
  Check(devices->GetCount(&count), "IMMDeviceCollection::GetCount", "the endpoints");
  std::vector<Endpoint> endpoints;
  std::vector<std::wstring> ids;
  for (UINT i = 0; i < count; ++i) {
    endpoints.push_back(ReadEndpoint(devices, i));
    ids.push_back(endpoints.back().id);
  }

  AdapterGraph graph(enumerator, ids, options);
  PolicyConfig policyConfig;
  std::vector<Json> failures;
  Json registry = Json::array();
  for (Endpoint& endpoint : endpoints) {
    ReadConnector(endpoint, graph, failures);
    ReadEndpointKeys(endpoint, policyConfig, registry, notes);
  }
  ReadStrayKeys(endpoints, registry);
  doc[field::kClasses][field::kPolicyConfig] = policyConfig.Registered();
  doc[field::kAdapters] = graph.Adapters();
  Json list = Json::array();
  for (Endpoint& endpoint : endpoints) list.push_back(std::move(endpoint.document));
  doc[field::kEndpoints] = std::move(list);
  if (!registry.empty()) doc[field::kRegistry] = std::move(registry);
  failures.insert(failures.end(), graph.Failures().begin(), graph.Failures().end());
  if (!failures.empty()) doc[field::kFailures] = std::move(failures);
  notes.insert(notes.end(), policyConfig.Notes().begin(), policyConfig.Notes().end());
  return doc;
}

}  // namespace

Snapshot TakeSnapshot(const Options& options) {
  // Declared before the work starts and so left last: the interface pointers are locals of
  // ReadMachine and are released when it returns or throws, while the apartment still exists.
  const Apartment apartment;
  Snapshot snapshot;
  snapshot.document = ReadMachine(options, snapshot.notes);
  return snapshot;
}

std::string MachineFileText(const Json& document) { return machinefile::DocumentText(document); }

}  // namespace korvane::snapshot
