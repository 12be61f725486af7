// The platform steps the library takes in several places, each written once.
// Each returns the HRESULT of the step that failed and logs and throws
// nothing, so that every caller keeps its own message and its own policy
// (throw, report false, abandon an endpoint).
#pragma once

#include "platform/ComPtr.h"
#include "platform/WinApi.h"

namespace korvane::platform {

// A new multimedia device enumerator.
HRESULT CreateDeviceEnumerator(ComPtr<IMMDeviceEnumerator>& enumerator);

// The kernel-streaming control of the device whose device topology is
// `topology`: its device id, the device of that id, IKsControl activated on it.
HRESULT ActivateKsControlOf(IMMDeviceEnumerator* enumerator, IDeviceTopology* topology,
                            ComPtr<IKsControl>& ksControl);

}  // namespace korvane::platform
