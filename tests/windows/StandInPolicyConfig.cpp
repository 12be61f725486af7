// Our stand-in for the audio policy-configuration server, an in-process COM
// server for the tests under Wine, which has no such class. Its method table
// is written here from the interface's public layout, slot by slot, and not
// from the library's declaration, so a wrong slot or argument list in the
// library shows: every method records that it was called, the property read
// (slot 10) and write (slot 11) with the BOOL and key they were given, and the
// tests read the record through StandInRecordedCalls.
//
// The read and write do what the library relies on: with the BOOL set they
// act on the FX property store of the endpoint whose platform id they get,
// kept as Windows keeps it, in the endpoint's FxProperties registry key:
// VT_BLOB as REG_BINARY, VT_UI4 as REG_DWORD and VT_LPWSTR as REG_SZ. A value
// read back has the type it was written with; a value that is not there reads
// as an empty one.
#include <windows.h>

#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "StandInRecord.h"

namespace {

// The class and its interface, as the public layout names them.
// {294935ce-f637-4e7c-a41b-ab255460b862}
constexpr CLSID kClass{0x294935ce, 0xf637, 0x4e7c, {0xa4, 0x1b, 0xab, 0x25, 0x54, 0x60, 0xb8, 0x62}};
// {568b9108-44bf-40b4-9006-86afe5b5a620}
constexpr IID kInterface{0x568b9108, 0x44bf, 0x40b4, {0x90, 0x06, 0x86, 0xaf, 0xe5, 0xb5, 0xa6, 0x20}};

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

// ---- The record of calls ------------------------------------------------------

SRWLOCK recordLock = SRWLOCK_INIT;
std::vector<StandInCall> record;

void Record(UINT slot, BOOL fxStore = FALSE, const PROPERTYKEY* key = nullptr) {
  StandInCall call{};
  call.slot = slot;
  call.fxStore = fxStore;
  if (key != nullptr) call.key = *key;
  AcquireSRWLockExclusive(&recordLock);
  try {
    record.push_back(call);
  } catch (const std::bad_alloc&) {
    // A call that cannot be kept is lost to the record only.
  }
  ReleaseSRWLockExclusive(&recordLock);
}

// ---- The interface, slot by slot ---------------------------------------------

struct StandIn;

// The method table of the public layout. The property read and write take the
// endpoint's platform id, a BOOL that chooses the FX property store, the key
// and the value; the slots before them, and the two after, are the format,
// processing-period, share-mode, default-endpoint and visibility methods,
// which the library has no use for.
struct MethodTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(StandIn* self, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(StandIn* self);
  ULONG(STDMETHODCALLTYPE* Release)(StandIn* self);
  HRESULT(STDMETHODCALLTYPE* GetMixFormat)(StandIn* self, LPCWSTR deviceId, WAVEFORMATEX** format);
  HRESULT(STDMETHODCALLTYPE* GetDeviceFormat)(StandIn* self, LPCWSTR deviceId, INT defaultFormat,
                                              WAVEFORMATEX** format);
  HRESULT(STDMETHODCALLTYPE* SetDeviceFormat)(StandIn* self, LPCWSTR deviceId, WAVEFORMATEX* endpointFormat,
                                              WAVEFORMATEX* mixFormat);
  HRESULT(STDMETHODCALLTYPE* GetProcessingPeriod)(StandIn* self, LPCWSTR deviceId, INT defaultPeriod,
                                                  INT64* defaultValue, INT64* minimum);
  HRESULT(STDMETHODCALLTYPE* SetProcessingPeriod)(StandIn* self, LPCWSTR deviceId, INT64* period);
  HRESULT(STDMETHODCALLTYPE* GetShareMode)(StandIn* self, LPCWSTR deviceId, void* mode);
  HRESULT(STDMETHODCALLTYPE* SetShareMode)(StandIn* self, LPCWSTR deviceId, void* mode);
  HRESULT(STDMETHODCALLTYPE* GetPropertyValue)(StandIn* self, LPCWSTR deviceId, BOOL fxStore,
                                               const PROPERTYKEY* key, PROPVARIANT* value);
  HRESULT(STDMETHODCALLTYPE* SetPropertyValue)(StandIn* self, LPCWSTR deviceId, BOOL fxStore,
                                               const PROPERTYKEY* key, PROPVARIANT* value);
  HRESULT(STDMETHODCALLTYPE* SetDefaultEndpoint)(StandIn* self, LPCWSTR deviceId, ERole role);
  HRESULT(STDMETHODCALLTYPE* SetEndpointVisibility)(StandIn* self, LPCWSTR deviceId, INT visible);
};
static_assert(offsetof(MethodTable, GetMixFormat) == 3 * sizeof(void*), "the first method after IUnknown's");
static_assert(offsetof(MethodTable, GetPropertyValue) == 10 * sizeof(void*), "the property read is slot 10");
static_assert(offsetof(MethodTable, SetPropertyValue) == 11 * sizeof(void*), "the property write is slot 11");
static_assert(sizeof(MethodTable) == 14 * sizeof(void*), "fourteen slots");

// A COM object is a pointer to its method table, then what it keeps.
struct StandIn {
  const MethodTable* table;
  std::atomic<long> references;
};

HRESULT STDMETHODCALLTYPE QueryInterface(StandIn* self, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != kInterface) return E_NOINTERFACE;
  ++self->references;
  *ppv = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE AddRef(StandIn* self) { return static_cast<ULONG>(++self->references); }
ULONG STDMETHODCALLTYPE Release(StandIn* self) {
  const long left = --self->references;
  if (left == 0) {
    delete self;
    --liveObjects;
  }
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE GetMixFormat(StandIn*, LPCWSTR, WAVEFORMATEX**) {
  Record(3);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE GetDeviceFormat(StandIn*, LPCWSTR, INT, WAVEFORMATEX**) {
  Record(4);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE SetDeviceFormat(StandIn*, LPCWSTR, WAVEFORMATEX*, WAVEFORMATEX*) {
  Record(5);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE GetProcessingPeriod(StandIn*, LPCWSTR, INT, INT64*, INT64*) {
  Record(6);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE SetProcessingPeriod(StandIn*, LPCWSTR, INT64*) {
  Record(7);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE GetShareMode(StandIn*, LPCWSTR, void*) {
  Record(8);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE SetShareMode(StandIn*, LPCWSTR, void*) {
  Record(9);
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE GetPropertyValue(StandIn*, LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                           PROPVARIANT* value) {
  Record(10, fxStore, key);
  if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
  PropVariantInit(value);
  if (!fxStore) return E_NOTIMPL;  // the endpoint's own store is not kept here
  std::wstring path;
  if (!FxStoreKey(deviceId, path)) return E_INVALIDARG;
  return ReadValue(path, ValueName(*key), value);
}

HRESULT STDMETHODCALLTYPE SetPropertyValue(StandIn*, LPCWSTR deviceId, BOOL fxStore, const PROPERTYKEY* key,
                                           PROPVARIANT* value) {
  Record(11, fxStore, key);
  if (deviceId == nullptr || key == nullptr || value == nullptr) return E_POINTER;
  if (!fxStore) return E_NOTIMPL;
  std::wstring path;
  if (!FxStoreKey(deviceId, path)) return E_INVALIDARG;
  return WriteValue(path, ValueName(*key), *value);
}

HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(StandIn*, LPCWSTR, ERole) {
  Record(12);
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE SetEndpointVisibility(StandIn*, LPCWSTR, INT) {
  Record(13);
  return E_NOTIMPL;
}

constexpr MethodTable kMethods{QueryInterface,      AddRef,           Release,          GetMixFormat,
                               GetDeviceFormat,     SetDeviceFormat,  GetProcessingPeriod,
                               SetProcessingPeriod, GetShareMode,     SetShareMode,     GetPropertyValue,
                               SetPropertyValue,    SetDefaultEndpoint, SetEndpointVisibility};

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
    auto* object = new (std::nothrow) StandIn{&kMethods, {1}};
    if (object == nullptr) return E_OUTOFMEMORY;
    ++liveObjects;
    const HRESULT hr = object->table->QueryInterface(object, riid, ppv);
    object->table->Release(object);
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
  if (rclsid != kClass) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

extern "C" UINT STDAPICALLTYPE StandInRecordedCalls(StandInCall* calls, UINT capacity) {
  AcquireSRWLockShared(&recordLock);
  const UINT count = static_cast<UINT>(record.size());
  for (UINT i = 0; i < count && i < capacity && calls != nullptr; ++i) calls[i] = record[i];
  ReleaseSRWLockShared(&recordLock);
  return count;
}

extern "C" void STDAPICALLTYPE StandInClearCalls() {
  AcquireSRWLockExclusive(&recordLock);
  record.clear();
  ReleaseSRWLockExclusive(&recordLock);
}
