// The multimedia device API: the enumerator, its collections, devices (audio
// endpoints and the adapters behind them) and their property stores.
#include <new>

#include "DeviceModel.h"

namespace winsim::detail {

namespace {

// An endpoint has exactly one state and so yields a single bit, which lets Listed test it against
// a caller's mask with one AND.
DWORD StateBit(EndpointState state) {
  switch (state) {
    case EndpointState::Active:
      return DEVICE_STATE_ACTIVE;
    case EndpointState::Disabled:
      return DEVICE_STATE_DISABLED;
    case EndpointState::NotPresent:
      return DEVICE_STATE_NOTPRESENT;
    case EndpointState::Unplugged:
      return DEVICE_STATE_UNPLUGGED;
  }
  // A value outside the enumeration yields no bit, so no mask can match it in Listed.
  return 0;
}

// A read-only view of one device. It copies nothing at construction: each read goes through
// device_, a pointer it does not own, so the Device must outlive the store.
class PropertyStore final : public MachineComObject<IPropertyStore> {
 public:
  PropertyStore(std::shared_ptr<Machine> machine, Device* device)
      : MachineComObject(std::move(machine)), device_(device) {}


  // The count must agree with the indexes GetAt accepts: 0 and 1 for an endpoint, 0 alone for an
  // adapter.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) override {
    if (const CallOutcome call = EnterMethod("IPropertyStore::GetCount"); call.fail) return *call.fail;
    if (cProps == nullptr) return E_POINTER;
    *cProps = device_->isEndpoint ? 2 : 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) override {
    if (pkey == nullptr) return E_POINTER;
    if (iProp == 0) *pkey = PKEY_Device_FriendlyName;
    else if (iProp == 1 && device_->isEndpoint) *pkey = PKEY_AudioEndpoint_GUID;
    else return E_INVALIDARG;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    const CallOutcome call = EnterMethod("IPropertyStore::GetValue");
    if (pv == nullptr) return E_POINTER;
    // Done before an injected failure is returned, so whatever the result, a caller with a valid
    // pointer gets an initialised variant it can pass to PropVariantClear.
    PropVariantInit(pv);
    if (call.fail) return *call.fail;
    if (call.nullResult) return S_OK;  // present, but holding nothing
    const std::wstring* text = nullptr;
    // The one key reads a different field by kind of device: friendlyName for an endpoint, name
    // for an adapter.
    if (SameKey(key, PKEY_Device_FriendlyName)) text = device_->isEndpoint ? &device_->friendlyName : &device_->name;
    if (SameKey(key, PKEY_AudioEndpoint_GUID) && device_->isEndpoint) text = &device_->guidText;
    if (text == nullptr) return S_OK;  // a value that is not there reads as empty
    pv->pwszVal = TaskMemString(*text);
    if (pv->pwszVal == nullptr) return E_OUTOFMEMORY;
    // The type is set only once the string exists. If the allocation fails, the variant stays
    // VT_EMPTY and a later PropVariantClear has nothing to free.
    pv->vt = VT_LPWSTR;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return kStoreReadOnly; }
  HRESULT STDMETHODCALLTYPE Commit() override { return kStoreReadOnly; }

 private:
  // Both parts must match: a fmtid names a set of properties and the pid picks one within it, so
  // either alone could match a different property.
  static bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
  }

  Device* device_;
};

// One class serves endpoints and adapters alike; isEndpoint decides which interfaces, activations
// and property values the object offers.
class DeviceObject final : public MachineComObject<IMMDevice, IMMEndpoint> {
 public:
  DeviceObject(std::shared_ptr<Machine> machine, Device* device)
      : MachineComObject(std::move(machine)), device_(device) {}

  // Settles which interfaces the object gives, without entering a call by name. QueryInterface
  // does that first and comes here only if no failure was asked for.
  HRESULT Answer(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // Only endpoints are endpoints; an adapter's device is a device only.
    if (!device_->isEndpoint && IsEqualGUID(riid, UuidOf<IMMEndpoint>::value)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Lookup(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (const CallOutcome call = EnterMethod("IMMDevice::QueryInterface"); call.fail) {
      // COM callers expect a null out pointer whenever QueryInterface fails, so it is cleared on
      // this early way out too.
      if (ppv != nullptr) *ppv = nullptr;
      return *call.fail;
    }
    return Answer(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppInterface) override {
    if (const auto done = StartHandingOut("IMMDevice::Activate", ppInterface)) return *done;
    // Asked before the interface is looked at, so a recorded failure wins even over the
    // E_NOINTERFACE below. Passing the iid keeps a failure recorded for one interface from hitting
    // activations of another.
    if (const auto recorded = RecordedResult(*device_, "IMMDevice::Activate", &iid)) return *recorded;
    if (IsEqualGUID(iid, UuidOf<IDeviceTopology>::value)) {
      return CreateTopologyObject(sharedMachine(), device_, iid, ppInterface);
    }
    // Only a KS filter (an adapter) has a control interface.
    if (IsEqualGUID(iid, UuidOf<IKsControl>::value) && !device_->isEndpoint) {
      return CreateKsFilterObject(sharedMachine(), device_, iid, ppInterface);
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) override {
    if (const auto done = StartHandingOut("IMMDevice::OpenPropertyStore", ppProperties)) return *done;
    if (stgmAccess != STGM_READ) return kAccessDenied;  // only an administrator may write
    return HandOut(new PropertyStore(sharedMachine(), device_), UuidOf<IPropertyStore>::value,
                   reinterpret_cast<void**>(ppProperties));
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override {
    if (const auto done = StartHandingOut("IMMDevice::GetId", ppstrId)) return *done;
    return HandOutText(device_->id, ppstrId);
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override {
    if (const CallOutcome call = EnterMethod("IMMDevice::GetState"); call.fail) return *call.fail;
    if (pdwState == nullptr) return E_POINTER;
    // The same mutex is held while the enumerator reads endpoint states, for a listing or for the
    // default endpoint.
    std::lock_guard<std::mutex> lock(Devices(machine()).mutex);
    *pdwState = device_->isEndpoint ? StateBit(device_->state) : DEVICE_STATE_ACTIVE;
    return S_OK;
  }
  // Answer refuses IMMEndpoint to adapters, so this is meant for endpoints, and the result is
  // eRender or eCapture, never eAll.
  HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) override {
    if (const CallOutcome call = EnterMethod("IMMEndpoint::GetDataFlow"); call.fail) return *call.fail;
    if (pDataFlow == nullptr) return E_POINTER;
    *pDataFlow = device_->flow == Flow::Render ? eRender : eCapture;
    return S_OK;
  }

 private:
  Device* device_;
};

// A collection lists the devices as they were when it was made; the list is
// shared with the other collections made since the last change.
class DeviceCollection final : public MachineComObject<IMMDeviceCollection> {
 public:
  DeviceCollection(std::shared_ptr<Machine> machine, std::shared_ptr<const std::vector<Device*>> devices)
      : MachineComObject(std::move(machine)), devices_(std::move(devices)) {}


  HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override {
    return HandOutCount("IMMDeviceCollection::GetCount", pcDevices, devices_->size());
  }
  HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override {
    if (const auto done = StartHandingOut("IMMDeviceCollection::Item", ppDevice)) return *done;
    // Also covers an empty collection, where index 0 is already refused. With three devices, 0 to
    // 2 pass and 3 fails.
    if (nDevice >= devices_->size()) return E_INVALIDARG;
    return CreateDeviceObject(sharedMachine(), (*devices_)[nDevice], UuidOf<IMMDevice>::value,
                              reinterpret_cast<void**>(ppDevice));
  }

 private:
  // Const because Listed may give the same vector to several collections; changing it here would
  // change them all.
  std::shared_ptr<const std::vector<Device*>> devices_;
};

class DeviceEnumerator final : public MachineComObject<IMMDeviceEnumerator> {
 public:
  explicit DeviceEnumerator(std::shared_ptr<Machine> machine) : MachineComObject(std::move(machine)) {}


  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                               IMMDeviceCollection** ppDevices) override {
    CallOutcome call;
    // The outcome is also wanted after the call has started, since an injected empty list is not a
    // failure and is acted on further down.
    if (const auto done = StartHandingOut("IMMDeviceEnumerator::EnumAudioEndpoints", ppDevices, &call)) return *done;
    // Compared as a number because a caller can pass any value: eRender, eCapture and eAll are 0,
    // 1 and 2, so -1 and 3 are refused.
    const auto flow = static_cast<int>(dataFlow);
    if (flow < 0 || flow >= static_cast<int>(EDataFlow_enum_count)) return E_INVALIDARG;
    // A mask of no state is in range and lists nothing (as Wine answers,
    // measured by our platform probe); bits beyond the states are refused.
    if ((dwStateMask & ~static_cast<DWORD>(DEVICE_STATEMASK_ALL)) != 0) return E_INVALIDARG;
    // An injected empty list lists nothing.
    std::shared_ptr<const std::vector<Device*>> listed = std::make_shared<const std::vector<Device*>>();
    if (!call.emptyList) {
      const DeviceModel& model = Devices(machine());
      // Needed although the model is const here: Listed may add an entry to its cache.
      std::lock_guard<std::mutex> lock(model.mutex);
      listed = model.Listed(dataFlow, dwStateMask);
    }
    return HandOut(new DeviceCollection(sharedMachine(), std::move(listed)), UuidOf<IMMDeviceCollection>::value,
                   reinterpret_cast<void**>(ppDevices));
  }
  // The role is ignored: every role gets the first active endpoint of the flow, in the model's
  // order. eAll is refused, as a default belongs to one direction.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole, IMMDevice** ppEndpoint) override {
    if (ppEndpoint == nullptr) return E_POINTER;
    *ppEndpoint = nullptr;
    if (dataFlow != eRender && dataFlow != eCapture) return E_INVALIDARG;
    Device* found = nullptr;
    {
      const DeviceModel& model = Devices(machine());
      std::lock_guard<std::mutex> lock(model.mutex);
      for (const auto& endpoint : model.endpoints) {
        // Asked for eRender with an active capture, an unplugged render and an active render
        // endpoint, the first fails on flow, the second on state, and the third is taken.
        if ((endpoint->flow == Flow::Render) == (dataFlow == eRender) && endpoint->state == EndpointState::Active) {
          found = endpoint.get();
          break;
        }
      }
    }
    if (found == nullptr) return E_NOTFOUND;
    return CreateDeviceObject(sharedMachine(), found, UuidOf<IMMDevice>::value, reinterpret_cast<void**>(ppEndpoint));
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override {
    if (const auto done = StartHandingOut("IMMDeviceEnumerator::GetDevice", ppDevice)) return *done;
    if (pwstrId == nullptr) return E_POINTER;
    Device* found = nullptr;
    {
      const DeviceModel& model = Devices(machine());
      std::lock_guard<std::mutex> lock(model.mutex);
      found = model.FindById(pwstrId);
    }
    if (found == nullptr) return E_NOTFOUND;
    // Asked only once the device is found, so an unknown id stays E_NOTFOUND. No iid is passed, so
    // only failures recorded without an interface apply.
    if (const auto recorded = RecordedResult(*found, "IMMDeviceEnumerator::GetDevice")) return *recorded;
    return CreateDeviceObject(sharedMachine(), found, UuidOf<IMMDevice>::value, reinterpret_cast<void**>(ppDevice));
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
};

}  // namespace

// Builds the list for a flow and mask once, then returns the same one. The caller must hold the
// model's mutex. A filled entry is not rebuilt here, so a change to the endpoints or their states
// shows only after the entry has been dropped.
std::shared_ptr<const std::vector<Device*>> DeviceModel::Listed(EDataFlow flow, DWORD stateMask) const {
  auto& list = listed_[{static_cast<int>(flow), stateMask}];
  // Null means not built yet. A list that matched nothing is a non-null empty vector, so it is
  // cached like the others.
  if (!list) {
    std::vector<Device*> matching;
    for (const auto& endpoint : endpoints) {
      // For eCapture the left side is false, so only endpoints that are not Render match; eAll
      // skips the comparison.
      const bool flowMatches = flow == eAll || (flow == eRender) == (endpoint->flow == Flow::Render);
      // With a mask of 0x9, active (0x1) and unplugged (0x8) endpoints are listed and disabled
      // ones (0x2) are not. A mask of 0 lists none.
      if (flowMatches && (StateBit(endpoint->state) & stateMask) != 0) matching.push_back(endpoint.get());
    }
    list = std::make_shared<const std::vector<Device*>>(std::move(matching));
  }
  // The caller gets its own reference, so a collection keeps its list even when the cache lets go
  // of it.
  return list;
}

// The first matching entry wins, so order matters when several fit. An entry without an interface
// matches whatever iid is passed; one with an interface needs an equal iid and never matches when
// iid is null.
std::optional<HRESULT> RecordedResult(const Device& device, const char* call, const IID* iid) {
  for (const RecordedFailure& failure : device.failures) {
    const bool sameInterface = !failure.interfaceId || (iid != nullptr && IsEqualGUID(*failure.interfaceId, *iid));
    if (failure.call == call && sameInterface) return failure.result;
  }
  // No value tells the caller to carry on as normal, which keeps "nothing recorded" apart from any
  // HRESULT that was recorded.
  return std::nullopt;
}

HRESULT CreateDeviceObject(const std::shared_ptr<Machine>& machine, Device* device, REFIID riid, void** ppv) {
  return HandOut(new DeviceObject(machine, device), riid, ppv);
}

HRESULT CreateDeviceEnumerator(const std::shared_ptr<Machine>& machine, REFIID riid, void** ppv) {
  return HandOut(new DeviceEnumerator(machine), riid, ppv);
}

}  // namespace winsim::detail
