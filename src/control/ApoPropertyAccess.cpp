#include "control/ApoPropertyAccess.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "addressing/Messages.h"
#include "discovery/AudioModulesUtils.h"
#include "platform/ComPtr.h"
#include "platform/CoreAudio.h"
#include "platform/ScopedPropVariant.h"
#include "winsdk/PolicyConfig.h"

namespace korvane::control {

using platform::ComPtr;
using platform::RequireResult;

namespace {

// What every read and write needs before its one method call: the endpoint's
// platform id, the policy-configuration object and the parsed key.
struct FxStore {
  platform::CoTaskMemText deviceId;
  ComPtr<winsdk::IPolicyConfig> policyConfig;
  PROPERTYKEY key{};
};

bool OpenFxStore(const AudioEndpointInfo& endpoint, const std::wstring& keyText, FxStore& store) {
  if (!FindEndpointDeviceId(endpoint, store.deviceId)) return false;
  const HRESULT hr = RequireResult(CoCreateInstance(winsdk::CLSID_PolicyConfig, nullptr, CLSCTX_ALL,
                                                    winsdk::IID_IPolicyConfig, store.policyConfig.PutVoid()),
                                   store.policyConfig);
  if (FAILED(hr)) return false;
  return ParsePropertyKey(keyText, store.key);
}

// `value` stays the caller's: the library owns what it writes and never hands
// it to PropVariantClear.
bool WriteValue(const AudioEndpointInfo& endpoint, const std::wstring& keyText, PROPVARIANT& value) {
  FxStore store;
  if (!OpenFxStore(endpoint, keyText, store)) return false;
  return SUCCEEDED(store.policyConfig->SetPropertyValue(store.deviceId.Get(), TRUE, &store.key, &value));
}

bool ReadValue(const AudioEndpointInfo& endpoint, const std::wstring& keyText, platform::PropVariantHolder& value) {
  FxStore store;
  if (!OpenFxStore(endpoint, keyText, store)) return false;
  return SUCCEEDED(store.policyConfig->GetPropertyValue(store.deviceId.Get(), TRUE, &store.key, value.Put()));
}

}  // namespace

bool SetApoPropertyBinaryBlob(const AudioEndpointInfo& endpoint, const std::wstring& keyText,
                              addressing::ByteSpan bytes) {
  // The blob's length is 32 bits wide: a longer block cannot be written, and
  // is never cut down to one that could.
  if (bytes.size > UINT32_MAX) return false;
  // The platform takes the value through a non-const pointer, so it gets a
  // copy of its own rather than the caller's bytes. Without memory for it the
  // allocation's exception leaves, as from every copy the operations make.
  const std::unique_ptr<BYTE[]> buffer(new BYTE[bytes.size]);
  std::copy(bytes.data, bytes.data + bytes.size, buffer.get());
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_BLOB;
  value.blob.cbSize = static_cast<ULONG>(bytes.size);
  value.blob.pBlobData = buffer.get();
  return WriteValue(endpoint, keyText, value);
}

bool GetApoPropertyBinaryBlob(const AudioEndpointInfo& endpoint, const std::wstring& keyText,
                              addressing::Bytes& bytes) {
  platform::PropVariantHolder value;
  if (!ReadValue(endpoint, keyText, value)) return false;
  if (value->vt != VT_BLOB) return false;
  const BLOB& blob = value->blob;
  if (blob.cbSize > 0 && blob.pBlobData == nullptr) return false;  // a length with no bytes behind it
  bytes.assign(blob.pBlobData, blob.pBlobData + blob.cbSize);
  return true;
}

bool SetApoPropertyDword(const AudioEndpointInfo& endpoint, const std::wstring& keyText, std::uint32_t value) {
  PROPVARIANT variant;
  PropVariantInit(&variant);
  variant.vt = VT_UI4;
  variant.ulVal = value;
  return WriteValue(endpoint, keyText, variant);
}

bool GetApoPropertyDword(const AudioEndpointInfo& endpoint, const std::wstring& keyText, std::uint32_t& value) {
  platform::PropVariantHolder variant;
  if (!ReadValue(endpoint, keyText, variant)) return false;
  if (variant->vt != VT_UI4) return false;
  value = variant->ulVal;
  return true;
}

std::wstring BuildApoModuleKey(const AudioModule& module) {
  const auto slot = static_cast<std::size_t>(module.type);
  if (slot >= std::size(AudioModulesUtils::FxPropertyIds)) throw std::out_of_range("Unsupported audio module type");
  return addressing::Compose(addressing::GuidToString(module.moduleGuid), L',',
                             AudioModulesUtils::FxPropertyIds[slot]);
}

bool FindEndpointDeviceId(const AudioEndpointInfo& endpoint, platform::CoTaskMemText& id) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = platform::CreateDeviceEnumerator(enumerator);
  if (FAILED(hr)) return false;
  ComPtr<IMMDeviceCollection> collection;
  hr = RequireResult(enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(endpoint.flow), DEVICE_STATE_ACTIVE,
                                                    collection.Put()),
                     collection);
  if (FAILED(hr)) return false;
  UINT count = 0;
  if (FAILED(collection->GetCount(&count)) || count == 0) return false;

  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(RequireResult(collection->Item(i, device.Put()), device))) return false;
    platform::CoTaskMemText deviceId;
    if (FAILED(device->GetId(deviceId.Put())) || !deviceId) return false;
    // One endpoint whose id carries no GUID ends the search, even if a later
    // one would have matched.
    GUID guid{};
    if (!GetEndpointGuidFromDeviceId(deviceId.Get(), guid)) return false;
    if (IsEqualGUID(guid, endpoint.endpointGuid)) {
      id = std::move(deviceId);
      return true;
    }
  }
  return false;
}

bool GetEndpointGuidFromDeviceId(std::wstring_view id, GUID& guid) {
  // The last of the id's dot-separated elements, found in place: this runs
  // for every endpoint on every APO status call, so neither the id the
  // platform handed out nor an element is copied. A dot at the very end adds
  // no element, and an id of one element has no GUID.
  std::wstring_view text(id);
  if (!text.empty() && text.back() == L'.') text.remove_suffix(1);
  const std::size_t dot = text.rfind(L'.');
  if (dot == std::wstring_view::npos) return false;
  try {
    guid = addressing::StringToGuid(text.substr(dot + 1));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool ParsePropertyKey(const std::wstring& keyText, PROPERTYKEY& key) {
  key = PROPERTYKEY{};
  const std::vector<std::wstring> parts = addressing::SplitString(keyText, L',');
  if (parts.size() != 2) return false;
  try {
    key.fmtid = addressing::StringToGuid(parts[0]);
    // A negative number in range stands for its 32-bit pattern.
    key.pid = static_cast<DWORD>(addressing::ParseShortDecimal(parts[1]));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace korvane::control
