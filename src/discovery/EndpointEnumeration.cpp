/*
 * Asks the platform which endpoints of one data flow are active and returns their GUIDs, which
 * GetAudioEndpoints uses to pick the matching registry keys. Each device's property store is
 * opened for reading to fetch the friendly name, which is only logged, and the GUID. A failed
 * platform call throws with its code, so the caller gets a complete list or none.
 */
#include "addressing/Messages.h"
#include "discovery/AudioModulesUtils.h"
#include "platform/CoreAudio.h"
#include "platform/ScopedCoMem.h"
#include "platform/ScopedPropVariant.h"

namespace korvane::AudioModulesUtils {

using addressing::Compose;
using addressing::ThrowWithCode;
using platform::ComPtr;
using platform::RequireResult;

std::vector<GUID> GetActiveEndpointGuids(EndpointFlow flow, KorvaneLogger& logger) {
  std::vector<GUID> guids;
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = platform::CreateDeviceEnumerator(enumerator);
  if (FAILED(hr)) ThrowWithCode("CoCreateInstance() failed with status: 0x", hr);

  ComPtr<IMMDeviceCollection> collection;
  // The cast passes the number through unchanged, so EndpointFlow must number its flows as
  // EDataFlow does.
  hr = RequireResult(
      enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(flow), DEVICE_STATE_ACTIVE, collection.Put()),
      collection);
  if (FAILED(hr)) ThrowWithCode("EnumAudioEndpoints() failed with status: ", hr);
  UINT count = 0;
  hr = collection->GetCount(&count);
  if (FAILED(hr)) ThrowWithCode("pCollection->GetCount() failed with status: ", hr);

  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    hr = RequireResult(collection->Item(i, device.Put()), device);
    if (FAILED(hr)) ThrowWithCode("pCollection->Item() failed with status: ", hr);
    // Declared inside the loop, so one device's id text and property store are released before the
    // next device is opened.
    platform::CoTaskMemText id;
    hr = device->GetId(id.Put());
    if (FAILED(hr)) ThrowWithCode("pEndpoint->GetId() failed with status: ", hr);
    ComPtr<IPropertyStore> properties;
    hr = RequireResult(device->OpenPropertyStore(STGM_READ, properties.Put()), properties);
    if (FAILED(hr)) ThrowWithCode("pEndpoint->OpenPropertyStore() failed with status: ", hr);

    platform::PropVariantHolder value;
    hr = properties->GetValue(PKEY_Device_FriendlyName, value.Put());
    if (FAILED(hr)) ThrowWithCode("pProps->GetValue() failed with status: ", hr);
    logger.Log(0, Compose("Endpoint #", i, ": \"", platform::TextOf(value.Get()), "(", platform::ToWString(id), ")"));

    // The same holder is filled again here, so the friendly name has to be logged before this
    // call.
    hr = properties->GetValue(PKEY_AudioEndpoint_GUID, value.Put());
    if (FAILED(hr)) ThrowWithCode("pProps->GetValue() failed with status: ", hr);
    const std::wstring guidText = platform::TextOf(value.Get());
    logger.Log(0, Compose("GUID #", i, ": ", guidText));
    guids.push_back(addressing::StringToGuid(guidText));
  }
  return guids;
}

}  // namespace korvane::AudioModulesUtils
