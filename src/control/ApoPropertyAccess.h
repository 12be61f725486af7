// Values in an endpoint's FX property store, where APO modules keep their
// parameter blocks and on/off flags, read and written through the audio
// policy-configuration object. The accessors answer true or false and log
// nothing: the operations that call them turn a false into their own texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addressing/Conversions.h"
#include "facade/AudioModule.h"
#include "platform/ScopedCoMem.h"
#include "platform/WinApi.h"

namespace korvane::control {

// Only the endpoint's `endpointGuid` and `flow` are used: the platform id is
// looked up afresh among the active endpoints of that flow on every call.
// `keyText` is "GUID,number"; a ',' after the number changes nothing.
// Throws std::bad_alloc when the copy of `bytes` written cannot be allocated.
bool SetApoPropertyBinaryBlob(const AudioEndpointInfo& endpoint, const std::wstring& keyText,
                              addressing::ByteSpan bytes);
// On true `bytes` holds exactly the stored block; on false it is untouched.
bool GetApoPropertyBinaryBlob(const AudioEndpointInfo& endpoint, const std::wstring& keyText,
                              addressing::Bytes& bytes);
bool SetApoPropertyDword(const AudioEndpointInfo& endpoint, const std::wstring& keyText, std::uint32_t value);
// `value` is written only on true.
bool GetApoPropertyDword(const AudioEndpointInfo& endpoint, const std::wstring& keyText, std::uint32_t& value);

// Where an APO module's on/off flag lives: its own GUID as the property set,
// the FX property id of its type as the property id. The module's level does
// not enter, so a wrapped and an unwrapped module of one GUID and type share it.
std::wstring BuildApoModuleKey(const AudioModule& module);

// ---- The steps each accessor takes -----------------------------------------

// The platform id of the active endpoint of the record's flow whose id carries
// the record's GUID. The search stops at the first endpoint that cannot be read.
bool FindEndpointDeviceId(const AudioEndpointInfo& endpoint, platform::CoTaskMemText& id);
// The GUID after the last '.' of a platform endpoint id.
bool GetEndpointGuidFromDeviceId(std::wstring_view id, GUID& guid);
// `key` is zeroed first; on false its content means nothing.
bool ParsePropertyKey(const std::wstring& keyText, PROPERTYKEY& key);

}  // namespace korvane::control
