// The registry as the replay needs it: each endpoint's key and its two
// subkeys with every value as stored (and what the policy-configuration
// object answers for the FX values), keys that deny reading, and the keys
// under Render and Capture that belong to no endpoint.
#include <algorithm>
#include <cwctype>
#include <optional>
#include <utility>

#include "Internal.h"

namespace korvane::snapshot::detail {

namespace {

const wchar_t kAudioKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

struct Value {
  std::wstring name;
  DWORD type = 0;
  machinefile::Bytes data;
};

std::string KeyObject(const std::wstring& path) { return "registry key " + Quoted(Utf8(path)); }

// Every value of an open key, in the key's order.
std::vector<Value> ReadValues(HKEY key, const std::wstring& path) {
  DWORD count = 0, longestName = 0, longestData = 0;
  const LONG info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                                     &longestData, nullptr, nullptr);
  if (info != ERROR_SUCCESS) Fail("RegQueryInfoKeyW", KeyObject(path), HRESULT_FROM_WIN32(info));
  // Registry names are at most 16383 characters; data this tool keeps, far
  // less than the cap.
  constexpr std::size_t kMostName = 16384;
  constexpr std::size_t kMostData = std::size_t{64} << 20;
  std::vector<Value> values;
  // The measured length leaves out the terminating null, which RegEnumValueW needs room for.
  std::vector<wchar_t> name(std::min<std::size_t>(longestName + 1, kMostName));
  // At least 16 bytes, so that the buffer has storage even when every value is empty.
  std::vector<BYTE> data(std::clamp<std::size_t>(longestData, 16, kMostData));
  // The index advances only once a value is stored, so a retry with larger buffers reads the same
  // value. Both lengths are set again on each pass because the call overwrites them with the sizes
  // it found.
  for (DWORD index = 0;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG result = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value that grew since the key was measured, or a measure that was
    // short: more room, and the same value again.
    const bool fits = result == ERROR_SUCCESS && nameLength < name.size() && dataLength <= data.size();
    if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && !fits)) {
      // With both buffers at their caps another pass could not go differently, so the read fails
      // here instead of looping forever. While either one is below its cap, it still grows.
      if (name.size() >= kMostName && data.size() >= kMostData) {
        Fail("RegEnumValueW", KeyObject(path), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
      }
      name.resize(std::min(name.size() * 2, kMostName));
      // The size the call reported is used where doubling falls short: a 16-byte buffer and a
      // 100-byte value give 100, not 32.
      data.resize(std::min(std::max<std::size_t>(data.size() * 2, dataLength), kMostData));
      continue;
    }
    if (result != ERROR_SUCCESS) Fail("RegEnumValueW", KeyObject(path), HRESULT_FROM_WIN32(result));
    // Built from the returned lengths, not up to a null, so the data keeps every stored byte,
    // including nulls inside or at the end.
    values.push_back(Value{std::wstring(name.data(), nameLength), type,
                           machinefile::Bytes(data.begin(), data.begin() + dataLength)});
    ++index;
  }
  return values;
}

}  // namespace

// Results go to two places: values and answers into the endpoint's own document, and keys that
// deny reading into the shared `registry` array. Any other failure throws through Fail and ends
// the snapshot.
void ReadEndpointKeys(Endpoint& endpoint, PolicyConfig& policyConfig, Json& registry, std::vector<std::string>& notes) {
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  std::wstring guid;
  // GuidText writes lowercase hex digits. Registry lookups ignore case, so the uppercase form
  // matters only for the path as it is recorded.
  for (const char c : GuidText(endpoint.guid)) guid.push_back(static_cast<wchar_t>(std::towupper(c)));
  const std::wstring path = kAudioKey + std::wstring(endpoint.flow == eCapture ? L"Capture\\" : L"Render\\") + guid;
  const auto denied = [&](const std::wstring& key) {
    registry.push_back(Json{{field::kKey, Utf8(key)}, {field::kDenyRead, true}});
  };
  platform::RegKey key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put());
  if (result == ERROR_FILE_NOT_FOUND) {
    // A missing key is a state to replay, not an error: it is recorded as false, and there are no
    // subkeys to look for.
    endpoint.document[field::kRegistryKey] = false;
    return;
  }
  // Without the endpoint's key its subkeys cannot be opened through it, so the one entry for the
  // parent stands for them all.
  if (result == ERROR_ACCESS_DENIED) return denied(path);
  if (result != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(path), HRESULT_FROM_WIN32(result));
  if (!key) Fail("RegOpenKeyExW", KeyObject(path), E_POINTER);
  // Gathered apart from the stored values and added at the end only if there are any, so an
  // endpoint without answers has no such member.
  Json answers = Json::object();
  for (const auto& [member, subkey] : {std::make_pair(field::kProperties, L"Properties"),
                                       std::make_pair(field::kFxProperties, L"FxProperties")}) {
    const std::wstring subpath = path + L"\\" + subkey;
    platform::RegKey sub;
    result = RegOpenKeyExW(key.Get(), subkey, 0, KEY_READ, sub.Put());
    // A missing subkey leaves its member out of the document, while one that exists without values
    // gives an empty object; the two stay distinct.
    if (result == ERROR_FILE_NOT_FOUND) continue;
    if (result == ERROR_ACCESS_DENIED) {
      // Only this subkey is marked as denied; the loop goes on, so the other one is still read.
      denied(subpath);
      continue;
    }
    if (result != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(subpath), HRESULT_FROM_WIN32(result));
    if (!sub) Fail("RegOpenKeyExW", KeyObject(subpath), E_POINTER);
    Json values = Json::object();
    const bool fx = std::string(member) == field::kFxProperties;
    for (const Value& value : ReadValues(sub.Get(), subpath)) {
      // The value is still recorded below; the note only tells the user that its name in the file
      // differs from the one in the registry.
      if (unicode::HasLoneSurrogate(value.name)) {
        notes.push_back(object + " value " + Quoted(Utf8(value.name)) + " has a name that UTF-8 cannot hold (a lone "
                        "surrogate); the file names it with U+FFFD in its place");
      }
      values[Utf8(value.name)] = machinefile::RegistryValueJson(value.type, value.data);
      if (!fx) continue;
      // Asked only for FX values, under the name as the registry holds it, not its UTF-8 form. A
      // value that gets no answer here is still kept among the stored ones.
      if (std::optional<Json> answer = policyConfig.Answer(endpoint, value.name, object)) {
        answers[Utf8(value.name)] = std::move(*answer);
      }
    }
    endpoint.document[member] = std::move(values);
  }
  if (!answers.empty()) endpoint.document[field::kFxAnswers] = std::move(answers);
}

// Needs the complete endpoint list, which ReadMachine has gathered by then; an endpoint left out
// of it would have its key recorded as a stray.
void ReadStrayKeys(const std::vector<Endpoint>& endpoints, Json& registry) {
  for (const auto& [flow, name] : {std::make_pair(eRender, L"Render"), std::make_pair(eCapture, L"Capture")}) {
    const std::wstring path = kAudioKey + std::wstring(name);
    platform::RegKey list;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, list.Put());
    // Unlike a single endpoint's key, the Render or Capture key must open: a missing or denied one
    // ends the snapshot.
    if (opened != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(path), HRESULT_FROM_WIN32(opened));
    if (!list) Fail("RegOpenKeyExW", KeyObject(path), E_POINTER);
    DWORD count = 0, longest = 0;
    const LONG info = RegQueryInfoKeyW(list.Get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (info != ERROR_SUCCESS) Fail("RegQueryInfoKeyW", KeyObject(path), HRESULT_FROM_WIN32(info));
    // Key names are at most 255 characters.
    std::vector<wchar_t> buffer(std::max<DWORD>(longest, 255) + 1);
    for (DWORD index = 0; index < count; ++index) {
      // Set again for each key, because the call replaces the buffer's size with the length of the
      // name it wrote.
      DWORD length = static_cast<DWORD>(buffer.size());
      const LONG result = RegEnumKeyExW(list.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      // The count was taken before the loop, so keys deleted since then make the list end early;
      // that is no failure.
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) Fail("RegEnumKeyExW", KeyObject(path), HRESULT_FROM_WIN32(result));
      const std::wstring key(buffer.data(), std::min<std::size_t>(length, buffer.size() - 1));
      const std::optional<GUID> guid = GuidFrom(key, KeyObject(path));
      // The flow must match as well as the GUID: a render endpoint's GUID found under Capture is
      // still a stray. A key name that yields no GUID matches no endpoint and is recorded too.
      const bool isEndpoint = guid && std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& endpoint) {
                                return endpoint.flow == flow && IsEqualGUID(*guid, endpoint.guid);
                              });
      // The entry holds the path alone; the key's values and subkeys are not read.
      if (!isEndpoint) registry.push_back(Json{{field::kKey, Utf8(path + L"\\" + key)}});
    }
  }
}

}  // namespace korvane::snapshot::detail
