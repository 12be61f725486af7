/*
 * Chains COM calls so that each step runs only if the one before it succeeded, and reports a
 * success that yields a null interface as E_POINTER.
 */
#include "platform/CoreAudio.h"

#include "platform/ScopedCoMem.h"

namespace korvane::platform {

HRESULT CreateDeviceEnumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
  return RequireResult(CoCreateInstance(IidOf<MMDeviceEnumerator>(), nullptr, CLSCTX_ALL,
                                        IidOf<IMMDeviceEnumerator>(), enumerator.PutVoid()),
                       enumerator);
}

HRESULT ActivateKsControlOf(IMMDeviceEnumerator* enumerator, IDeviceTopology* topology,
                            ComPtr<IKsControl>& ksControl) {
  CoTaskMemText deviceId;
  HRESULT hr = topology->GetDeviceId(deviceId.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IMMDevice> device;
  hr = RequireResult(enumerator->GetDevice(deviceId.Get(), device.Put()), device);
  // The id served only the lookup, so its memory goes back here, on success and failure alike,
  // before the device is activated.
  deviceId.Reset();
  if (FAILED(hr)) return hr;
  return RequireResult(device->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, ksControl.PutVoid()), ksControl);
}

}  // namespace korvane::platform
