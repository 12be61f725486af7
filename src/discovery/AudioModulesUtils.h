// Module discovery: the whole interface the facade and the control code see.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "addressing/Conversions.h"
#include "facade/AudioModule.h"
#include "facade/KorvaneLogger.h"
#include "platform/ComPtr.h"
#include "platform/ScopedRegKey.h"

namespace korvane::AudioModulesUtils {

// ---- Discovery driver ------------------------------------------------------

// A new, complete catalogue: firmware modules first, then APO modules.
// Catches nothing: any failure leaves as an exception.
ModuleCatalogue DiscoverAudioModules(KorvaneLogger& logger);

// ---- Firmware modules ------------------------------------------------------

// The firmware modules behind the active endpoints.
ModuleCatalogue DiscoverFwModules(KorvaneLogger& logger);

using PinIdSet = std::set<std::uint32_t>;

// One step of the walk from an endpoint towards the DSP, inside one device
// topology: from `part` to the next connector, against the data flow for
// render and with it for capture, setting every selector on the way. 0: the
// connector reached is in `endPart` and `connector`; 1: none was reached;
// negative: the HRESULT of the platform call that failed.
std::int32_t WalkPartsToConnector(KorvaneLogger& logger, EndpointFlow flow, platform::ComPtr<IPart> part,
                                  platform::ComPtr<IPart>& endPart, platform::ComPtr<IConnector>& connector,
                                  platform::ComPtr<IMMDeviceEnumerator> enumerator, bool& useSoftwareIoPins,
                                  PinIdSet& pinIds);

// ---- APO modules -----------------------------------------------------------

// The property ids of the four effect slots of an endpoint's FX store,
// indexed by ModuleType.
inline constexpr const wchar_t* FxPropertyIds[4] = {L"1", L"5", L"6", L"7"};
inline constexpr const wchar_t* kFxSlotPropertySet = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
inline constexpr const wchar_t* kWrappedModuleList = L"{bac22de4-cf4d-4c1e-8ad6-2ba11e3b7c47},5";

// The APO modules named in the active endpoints' FX properties.
ModuleCatalogue DiscoverApoModules(KorvaneLogger& logger);

// ---- Endpoints in the registry ---------------------------------------------

enum class EndpointPropertyStore : std::int32_t { Properties = 0, FxProperties = 1 };

// The value that names an endpoint's device path, in its Properties key.
inline constexpr const wchar_t* kDevicePathValue = devicepath::kValueName;

// The active endpoints, capture first, with device id and name from the registry.
std::vector<AudioEndpointInfo> GetAllAudioEndpoints(KorvaneLogger& logger);
std::vector<AudioEndpointInfo> GetAudioEndpoints(EndpointFlow flow, KorvaneLogger& logger);

// The endpoint's Properties or FxProperties key; empty when it does not exist.
platform::RegKey OpenEndpointPropertyKey(const AudioEndpointInfo& endpoint, EndpointPropertyStore store);

// One value of that key as bytes (text in its UTF-16LE form with an extra
// terminator); empty when the key or the value does not exist. Logs the value.
addressing::Bytes GetEndpointRegistryValue(const AudioEndpointInfo& endpoint, EndpointPropertyStore store,
                                           const std::wstring& valueName, KorvaneLogger& logger);

// The endpoint's device id and endpoint name, cut out of the device path value
// in its Properties key (both empty when there is none). Logs the value read.
void ReadDeviceIdAndName(AudioEndpointInfo& endpoint, KorvaneLogger& logger);

// Cut out of a device path value P0\P1\P2\F0#F1#F2#F3\N: F1 and N (N without
// the two terminators the value read brings along).
std::wstring ParseDeviceId(const std::wstring& text);
std::wstring ParseEndpointName(const std::wstring& text);

// ---- Active endpoints ------------------------------------------------------

// The GUIDs of the active endpoints of `flow`, in the platform's order.
std::vector<GUID> GetActiveEndpointGuids(EndpointFlow flow, KorvaneLogger& logger);

}  // namespace korvane::AudioModulesUtils
