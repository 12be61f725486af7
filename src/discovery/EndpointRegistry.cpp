/*
 * Links the active endpoints the platform reports with what the registry stores about them. The
 * listing functions walk the capture or render key, keep the subkeys whose GUID is active, and
 * have each one's device path value read and cut into device id and name. Those reads go through
 * one typed value reader, which opens the endpoint's property key, logs what it finds and hands
 * back plain bytes. A missing key or value comes back as an empty result, while other open and
 * read failures leave as exceptions. An endpoint's GUID and flow must be set before any read,
 * since the key path is built from them.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "addressing/Messages.h"
#include "devicepath/DevicePath.h"
#include "discovery/AudioModulesUtils.h"
#include "platform/ScopedCoMem.h"
#include "platform/ScopedRegKey.h"

namespace korvane::AudioModulesUtils {

using addressing::Bytes;
using addressing::AppendTo;
using addressing::Compose;
using addressing::ComposeNarrow;
using addressing::Hex;

namespace {

constexpr const wchar_t* kRenderKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr const wchar_t* kCaptureKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

// Registry names are at most 255 characters with their terminator.
constexpr DWORD kKeyNameChars = 255;
constexpr DWORD kClassNameChars = 260;
// A binary value's log line shows this many bytes at most.
constexpr std::size_t kShownBinaryBytes = 33;

// Null for a flow that has no list key, such as NotSet; both callers turn that into an exception
// before the pointer is used.
const wchar_t* ListKeyOf(EndpointFlow flow) {
  switch (flow) {
    case EndpointFlow::Render:
      return kRenderKey;
    case EndpointFlow::Capture:
      return kCaptureKey;
    default:
      return nullptr;
  }
}

[[noreturn]] void ThrowValueReadFailure(LONG code) {
  throw std::runtime_error(ComposeNarrow("Could not read registry value. RegQueryValueEx: 0x", Hex(code)));
}

// Expects text that is empty or ends in a terminator, because the last character is cut from the
// line: three units 'A', 'B', zero are shown as AB. The REG_SZ branch of the reader sees to that
// before calling.
void LogString(KorvaneLogger& logger, const std::wstring& valueName, const std::wstring& text) {
  const std::wstring shown = text.empty() ? text : text.substr(0, text.size() - 1);
  logger.Log(0, Compose("[REG_SZ] Registry key value name: ", valueName, '\n', "Value get: ", shown));
}

void LogBinary(KorvaneLogger& logger, const std::wstring& valueName, const Bytes& bytes) {
  std::wstring message = Compose("[REG_BINARY] Registry key value name: ", valueName, '\n', "Binary value get:", '\n');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    AppendTo(message, "0x", Hex(static_cast<std::uint32_t>(bytes[i])), ' ');
    if (i + 1 == kShownBinaryBytes) {
      AppendTo(message, "...", '\n');
      break;
    }
  }
  AppendTo(message, "Value size in bytes: ", bytes.size(), '\n');
  logger.Log(0, message);
}

// The size shown is a fixed 4, matching the four bytes the reader returns even when the stored
// value was shorter.
void LogDword(KorvaneLogger& logger, const std::wstring& valueName, DWORD value) {
  logger.Log(0, Compose("[REG_DWORD] Registry key value name: ", valueName, '\n', "Value get: ", value, " (0x",
                        Hex(value), ")", '\n', "Value size in bytes: ", 4));
}

}  // namespace

std::vector<AudioEndpointInfo> GetAllAudioEndpoints(KorvaneLogger& logger) {
  logger.Log(0, L"Calling GetAudioEndpoints() for CAPTURE path...");
  std::vector<AudioEndpointInfo> endpoints = GetAudioEndpoints(EndpointFlow::Capture, logger);
  logger.Log(0, L"Calling GetAudioEndpoints() for RENDER path...");
  std::vector<AudioEndpointInfo> render = GetAudioEndpoints(EndpointFlow::Render, logger);
  endpoints.insert(endpoints.end(), render.begin(), render.end());
  return endpoints;
}

// The result follows the order of the registry's subkeys, not that of the active GUID list, which
// serves only as a filter. An active endpoint without a subkey here is therefore absent from the
// result.
std::vector<AudioEndpointInfo> GetAudioEndpoints(EndpointFlow flow, KorvaneLogger& logger) {
  std::vector<AudioEndpointInfo> endpoints;
  const std::vector<GUID> active = GetActiveEndpointGuids(flow, logger);
  const wchar_t* listKey = ListKeyOf(flow);
  if (listKey == nullptr) throw std::runtime_error("Unsupported endpoint type. Use either 'Capture' or 'Render'.");

  platform::RegKey list;
  if (RegOpenKeyW(HKEY_LOCAL_MACHINE, listKey, list.Put()) != ERROR_SUCCESS) {
    throw std::runtime_error("Unable to open registry key");
  }
  // A failed query leaves the count at 0: nothing is enumerated then.
  WCHAR className[kClassNameChars] = {};
  // In and out: the buffer's capacity goes in, the length of the class name comes out. Only the
  // subkey count is used afterwards.
  DWORD classChars = kClassNameChars;
  DWORD subkeys = 0;
  RegQueryInfoKeyW(list.Get(), className, &classChars, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);

  for (DWORD index = 0; index < subkeys; ++index) {
    WCHAR name[kKeyNameChars] = {};
    DWORD nameChars = kKeyNameChars;
    if (RegEnumKeyExW(list.Get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      // The count was taken once before the loop, so a subkey removed since then can make an index
      // fail; that index is skipped and the others are still tried.
      continue;
    }
    // On success the length excludes the terminator. The cap of 254 keeps the string inside the
    // buffer whatever length is reported.
    const GUID guid = addressing::StringToGuid(std::wstring(name, std::min(nameChars, kKeyNameChars - 1)));
    bool isActive = false;
    for (const GUID& candidate : active) isActive = isActive || candidate == guid;
    if (!isActive) continue;

    AudioEndpointInfo endpoint;
    endpoint.endpointGuid = guid;
    endpoint.flow = flow;
    // Needs the GUID and flow assigned just above: they select the key that is read.
    ReadDeviceIdAndName(endpoint, logger);
    endpoints.push_back(std::move(endpoint));
  }
  return endpoints;
}

// Builds list key, GUID text and suffix into one path, for example
// ...\Audio\Render\{GUID}\FxProperties; StringFromCLSID supplies the braces. Only "not found"
// gives an empty key. Any other failure, such as access denied (code 5), throws, so callers can
// take empty to mean absent.
platform::RegKey OpenEndpointPropertyKey(const AudioEndpointInfo& endpoint, EndpointPropertyStore store) {
  platform::CoTaskMemText guidText;
  if (FAILED(StringFromCLSID(endpoint.endpointGuid, guidText.Put())) || !guidText) {
    throw std::runtime_error("StringFromCLSID() call failed");
  }
  const wchar_t* suffix = nullptr;
  switch (store) {
    case EndpointPropertyStore::Properties:
      suffix = L"\\Properties";
      break;
    case EndpointPropertyStore::FxProperties:
      suffix = L"\\FxProperties";
      break;
    default:
      throw std::runtime_error("Unsupported endpoint property type.");
  }
  const wchar_t* listKey = ListKeyOf(endpoint.flow);
  if (listKey == nullptr) throw std::runtime_error("Unsupported endpoint data flow.");
  const std::wstring path = Compose(listKey, L"\\", guidText.Get(), suffix);
  // The path holds its own copy of the text by now, so the COM allocation can go before the
  // registry call.
  guidText.Reset();

  platform::RegKey key;
  const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put());
  if (result == ERROR_FILE_NOT_FOUND) return {};
  if (result != ERROR_SUCCESS) {
    throw std::runtime_error(ComposeNarrow("Could not read registry value. RegOpenKeyEx: 0x", Hex(result)));
  }
  return key;
}

// Asks twice: first for type and size, then for the data in a buffer of that size. An empty result
// does not tell a missing value from a binary value of zero length.
Bytes GetEndpointRegistryValue(const AudioEndpointInfo& endpoint, EndpointPropertyStore store,
                               const std::wstring& valueName, KorvaneLogger& logger) {
  const platform::RegKey key = OpenEndpointPropertyKey(endpoint, store);
  if (!key) return {};
  DWORD type = REG_NONE;
  DWORD size = 0;
  // With no data buffer the call succeeds and reports just the type and the byte count.
  LONG result = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (result == ERROR_FILE_NOT_FOUND) return {};
  if (result != ERROR_SUCCESS) ThrowValueReadFailure(result);

  switch (type) {
    case REG_SZ: {
      // Read as bytes: an odd byte count stays within the buffer, and the
      // text keeps the whole code units it holds.
      Bytes stored(size);
      // Capacity going in: a value that grew since the size query fails with "more data" and
      // throws instead of overrunning the buffer.
      DWORD read = size;
      result = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, stored.data(), &read);
      if (result != ERROR_SUCCESS) ThrowValueReadFailure(result);
      std::wstring text = addressing::BytesToWideString(stored);
      // Strings are stored with their terminating zero, which the log and
      // the name cut out of a device path drop; a value stored without it
      // reads as if it had one, so that no real character is dropped.
      if (!text.empty() && text.back() != L'\0') text.push_back(L'\0');
      LogString(logger, valueName, text);
      // The conversion adds a further terminator. "AB" stored with its zero is 6 bytes and leaves
      // as 8; stored without it, 4 bytes also become 8. ParseEndpointName relies on those two
      // closing zeros.
      return addressing::WideStringToBytes(text);
    }
    case REG_BINARY: {
      Bytes bytes(size);
      DWORD read = size;
      result = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, bytes.data(), &read);
      if (result != ERROR_SUCCESS) ThrowValueReadFailure(result);
      LogBinary(logger, valueName, bytes);
      return bytes;
    }
    case REG_DWORD: {
      // Never more than four bytes: a larger value fails the read with more
      // data; a shorter one fills the low bytes and leaves the rest zero.
      std::uint8_t raw[sizeof(DWORD)] = {};
      DWORD read = sizeof(raw);
      result = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, raw, &read);
      if (result != ERROR_SUCCESS) ThrowValueReadFailure(result);
      // Low byte first: 34 12 00 00 gives 0x1234. The top byte is widened to DWORD before the
      // shift, since as an int a value of 0x80 or more would reach the sign bit.
      const DWORD value = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<DWORD>(raw[3]) << 24);
      LogDword(logger, valueName, value);
      return Bytes(raw, raw + sizeof(raw));
    }
    default:
      // Other text types, such as REG_EXPAND_SZ and REG_MULTI_SZ, end here too.
      throw std::runtime_error("Unsupported registry value type");
  }
}

// Fills only the two text fields and reads the GUID and flow already in `endpoint`. Exceptions
// from the value read pass through, so a device path of an unsupported type ends the caller's
// discovery run.
void ReadDeviceIdAndName(AudioEndpointInfo& endpoint, KorvaneLogger& logger) {
  const std::wstring path = addressing::BytesToWideString(
      GetEndpointRegistryValue(endpoint, EndpointPropertyStore::Properties, kDevicePathValue, logger));
  endpoint.deviceId = ParseDeviceId(path);
  endpoint.endpointName = ParseEndpointName(path);
}

std::wstring ParseDeviceId(const std::wstring& text) { return devicepath::DeviceIdOf(std::wstring_view(text)); }

std::wstring ParseEndpointName(const std::wstring& text) {
  return devicepath::EndpointNameOf(std::wstring_view(text));
}

}  // namespace korvane::AudioModulesUtils
