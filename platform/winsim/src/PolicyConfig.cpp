// The policy-configuration class: property reads and writes on an endpoint's
// FX store (or its ordinary store), kept in the endpoint's registry key so
// that what a program writes is what the registry shows afterwards.
#include <cstring>
#include <cwctype>

#include "DeviceModel.h"
#include "winsdk/PolicyConfig.h"

namespace winsim::detail {

namespace {

using korvane::winsdk::IPolicyConfig;

// Value names as the FX store writes them: the braced lower-case set, ',', the
// id. No document gives the form; it is the one a Windows machine's
// FxProperties keys show, and the one the library reads back.
std::wstring ValueName(const PROPERTYKEY& key) {
  std::wstring name = GuidText(key.fmtid);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return name + L"," + std::to_wstring(key.pid);
}

std::wstring TextOf(const std::vector<BYTE>& data) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Fills `value` from a stored registry value; the caller owns what it holds.
HRESULT ToPropVariant(const RegistryValue& stored, PROPVARIANT* value) {
  switch (stored.type) {
    case REG_BINARY: {
      BYTE* bytes = nullptr;
      if (!stored.data.empty()) {
        bytes = static_cast<BYTE*>(TaskMemAlloc(stored.data.size()));
        if (bytes == nullptr) return E_OUTOFMEMORY;
        std::memcpy(bytes, stored.data.data(), stored.data.size());
      }
      value->vt = VT_BLOB;
      value->blob.cbSize = static_cast<ULONG>(stored.data.size());
      value->blob.pBlobData = bytes;
      return S_OK;
    }
    case REG_DWORD:
      if (stored.data.size() != 4) return kInvalidData;
      value->vt = VT_UI4;
      std::memcpy(&value->ulVal, stored.data.data(), 4);
      return S_OK;
    case REG_SZ:
      value->pwszVal = TaskMemString(TextOf(stored.data));
      if (value->pwszVal == nullptr) return E_OUTOFMEMORY;
      value->vt = VT_LPWSTR;
      return S_OK;
    default:
      return kInvalidData;  // a kind of value this store never writes
  }
}

HRESULT FromPropVariant(const PROPVARIANT& value, RegistryValue& stored) {
  switch (value.vt) {
    case VT_BLOB:
      if (value.blob.cbSize > 0 && value.blob.pBlobData == nullptr) return E_POINTER;
      stored.type = REG_BINARY;
      stored.data.assign(value.blob.pBlobData, value.blob.pBlobData + value.blob.cbSize);
      return S_OK;
    case VT_UI4:
      stored.type = REG_DWORD;
      stored.data.resize(4);
      std::memcpy(stored.data.data(), &value.ulVal, 4);
      return S_OK;
    case VT_LPWSTR:
      if (value.pwszVal == nullptr) return E_POINTER;
      stored.type = REG_SZ;
      stored.data = StringData(value.pwszVal);
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// Fills `value` as a recorded answer says; the caller owns what it holds.
HRESULT FromAnswer(const FxAnswer& answer, PROPVARIANT* value) {
  switch (answer.kind) {
    case FxAnswer::Kind::Empty:
      return S_OK;
    case FxAnswer::Kind::Ui4:
      value->vt = VT_UI4;
      value->ulVal = answer.ui4;
      return S_OK;
    case FxAnswer::Kind::Blob:
      return ToPropVariant(RegistryValue{REG_BINARY, answer.blob}, value);
    case FxAnswer::Kind::Text:
      return ToPropVariant(RegistryValue{REG_SZ, StringData(answer.text)}, value);
    case FxAnswer::Kind::Failed:
      return answer.result;
  }
  return E_UNEXPECTED;
}

class PolicyConfigObject final : public MachineComObject<IPolicyConfig> {
 public:
  explicit PolicyConfigObject(std::shared_ptr<Machine> machine) : MachineComObject(std::move(machine)) {}


  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                             PROPVARIANT* value) override {
    const CallOutcome call = EnterMethod("IPolicyConfig::GetPropertyValue");
    if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
    PropVariantInit(value);
    if (call.fail) return *call.fail;
    if (call.nullResult) return S_OK;
    std::wstring path;
    if (const HRESULT hr = StorePath(deviceId, fxStore, path); FAILED(hr)) return hr;
    if (fxStore) {
      std::optional<FxAnswer> recorded = RecordedAnswer(deviceId, ValueName(*key), false);
      if (recorded) return FromAnswer(*recorded, value);
    }
    std::optional<RegistryValue> stored;
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      const std::shared_ptr<RegKeyNode> node = FindKey(machine().state().registryRoot, path);
      if (node && node->denyRead) return kAccessDenied;
      if (node) {
        if (const RegistryValue* found = node->FindValue(ValueName(*key))) stored = *found;
      }
    }
    if (!stored) return S_OK;  // not there: an empty value
    return ToPropVariant(*stored, value);
  }

  HRESULT STDMETHODCALLTYPE SetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                             PROPVARIANT* value) override {
    if (const CallOutcome call = EnterMethod("IPolicyConfig::SetPropertyValue"); call.fail) return *call.fail;
    if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
    std::wstring path;
    if (const HRESULT hr = StorePath(deviceId, fxStore, path); FAILED(hr)) return hr;
    RegistryValue stored;
    if (const HRESULT hr = FromPropVariant(*value, stored); FAILED(hr)) return hr;
    const std::wstring name = ValueName(*key);
    // What is written is what both views hold from now on.
    const std::optional<FxAnswer> dropped = fxStore ? RecordedAnswer(deviceId, name, true) : std::nullopt;
    const bool hadKey = machine().KeyExists(path);
    const std::optional<RegistryValue> before = machine().GetValue(path, name);
    machine().SetValue(path, name, stored.type, stored.data);
    const HRESULT saved = machine().NotifyChanged(Change::Value(path, name));
    if (FAILED(saved)) {
      Undo(path, name, hadKey, before, stored);
      if (dropped) PutBackAnswer(deviceId, name, *dropped);
    }
    return saved;
  }

 private:
  // Puts back what the store held before a write its disk did not take,
  // unless another write has replaced the value since.
  void Undo(const std::wstring& path, const std::wstring& name, bool hadKey, const std::optional<RegistryValue>& before,
            const RegistryValue& written) {
    const std::optional<RegistryValue> now = machine().GetValue(path, name);
    if (!now || now->type != written.type || now->data != written.data) return;
    if (before) {
      machine().SetValue(path, name, before->type, before->data);
      return;
    }
    machine().DeleteValue(path, name);
    if (!hadKey && machine().Values(path).empty()) machine().DeleteKey(path);
  }

  void PutBackAnswer(LPCWSTR deviceId, const std::wstring& name, const FxAnswer& answer) const {
    DeviceModel& model = Devices(machine());
    std::lock_guard<std::mutex> lock(model.mutex);
    if (Device* device = model.FindById(deviceId)) device->fxAnswers.emplace_back(name, answer);
  }

  // The recorded answer for the FX value `name` of the endpoint, if any;
  // `drop` removes it.
  std::optional<FxAnswer> RecordedAnswer(LPCWSTR deviceId, const std::wstring& name, bool drop) const {
    DeviceModel& model = Devices(machine());
    std::lock_guard<std::mutex> lock(model.mutex);
    Device* device = model.FindById(deviceId);
    if (device == nullptr || !device->isEndpoint) return std::nullopt;
    for (auto it = device->fxAnswers.begin(); it != device->fxAnswers.end(); ++it) {
      if (!EqualNoCase(it->first, name)) continue;
      FxAnswer answer = it->second;
      if (drop) device->fxAnswers.erase(it);
      return answer;
    }
    return std::nullopt;
  }

  // The registry key behind the endpoint's store.
  HRESULT StorePath(LPCWSTR deviceId, BOOL fxStore, std::wstring& path) const {
    const DeviceModel& model = Devices(machine());
    std::lock_guard<std::mutex> lock(model.mutex);
    const Device* device = model.FindById(deviceId);
    if (device == nullptr || !device->isEndpoint) return E_NOTFOUND;
    path = EndpointKeyPath(device->flow, device->guid) + (fxStore ? L"\\FxProperties" : L"\\Properties");
    return S_OK;
  }
};

}  // namespace

HRESULT CreatePolicyConfig(const std::shared_ptr<Machine>& machine, REFIID riid, void** ppv) {
  return HandOut(new PolicyConfigObject(machine), riid, ppv);
}

}  // namespace winsim::detail
