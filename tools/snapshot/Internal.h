// What the snapshot's readers share: the platform (through the library's seam
// and holders), how a failed call is reported or recorded, and the texts of
// the machine file.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "Snapshot.h"
#include "machinefile/Forms.h"
#include "machinefile/Vocabulary.h"
#include "platform/ComPtr.h"
#include "platform/ScopedCoMem.h"
#include "platform/ScopedPropVariant.h"
#include "platform/ScopedRegKey.h"
#include "platform/WinApi.h"
#include "winsdk/PolicyConfig.h"

namespace korvane::snapshot::detail {

namespace field = machinefile::field;

using machinefile::Quoted;
using platform::ComPtr;
using platform::IidOf;
using platform::RequireResult;

// "0x80004002", as the library writes results.
std::string ResultText(HRESULT hr);
// Braced, lower case, as the sample machine files write GUIDs.
std::string GuidText(const GUID& guid);
// Platform text (UTF-16 code units) as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::wstring& text);

// Ends the snapshot: `call` on `object` answered `hr`.
[[noreturn]] void Fail(const std::string& call, const std::string& object, HRESULT hr);
// The same for a call that succeeded and handed out nothing.
template <class T>
void Require(HRESULT hr, const ComPtr<T>& out, const std::string& call, const std::string& object) {
  hr = RequireResult(hr, out);
  if (FAILED(hr)) Fail(call, object, hr);
}
inline void Check(HRESULT hr, const std::string& call, const std::string& object) {
  if (FAILED(hr)) Fail(call, object, hr);
}
// A text handed out by a call: one that succeeded without a text failed.
inline std::wstring TextFrom(HRESULT hr, const platform::CoTaskMemText& text, const std::string& call,
                             const std::string& object) {
  Check(SUCCEEDED(hr) && !text ? E_POINTER : hr, call, object);
  return platform::ToWString(text);
}

// A failed answer the replay gives again: an entry of the machine file's
// "failures" section.
Json RecordedFailure(machinefile::RecordedCall call, std::optional<machinefile::RecordedInterface> interfaceKind,
                     const char* objectKind, const std::string& object, HRESULT hr);

// ---- Version and manifest ---------------------------------------------------

// The version as the version test sees it in this process: each number found
// by asking the test whether it is equal.
Json WindowsVersion();
// Whether this process's manifest declares Windows 8.1 or later, as its
// activation context tells: without that, Windows answers the version test of
// a newer Windows as Windows 8.
bool ManifestDeclaresWindows81();

// ---- Device topologies -----------------------------------------------------

// How machine files name a connector type; a type they have no name for is
// an unknown connector.
std::string ConnectorTypeName(ConnectorType type);

// The connector at the other end of a connected one: its pin, the topology
// that holds it, and its name as this side reports it (what the library logs
// as the connector id connected to; empty where the platform answers none, as
// the library logs it then).
struct Peer {
  std::uint32_t pin = 0;
  ComPtr<IDeviceTopology> topology;
  std::wstring name;
};
std::optional<Peer> PeerOf(const ComPtr<IConnector>& connector, const std::string& object);

// The adapters reached from the endpoints, read as they are found.
class AdapterGraph {
 public:
  AdapterGraph(ComPtr<IMMDeviceEnumerator> enumerator, std::vector<std::wstring> endpointIds, const Options& options);

  // The name the document gives the adapter that holds `topology`, read whole
  // (with every adapter connected to it) the first time it is reached.
  std::string AdapterOf(const ComPtr<IDeviceTopology>& topology);

  // What a connected connector reports as the name of the adapter connector
  // `pin` it is connected to: the adapter's document names that connector so.
  void NameConnector(const std::string& adapter, std::uint32_t pin, const std::wstring& name);

  // The "adapters" section, in the order the adapters were reached.
  Json Adapters() const;
  // Failures recorded on the way (adapter activations).
  const std::vector<Json>& Failures() const { return failures_; }

 private:
  struct Adapter {
    std::wstring deviceId;
    std::string name;
    Json document;
    std::vector<std::uint32_t> pins;
    std::vector<std::uint32_t> nodes;
  };
  std::string Enqueue(const std::wstring& deviceId, const ComPtr<IDeviceTopology>& topology);
  void Read(Adapter& adapter, const ComPtr<IDeviceTopology>& topology);
  void ReadConnectors(Adapter& adapter, const ComPtr<IDeviceTopology>& topology, Json& parts,
                      std::vector<ComPtr<IPart>>& connectorParts);
  void ReadDsp(Adapter& adapter);
  bool IsEndpoint(const std::wstring& deviceId) const;
  Adapter* Find(const std::wstring& deviceId);

  ComPtr<IMMDeviceEnumerator> enumerator_;
  std::vector<std::wstring> endpointIds_;
  const Options& options_;
  std::deque<Adapter> adapters_;
  std::deque<std::pair<std::size_t, ComPtr<IDeviceTopology>>> unread_;
  std::vector<std::pair<std::wstring, std::uint32_t>> joined_;  // connectors already in a connection
  std::vector<Json> failures_;
  std::vector<std::tuple<std::string, std::uint32_t, std::wstring>> reportedNames_;  // adapter, pin, name
};

// ---- The DSP behind an adapter ----------------------------------------------

// The audio-engine descriptors (by node id), the pins that answer the private
// property interface with their modules, and the size-query convention, as
// members of the adapter's document. `options.progress` hears of each module.
void ReadDspAnswers(IKsControl* ksControl, const std::vector<std::uint32_t>& pins,
                    const std::vector<std::uint32_t>& nodes, const Options& options, Json& adapter);

// ---- Endpoints ---------------------------------------------------------------

struct Endpoint {
  ComPtr<IMMDevice> device;
  std::wstring id;
  GUID guid{};
  EDataFlow flow = eRender;
  Json document;
};

// The GUID a text names; nothing for text that is no GUID.
std::optional<GUID> GuidFrom(const std::wstring& text, const std::string& object);
Endpoint ReadEndpoint(const ComPtr<IMMDeviceCollection>& devices, UINT index);
// Connector 0 of the endpoint's own topology and the adapter connector it is
// connected to; the activation's failure is recorded for the replay.
void ReadConnector(Endpoint& endpoint, AdapterGraph& graph, std::vector<Json>& failures);

// The policy-configuration object, made once; nothing where the class is not
// registered.
class PolicyConfig {
 public:
  // False when the machine has no such class.
  bool Registered();
  // What the object answers for the endpoint's FX value `name`; nothing for a
  // name that is no property key.
  std::optional<Json> Answer(const Endpoint& endpoint, const std::wstring& name, const std::string& object);
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  void Create();

  bool created_ = false;
  ComPtr<winsdk::IPolicyConfig> object_;
  std::vector<std::string> notes_;
};

// ---- Registry ----------------------------------------------------------------

// The endpoint's registry key and its two subkeys, with what the policy-
// configuration object answers for each FX value. A key that denies reading
// becomes a registry entry that denies it again.
void ReadEndpointKeys(Endpoint& endpoint, PolicyConfig& policyConfig, Json& registry, std::vector<std::string>& notes);
// The keys under MMDevices\Audio\Render and \Capture that belong to no
// endpoint: the library enumerates them all (a key whose name is no GUID ends
// its discovery), so the replay has them too, each as a registry entry.
void ReadStrayKeys(const std::vector<Endpoint>& endpoints, Json& registry);

}  // namespace korvane::snapshot::detail
