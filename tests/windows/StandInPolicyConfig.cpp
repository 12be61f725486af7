// Our stand-in for the audio policy-configuration server, an in-process COM
// server for the tests under Wine, which has no such class. It does what the
// library relies on: the property read and write methods at the 11th and 12th
// places of the method table act on the FX property store of the endpoint
// whose platform id they get, kept as Windows keeps it, in the endpoint's
// FxProperties registry key: VT_BLOB as REG_BINARY, VT_UI4 as REG_DWORD and
// VT_LPWSTR as REG_SZ. A value read back has the type it was written with; a
// value that is not there reads as an empty one.
#include <atomic>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "platform/PolicyConfig.h"

namespace {

using korvane::platform::CLSID_PolicyConfig;
using korvane::platform::IID_IPolicyConfig;
using korvane::platform::IPolicyConfig;

std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};

constexpr const wchar_t* kAudioKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

// "{0.0.0.00000000}.{GUID}" is a render endpoint, "{0.0.1.00000000}.{GUID}"
// a capture endpoint; anything else names no endpoint.
bool FxStoreKey(LPCWSTR deviceId, std::wstring& path) {
  const std::wstring id(deviceId);
  const wchar_t* flow = nullptr;
  if (id.rfind(L"{0.0.0.", 0) == 0) flow = L"Render\\";
  if (id.rfind(L"{0.0.1.", 0) == 0) flow = L"Capture\\";
  const std::size_t dot = id.rfind(L'.');
  if (flow == nullptr || dot == std::wstring::npos || id.size() - dot - 1 != 38) return false;
  path = std::wstring(kAudioKey) + flow + id.substr(dot + 1) + L"\\FxProperties";
  return true;
}

// "{fmtid},pid", the form Windows names FX property values by.
std::wstring ValueName(const PROPERTYKEY& key) {
  wchar_t text[39] = {};
  StringFromGUID2(key.fmtid, text, 39);
  std::wstring name(text);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name + L"," + std::to_wstring(key.pid);
}

class StoreKey {
 public:
  StoreKey() = default;
  StoreKey(const StoreKey&) = delete;
  StoreKey& operator=(const StoreKey&) = delete;
  ~StoreKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* Put() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HRESULT ReadValue(const std::wstring& path, const std::wstring& name, PROPVARIANT* value) {
  StoreKey key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.Put());
  if (result == ERROR_FILE_NOT_FOUND) return S_OK;
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  DWORD type = REG_NONE;
  DWORD size = 0;
  result = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (result == ERROR_FILE_NOT_FOUND) return S_OK;
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  std::vector<BYTE> data(size);
  result = RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, data.data(), &size);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  data.resize(size);

  switch (type) {
    case REG_BINARY: {
      // The caller releases the value with PropVariantClear, which frees
      // the blob through CoTaskMemFree.
      auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(data.empty() ? 1 : data.size()));
      if (bytes == nullptr) return E_OUTOFMEMORY;
      if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
      value->vt = VT_BLOB;
      value->blob.cbSize = static_cast<ULONG>(data.size());
      value->blob.pBlobData = bytes;
      return S_OK;
    }
    case REG_DWORD:
      if (data.size() != sizeof(DWORD)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      value->vt = VT_UI4;
      std::memcpy(&value->ulVal, data.data(), sizeof(DWORD));
      return S_OK;
    case REG_SZ: {
      const std::size_t units = data.size() / sizeof(WCHAR);
      auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((units + 1) * sizeof(WCHAR)));
      if (text == nullptr) return E_OUTOFMEMORY;
      if (units > 0) std::memcpy(text, data.data(), units * sizeof(WCHAR));
      text[units] = L'\0';
      value->vt = VT_LPWSTR;
      value->pwszVal = text;
      return S_OK;
    }
    default:
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);  // a kind of value this store never writes
  }
}

HRESULT WriteValue(const std::wstring& path, const std::wstring& name, const PROPVARIANT& value) {
  DWORD type = REG_NONE;
  const BYTE* data = nullptr;
  DWORD size = 0;
  switch (value.vt) {
    case VT_BLOB:
      if (value.blob.cbSize > 0 && value.blob.pBlobData == nullptr) return E_POINTER;
      type = REG_BINARY;
      data = value.blob.pBlobData;
      size = value.blob.cbSize;
      break;
    case VT_UI4:
      type = REG_DWORD;
      data = reinterpret_cast<const BYTE*>(&value.ulVal);
      size = sizeof(value.ulVal);
      break;
    case VT_LPWSTR:
      if (value.pwszVal == nullptr) return E_POINTER;
      type = REG_SZ;
      data = reinterpret_cast<const BYTE*>(value.pwszVal);
      size = static_cast<DWORD>((std::wcslen(value.pwszVal) + 1) * sizeof(WCHAR));
      break;
    default:
      return E_INVALIDARG;
  }
  StoreKey key;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                                nullptr);
  if (result != ERROR_SUCCESS) return HRESULT_FROM_WIN32(result);
  result = RegSetValueExW(key.Get(), name.c_str(), 0, type, data, size);
  return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(result);
}

class PolicyConfigStandIn final : public IPolicyConfig {
 public:
  PolicyConfigStandIn() { ++liveObjects; }
  PolicyConfigStandIn(const PolicyConfigStandIn&) = delete;
  PolicyConfigStandIn& operator=(const PolicyConfigStandIn&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IPolicyConfig) return E_NOINTERFACE;
    *ppv = static_cast<IPolicyConfig*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                             PROPVARIANT* value) override {
    if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
    PropVariantInit(value);
    if (!fxStore) return E_NOTIMPL;  // the endpoint's own store is not kept here
    std::wstring path;
    if (!FxStoreKey(deviceId, path)) return E_INVALIDARG;
    return ReadValue(path, ValueName(*key), value);
  }
  HRESULT STDMETHODCALLTYPE SetPropertyValue(LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                             PROPVARIANT* value) override {
    if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
    if (!fxStore) return E_NOTIMPL;
    std::wstring path;
    if (!FxStoreKey(deviceId, path)) return E_INVALIDARG;
    return WriteValue(path, ValueName(*key), *value);
  }

 private:
  ~PolicyConfigStandIn() { --liveObjects; }
  std::atomic<long> references_{1};
};

class StandInFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // One static factory: counting its references keeps the server loaded
  // through the server lock instead.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) PolicyConfigStandIn();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++serverLocks;
    } else {
      --serverLocks;
    }
    return S_OK;
  }
};

StandInFactory factory;

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_PolicyConfig) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
