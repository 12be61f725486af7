// What the Wine session gives the unit tests: the two endpoints of ALSA's
// null device, whose GUIDs wine.sh pins, and planting of registry values
// under their keys with Wine's own reg program.
#pragma once

#include <string>
#include <vector>

#include "StandInRecord.h"
#include "facade/AudioModule.h"
#include "platform/WinApi.h"

namespace wineprefix {

korvane::AudioEndpointInfo RenderEndpoint();
korvane::AudioEndpointInfo CaptureEndpoint();

// "{8F1A...}" as Wine writes GUIDs: braced, upper case.
std::wstring GuidText(const GUID& guid);

// "SOFTWARE\...\MMDevices\Audio\Render\{GUID}\FxProperties" and the like.
std::wstring FxPropertiesKey(const korvane::AudioEndpointInfo& endpoint);

// Removes the endpoint's FxProperties key with everything in it.
void ClearFxProperties(const korvane::AudioEndpointInfo& endpoint);

// Imports `lines` (the body of a .reg file, keys in brackets and "name"=value
// lines) with `reg import`; true when reg reports success.
bool ImportRegistry(const std::wstring& lines);

// The calls of our stand-in policy-configuration server's methods, oldest
// first, and forgetting them. The stand-in is loaded here and stays loaded, so
// this is the record of the instance COM loads from the same file.
std::vector<StandInCall> StandInCalls();
void ClearStandInCalls();

}  // namespace wineprefix
