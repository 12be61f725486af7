// The machine's audio hardware as the device classes see it: devices (audio
// adapters and endpoints), their topologies, the DSP behind adapter pins and
// the journal of kernel-streaming requests. Nothing here is seen by the library.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Internal.h"
#include "winsim/AudioHardware.h"

namespace winsim::detail {

// Results a driver and the device API give, beside those of WinTypes.h.
inline const HRESULT kSetNotFound = WINSIM_HR(0x80070492u);         // property set not supported
inline const HRESULT kInsufficientBuffer = WINSIM_HR(0x8007007Au);  // data buffer too small
inline const HRESULT kMoreData = WINSIM_HR(0x800700EAu);            // a size query, answered with the size
inline const HRESULT kNotSupported = WINSIM_HR(0x80070032u);        // operation the property lacks
inline const HRESULT kAccessDenied = WINSIM_HR(0x80070005u);
inline const HRESULT kInvalidData = WINSIM_HR(0x8007000Du);
inline const HRESULT kStoreReadOnly = WINSIM_HR(0x80030005u);

struct Device;

struct PartNode {
  PartDesc desc;
  std::vector<std::size_t> incoming;  // parts whose data flows into this one
  std::vector<std::size_t> outgoing;  // parts this one's data flows into
  // A connector joined to a connector of another device.
  Device* peer = nullptr;
  std::size_t peerPart = 0;
  // A selector's current selection (guarded by DeviceModel::mutex).
  std::optional<UINT> selection;

  UINT LocalId() const { return LocalIdOf(desc.ref); }
  bool IsConnector() const { return desc.ref.kind == PartRef::Kind::Pin; }
};

struct Device {
  bool isEndpoint = false;
  std::wstring name;  // an adapter's name; an endpoint's braced GUID text
  std::wstring id;    // the device id text
  std::vector<PartNode> parts;

  // Adapters: the filter's answers. The DSP state changes as programs write
  // (guarded by DeviceModel::mutex).
  std::vector<AudioEngineDesc> audioEngine;
  std::vector<PpPinDesc> ppPins;
  SizeQuery sizeQuery = SizeQuery::Success;
  std::vector<ConnectionDesc> connections;
  std::vector<std::pair<PartRef, PartRef>> links;
  // Answers that failed on the machine this one was recorded from.
  std::vector<RecordedFailure> failures;

  // Endpoints.
  GUID guid{};
  Flow flow = Flow::Render;
  EndpointState state = EndpointState::Active;  // guarded by DeviceModel::mutex; set by DeviceModel::SetState
  std::wstring friendlyName;
  std::wstring guidText;
  // The policy-configuration object's recorded answers (guarded by
  // DeviceModel::mutex: a write drops the answer for its value).
  FxAnswers fxAnswers;

  std::optional<std::size_t> FindPart(const PartRef& ref) const;
  // The connectors in the order they were described; GetConnector counts them.
  std::vector<std::size_t> Connectors() const;
};

// The recorded failure of `call` on `device` (for interface `iid`, of a call
// that names one), if any.
std::optional<HRESULT> RecordedResult(const Device& device, const char* call, const IID* iid = nullptr);

struct DeviceModel {
  mutable std::mutex mutex;
  // Devices are only ever added, so a Device* stays valid for the machine's life.
  std::vector<std::unique_ptr<Device>> adapters;
  std::vector<std::unique_ptr<Device>> endpoints;
  // Every device by its folded device id, for GetDevice, which programs call
  // once per endpoint and more. The first device added under an id keeps it;
  // only adapters without an id can share one.
  std::unordered_map<std::wstring, Device*> byId;
  // Adapters by name and endpoints by GUID, for the machine's own controls
  // and the write-back, which look one up for every change they see.
  std::unordered_map<std::wstring, Device*> adaptersByName;
  std::map<GUID, Device*, GuidLess> endpointsByGuid;

  // Links and connections may close a cycle (a driver bug a test can ask for).
  bool cyclesAllowed = false;

  bool journalOn = false;
  std::size_t journalMax = 256;
  std::deque<KsRequest> journal;
  // Given each entry as it is journaled, under the lock above (a journal file).
  std::function<void(const KsRequest&)> journalSink;

  Device* FindAdapter(const std::wstring& name) const;
  Device* FindEndpoint(const GUID& guid) const;
  // An adapter or endpoint by its device id text (letter case ignored).
  Device* FindById(const std::wstring& id) const;
  void Add(std::unique_ptr<Device> device);

  // The endpoints of `flow` (eAll for both) in a state of `stateMask`, in the
  // order they were added: what a collection lists at the time it is made.
  // Programs enumerate the same endpoints again and again (one walk per
  // call), so each list is kept, shared by the collections made from it,
  // until an endpoint is added or changes state. The caller holds `mutex`.
  std::shared_ptr<const std::vector<Device*>> Listed(EDataFlow flow, DWORD stateMask) const;
  void SetState(Device& endpoint, EndpointState state);

 private:
  mutable std::map<std::pair<int, DWORD>, std::shared_ptr<const std::vector<Device*>>> listed_;
};

// The device model of a machine, created with it.
DeviceModel& Devices(Machine& machine);
const DeviceModel& Devices(const Machine& machine);

// Hands out interface `riid` of a new object the way a class factory does,
// through the object's own non-faulting answer: the caller holds the only
// reference on success; nothing is left alive on failure.
template <class T>
HRESULT HandOut(T* object, REFIID riid, void** ppv) {
  if (ppv == nullptr) {
    object->Drop();
    return E_POINTER;
  }
  *ppv = nullptr;
  const HRESULT hr = object->Answer(riid, ppv);
  object->Drop();
  return hr;
}

// What the device classes hand out.
HRESULT CreateDeviceObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv);
HRESULT CreateTopologyObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv);
HRESULT CreatePartObject(const std::shared_ptr<Machine>& machine, Device* device, std::size_t part, REFIID riid,
                         void** ppv);
HRESULT CreateKsFilterObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv);
HRESULT CreateDeviceEnumerator(const std::shared_ptr<Machine>& machine, REFIID riid, void** ppv);
HRESULT CreatePolicyConfig(const std::shared_ptr<Machine>& machine, REFIID riid, void** ppv);

// The registry path of an endpoint's key under MMDevices\Audio.
std::wstring EndpointKeyPath(Flow flow, const GUID& guid);

// How a faultable interface method starts: counts the call and tells whether
// to fail it (returns the code) or to hand out nothing (`nullResult` set).
struct CallOutcome {
  std::optional<HRESULT> fail;
  bool nullResult = false;
  bool emptyList = false;
  bool noAnswer = false;
};
CallOutcome EnterMethod(const char* name);

// Hands out a text the way the device API does: in task memory, owned by the caller.
inline HRESULT HandOutText(const std::wstring& text, LPWSTR* out) {
  *out = TaskMemString(text);
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// A count method: faulted by name, and an injected empty list counts nothing.
inline HRESULT HandOutCount(const char* name, UINT* out, std::size_t count) {
  const CallOutcome call = EnterMethod(name);
  if (out == nullptr) return E_POINTER;
  if (call.fail) return *call.fail;
  *out = call.emptyList ? 0 : static_cast<UINT>(count);
  return S_OK;
}

// How a method that hands out one result through `out` starts: a null `out`
// is refused, the result cleared, and an injected failure or null result
// answered. Gives the HRESULT to return, or nothing when the method goes on;
// `seen` receives the outcome for methods that also give empty lists.
template <class T>
std::optional<HRESULT> StartHandingOut(const char* name, T** out, CallOutcome* seen = nullptr) {
  const CallOutcome call = EnterMethod(name);
  if (seen != nullptr) *seen = call;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (call.fail) return *call.fail;
  if (call.nullResult) return S_OK;
  return std::nullopt;
}

}  // namespace winsim::detail
