// The snapshot's driver: the Windows version, every endpoint in every state
// with its registry keys and what the policy-configuration object answers for
// its FX values, and the adapters the endpoints are connected to.
#include "Snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <utility>

#include "Internal.h"
#include "winsdk/PolicyConfig.h"

namespace korvane::snapshot {

namespace detail {

// Builds one JSON document describing the machine, in a single pass on the calling thread.
// TakeSnapshot enters the apartment and ReadMachine does the rest: version and manifest first,
// then the complete list of endpoints, then each endpoint's connector and registry keys, and last
// the keys that match no endpoint. The endpoint list has to be complete before the adapter graph
// exists, because the graph uses the ids to tell endpoints from adapters. Each Endpoint carries
// its own part of the document, which the later steps extend. A failure the replay can repeat is
// written into the document; others stop the snapshot with a SnapshotError.
std::string ResultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Gives the registry form in lower case, braces included: 38 characters and the terminator, which
// fit the 40 of the buffer. ReadEndpointKeys raises the letters to upper case for its path.
std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string Utf8(const std::wstring& text) { return unicode::ToUtf8(text); }

void Fail(const std::string& call, const std::string& object, HRESULT hr) {
  throw SnapshotError("cannot read the machine: " + call + " failed on " + object + " with " + ResultText(hr));
}

// `objectKind` is itself the member name ("endpoint" or "adapter") under which the object is
// stored. A null `interfaceName` leaves "interface" out, for calls that ask for no interface. The
// document type keeps insertion order, so the members appear in the file as they are added here.
Json RecordedFailure(const std::string& call, const char* interfaceName, const char* objectKind,
                     const std::string& object, HRESULT hr) {
  Json entry{{"call", call}};
  if (interfaceName != nullptr) entry["interface"] = interfaceName;
  entry[objectKind] = object;
  entry["result"] = ResultText(hr);
  return entry;
}

}  // namespace detail

namespace {

using namespace detail;

// Ends in a backslash, so that callers append "Render" or "Capture" directly.
const wchar_t kAudioKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
constexpr HRESULT kNotAGuid = static_cast<HRESULT>(0x800401F3u);  // CO_E_CLASSSTRING

// The multithreaded apartment, entered for the snapshot and left after it.
class Apartment {
 public:
  Apartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    // S_FALSE, the answer on a thread already in this apartment, is a success and needs its own
    // CoUninitialize. After a failure the constructor throws, so the destructor does not run and
    // there is no unmatched CoUninitialize.
    if (FAILED(hr_)) Fail("CoInitializeEx", "this thread", hr_);
  }
  ~Apartment() { CoUninitialize(); }
  // A copy would call CoUninitialize a second time for one CoInitializeEx.
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  HRESULT hr_;
};

// ---- Windows version ---------------------------------------------------------

bool VersionIs(DWORD field, DWORD major, DWORD minor, WORD servicePack) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  version.wServicePackMajor = servicePack;
  DWORDLONG conditions = 0;
  for (const DWORD bit : {static_cast<DWORD>(VER_MAJORVERSION), static_cast<DWORD>(VER_MINORVERSION),
                          static_cast<DWORD>(VER_SERVICEPACKMAJOR)}) {
    // Each part tested needs its own condition in the mask, here equality.
    if ((field & bit) != 0) conditions = VerSetConditionMask(conditions, bit, VER_EQUAL);
  }
  return VerifyVersionInfoW(&version, field, conditions) != FALSE;
}

// The version as the version test sees it in this process: each number found
// by asking the test whether it is equal.
Json WindowsVersion() {
  constexpr DWORD kMost = 99;
  std::optional<DWORD> major, minor, servicePack;
  // Counts up until the test says yes. For version 6.3 with no service pack, n runs from 0 to 6
  // here, then from 0 to 3 for the minor number, and the service pack is found at 0.
  for (DWORD n = 0; n <= kMost && !major; ++n) {
    if (VersionIs(VER_MAJORVERSION, n, 0, 0)) major = n;
  }
  // The check of `major` comes first in the condition, so the loop is skipped, and `*major` not
  // read, when no major number matched. The next loop does the same with `minor`.
  for (DWORD n = 0; major && n <= kMost && !minor; ++n) {
    if (VersionIs(VER_MAJORVERSION | VER_MINORVERSION, *major, n, 0)) minor = n;
  }
  for (DWORD n = 0; minor && n <= kMost && !servicePack; ++n) {
    if (VersionIs(VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, *major, *minor,
                  static_cast<WORD>(n))) {
      servicePack = n;
    }
  }
  // Set only when the major and minor numbers were found too, so this one test covers all three.
  if (!servicePack) {
    throw SnapshotError("cannot read the machine: VerifyVersionInfoW answered no for every Windows version up to " +
                        std::to_string(kMost) + ".99, service pack " + std::to_string(kMost));
  }
  return Json{{"major", *major}, {"minor", *minor}, {"servicePack", *servicePack}};
}

// Whether this process's manifest declares Windows 8.1 or later, as its
// activation context tells: without that, Windows answers the version test of
// a newer Windows as Windows 8.
bool ManifestDeclaresWindows81() {
  static const GUID kWindows81{0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
  static const GUID kWindows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  alignas(8) unsigned char buffer[4096] = {};
  SIZE_T written = 0;
  // No handle: the process's default context, whose manifest is the program's.
  if (!QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof buffer,
                    &written)) {
    throw SnapshotError("cannot read the machine: QueryActCtxW failed on this process's activation context, so its "
                        "manifest is not known");
  }
  DWORD count = 0;
  // The element count is the first four bytes in both layouts. It is copied out rather than read
  // through a cast pointer, as are the elements below.
  std::memcpy(&count, buffer, sizeof count);
  // Each element is a GUID and its type, in one of two layouts: Windows 10
  // answers the later one (with the highest version tested, elements from
  // offset 8), earlier SDKs declare the first. The size written tells which.
  std::size_t at = 0, size = 0;
  for (const auto& [offset, element] : {std::make_pair(8u, 32u), std::make_pair(4u, 20u)}) {
    // With two elements the later layout takes 8 + 2 * 32 = 72 bytes and the earlier one 4 + 2 *
    // 20 = 44. The two sizes differ for every count, so at most one layout fits.
    if (written == offset + std::size_t{count} * element) {
      at = offset;
      size = element;
      break;
    }
  }
  // `size` stays 0 when neither layout fits. Past this check the elements end exactly at
  // `written`, inside the buffer, which keeps the copies in the loop below within bounds.
  if (size == 0 || written > sizeof buffer) {
    throw SnapshotError("cannot read the machine: QueryActCtxW answered " + std::to_string(written) + " bytes for " +
                        std::to_string(count) + " compatibility element(s), in no layout known");
  }
  for (std::size_t i = 0; i < count; ++i) {
    GUID id{};
    std::uint32_t type = 0;
    std::memcpy(&id, buffer + at + i * size, sizeof id);
    // The type follows the 16 bytes of the GUID in both layouts; whatever else a 32-byte element
    // holds is stepped over by `size`.
    std::memcpy(&type, buffer + at + i * size + sizeof id, sizeof type);
    if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
    // Either GUID is enough: a manifest that declares Windows 10 alone counts as well.
    if (IsEqualGUID(id, kWindows81) || IsEqualGUID(id, kWindows10)) return true;
  }
  return false;
}

// ---- Registry ------------------------------------------------------------------

struct Value {
  // One registry value as read, its bytes not interpreted; RegistryValueJson gets the type and the
  // data together.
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
  // The measured length leaves out the terminating null, hence one more.
  std::vector<wchar_t> name(std::min<std::size_t>(longestName + 1, kMostName));
  // At least 16 bytes, so that a key whose values are all empty still gets a real buffer to pass.
  std::vector<BYTE> data(std::clamp<std::size_t>(longestData, 16, kMostData));
  for (DWORD index = 0;;) {
    // Both lengths go in as capacity and come back as the size of the value read, so they are set
    // anew on every pass.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG result = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value that grew since the key was measured, or a measure that was
    // short: more room, and the same value again.
    const bool fits = result == ERROR_SUCCESS && nameLength < name.size() && dataLength <= data.size();
    if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && !fits)) {
      // With both buffers at their caps another try could not differ, so this is what ends the
      // retries.
      if (name.size() >= kMostName && data.size() >= kMostData) {
        Fail("RegEnumValueW", KeyObject(path), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
      }
      name.resize(std::min(name.size() * 2, kMostName));
      // Doubles, or goes straight to the size reported if that is larger: from 16 bytes, a
      // `dataLength` of 100 gives 100, not 32. The result code does not tell which buffer was
      // short, so both grow.
      data.resize(std::min(std::max<std::size_t>(data.size() * 2, dataLength), kMostData));
      continue;
    }
    if (result != ERROR_SUCCESS) Fail("RegEnumValueW", KeyObject(path), HRESULT_FROM_WIN32(result));
    values.push_back(Value{std::wstring(name.data(), nameLength), type,
                           machinefile::Bytes(data.begin(), data.begin() + dataLength)});
    ++index;
  }
  return values;
}

// ---- Endpoints -------------------------------------------------------------------

const char* StateName(DWORD state) {
  switch (state) {
    case DEVICE_STATE_DISABLED:
      return "disabled";
    case DEVICE_STATE_NOTPRESENT:
      return "notpresent";
    case DEVICE_STATE_UNPLUGGED:
      return "unplugged";
    default:
      // DEVICE_STATE_ACTIVE ends here, as would a state not named above.
      return "active";
  }
}

// An endpoint while it is being read. ReadEndpoint fills every member, ReadConnector and
// ReadEndpointKeys add to `document`, and ReadMachine finally moves `document` out. `guid` and
// `flow` together identify the endpoint's registry key.
struct Endpoint {
  ComPtr<IMMDevice> device;
  std::wstring id;
  GUID guid{};
  EDataFlow flow = eRender;
  Json document;
};

std::optional<GUID> GuidFrom(const std::wstring& text, const std::string& object) {
  GUID guid{};
  const HRESULT hr = CLSIDFromString(text.c_str(), &guid);
  // Text that is no GUID is an ordinary answer, which lets callers try another source or treat a
  // name as a stray one. Other results are left to Check.
  if (hr == kNotAGuid) return std::nullopt;
  Check(hr, "CLSIDFromString", object);
  return guid;
}

Endpoint ReadEndpoint(const ComPtr<IMMDeviceCollection>& devices, UINT index) {
  Endpoint endpoint;
  // Names the endpoint in errors until its id is known; `object` takes over from there.
  const std::string at = "endpoint #" + std::to_string(index);
  Require(devices->Item(index, endpoint.device.Put()), endpoint.device, "IMMDeviceCollection::Item", at);
  {
    platform::CoTaskMemText id;
    const HRESULT hr = endpoint.device->GetId(id.Put());
    endpoint.id = TextFrom(hr, id, "IMMDevice::GetId", at);
  }
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  DWORD state = 0;
  Check(endpoint.device->GetState(&state), "IMMDevice::GetState", object);
  ComPtr<IPropertyStore> properties;
  Require(endpoint.device->OpenPropertyStore(STGM_READ, properties.Put()), properties, "IMMDevice::OpenPropertyStore",
          object);
  platform::PropVariantHolder name;
  Check(properties->GetValue(PKEY_Device_FriendlyName, name.Put()), "IPropertyStore::GetValue", object);
  platform::PropVariantHolder guidText;
  Check(properties->GetValue(PKEY_AudioEndpoint_GUID, guidText.Put()), "IPropertyStore::GetValue", object);
  ComPtr<IMMEndpoint> mmEndpoint;
  Require(endpoint.device.As(mmEndpoint), mmEndpoint, "IMMDevice::QueryInterface", object);
  Check(mmEndpoint->GetDataFlow(&endpoint.flow), "IMMEndpoint::GetDataFlow", object);

  // The registry key is named by the GUID that ends the id; the GUID
  // property says the same on every machine seen, and stands in for it.
  const std::size_t dot = endpoint.id.rfind(L'.');
  // In an id such as "{0.0.0.00000000}.{guid}" the last dot is the one before the GUID, so the
  // dots in the first group do no harm. An id without a dot is tried whole.
  std::optional<GUID> guid = GuidFrom(dot == std::wstring::npos ? endpoint.id : endpoint.id.substr(dot + 1), object);
  // The property is consulted only when the id yields no GUID. If neither gives one, the endpoint
  // has no key to look up and the snapshot ends.
  if (!guid && platform::HoldsText(guidText.Get())) guid = GuidFrom(platform::TextOf(guidText.Get()), object);
  if (!guid) throw SnapshotError("cannot read the machine: " + object + " has no GUID in its id or GUID property");
  endpoint.guid = *guid;

  endpoint.document = Json{{"guid", GuidText(endpoint.guid)},
                           {"flow", endpoint.flow == eCapture ? "capture" : "render"},
                           {"state", StateName(state)},
                           {"name", Utf8(platform::TextOf(name.Get()))},
                           {"id", Utf8(endpoint.id)}};
  // The property's text is kept as it is spelled, next to the formatted "guid", and left out when
  // the property holds no text.
  if (platform::HoldsText(guidText.Get())) endpoint.document["guidText"] = Utf8(platform::TextOf(guidText.Get()));
  return endpoint;
}

// Connector 0 of the endpoint's own topology and the adapter connector it is
// connected to; the activation's failure is recorded for the replay.
void ReadConnector(Endpoint& endpoint, AdapterGraph& graph, std::vector<Json>& failures) {
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  ComPtr<IDeviceTopology> topology;
  const HRESULT hr = RequireResult(
      endpoint.device->Activate(IidOf<IDeviceTopology>(), CLSCTX_ALL, nullptr, topology.PutVoid()), topology);
  if (FAILED(hr)) {
    // Filed under the endpoint's GUID, the same text as its "guid" member.
    failures.push_back(RecordedFailure("IMMDevice::Activate", "IDeviceTopology", "endpoint", GuidText(endpoint.guid), hr));
    return;
  }
  ComPtr<IConnector> connector;
  const HRESULT got = RequireResult(topology->GetConnector(0, connector.Put()), connector);
  if (FAILED(got)) {
    failures.push_back(
        RecordedFailure("IDeviceTopology::GetConnector", nullptr, "endpoint", GuidText(endpoint.guid), got));
    return;
  }
  ConnectorType type = Unknown_Connector;
  Check(connector->GetType(&type), "IConnector::GetType", object);
  Json document{{"type", ConnectorTypeName(type)}};
  if (const std::optional<Peer> peer = PeerOf(connector, object)) {
    // Returns the adapter's name in the file after reading that adapter and the ones reachable
    // from it, unless it was already known.
    const std::string adapter = graph.AdapterOf(peer->topology);
    // The name is merely noted here; Adapters() puts it on the pin when the document is assembled.
    graph.NameConnector(adapter, peer->pin, peer->name);
    document["to"] = Json{{"adapter", adapter}, {"pin", peer->pin}};
  }
  endpoint.document["connector"] = std::move(document);
}

// The policy-configuration object, made once; nothing where the class is not
// registered.
class PolicyConfig {
 public:
  // False when the machine has no such class.
  bool Registered() {
    Create();
    return static_cast<bool>(object_);
  }

  // What the object answers for the endpoint's FX value `name`; nothing for a
  // name that is no property key.
  std::optional<Json> Answer(const Endpoint& endpoint, const std::wstring& name, const std::string& object) {
    const std::size_t comma = name.rfind(L',');
    // Needs at least one character after the comma and accepts ten at most: 11 counts the comma,
    // and 4294967295, the largest id, has ten digits.
    if (comma == std::wstring::npos || comma + 1 == name.size() || name.size() - comma > 11) return std::nullopt;
    std::uint64_t pid = 0;
    for (std::size_t i = comma + 1; i < name.size(); ++i) {
      if (name[i] < L'0' || name[i] > L'9') return std::nullopt;
      // Ten digits reach 9999999999 at most, which 64 bits hold, so the sum cannot wrap before the
      // range check below.
      pid = pid * 10 + static_cast<std::uint64_t>(name[i] - L'0');
    }
    if (pid > 0xFFFFFFFFu) return std::nullopt;
    const std::optional<GUID> set = GuidFrom(name.substr(0, comma), object);
    if (!set) return std::nullopt;
    // Comes after the name is parsed, so names that are no property keys do not cause the object
    // to be made.
    Create();
    if (!object_) return std::nullopt;
    PROPERTYKEY key{*set, static_cast<DWORD>(pid)};
    platform::PropVariantHolder value;
    const HRESULT hr = object_->GetPropertyValue(endpoint.id.c_str(), TRUE, &key, value.Put());
    if (FAILED(hr)) return Json{{"failed", ResultText(hr)}};
    switch (value->vt) {
      case VT_EMPTY:
        return Json{{"empty", true}};
      case VT_UI4:
        return Json{{"ui4", value->ulVal}};
      case VT_LPWSTR:
        // A string type without a string cannot be written as "lpwstr"; leaving the switch turns
        // it into a note. A blob with a size but no data goes the same way, while an empty blob is
        // a valid answer.
        if (value->pwszVal == nullptr) break;
        return Json{{"lpwstr", Utf8(value->pwszVal)}};
      case VT_BLOB:
        if (value->blob.cbSize > 0 && value->blob.pBlobData == nullptr) break;
        return Json{{"blob", machinefile::HexText(machinefile::Bytes(
                                 value->blob.pBlobData, value->blob.pBlobData + value->blob.cbSize))}};
      default:
        break;
    }
    notes_.push_back(object + " value " + Quoted(Utf8(name)) + ": the policy-configuration object answers type " +
                          std::to_string(value->vt) + ", which a machine file does not hold; the replay answers it "
                          "from the registry value");
    return std::nullopt;
  }

  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  // Any failure leaves the library without the object, as a class that is
  // not registered does, and so does the replay; another code is noted.
  void Create() {
    if (created_) return;
    // Set before the attempt, so a failure is not tried again and is noted at most once.
    created_ = true;
    const HRESULT hr = RequireResult(CoCreateInstance(winsdk::CLSID_PolicyConfig, nullptr, CLSCTX_ALL,
                                                      winsdk::IID_IPolicyConfig, object_.PutVoid()),
                                     object_);
    if (SUCCEEDED(hr) || hr == REGDB_E_CLASSNOTREG) return;
    // Registered and Answer look only at `object_`, so it must be empty after a failure.
    object_.Reset();
    notes_.push_back("the policy-configuration object could not be made (CoCreateInstance answered " +
                          ResultText(hr) + "); the file says the class is not registered, which the library "
                          "takes the same way");
  }

  bool created_ = false;
  ComPtr<winsdk::IPolicyConfig> object_;
  std::vector<std::string> notes_;
};

// The endpoint's registry key and its two subkeys, with what the policy-
// configuration object answers for each FX value. A key that denies reading
// becomes a registry entry that denies it again.
void ReadEndpointKeys(Endpoint& endpoint, PolicyConfig& policyConfig, Json& registry, std::vector<std::string>& notes) {
  const std::string object = "endpoint " + Quoted(Utf8(endpoint.id));
  std::wstring guid;
  // Windows ignores case when it looks up a key, so this affects the spelling in messages and in
  // the file's registry entries, not which key is opened.
  for (const char c : GuidText(endpoint.guid)) guid.push_back(static_cast<wchar_t>(std::towupper(c)));
  const std::wstring path = kAudioKey + std::wstring(endpoint.flow == eCapture ? L"Capture\\" : L"Render\\") + guid;
  const auto denied = [&](const std::wstring& key) { registry.push_back(Json{{"key", Utf8(key)}, {"denyRead", true}}); };
  platform::RegKey key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put());
  if (result == ERROR_FILE_NOT_FOUND) {
    // Tells an endpoint without a key from one whose key exists but has neither subkey.
    endpoint.document["registryKey"] = false;
    return;
  }
  // The subkeys are not tried once the key itself refuses reading.
  if (result == ERROR_ACCESS_DENIED) return denied(path);
  if (result != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(path), HRESULT_FROM_WIN32(result));
  if (!key) Fail("RegOpenKeyExW", KeyObject(path), E_POINTER);
  Json answers = Json::object();
  for (const auto& [field, subkey] : {std::make_pair("properties", L"Properties"),
                                      std::make_pair("fxProperties", L"FxProperties")}) {
    const std::wstring subpath = path + L"\\" + subkey;
    platform::RegKey sub;
    result = RegOpenKeyExW(key.Get(), subkey, 0, KEY_READ, sub.Put());
    // A missing subkey leaves its member out, whereas one without values gives an empty object.
    if (result == ERROR_FILE_NOT_FOUND) continue;
    if (result == ERROR_ACCESS_DENIED) {
      denied(subpath);
      continue;
    }
    if (result != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(subpath), HRESULT_FROM_WIN32(result));
    if (!sub) Fail("RegOpenKeyExW", KeyObject(subpath), E_POINTER);
    Json values = Json::object();
    const bool fx = std::string(field) == "fxProperties";
    for (const Value& value : ReadValues(sub.Get(), subpath)) {
      if (unicode::HasLoneSurrogate(value.name)) {
        notes.push_back(object + " value " + Quoted(Utf8(value.name)) + " has a name that UTF-8 cannot hold (a lone "
                        "surrogate); the file names it with U+FFFD in its place");
      }
      values[Utf8(value.name)] = machinefile::RegistryValueJson(value.type, value.data);
      // Only FX values are put to the policy-configuration object; the plain properties are just
      // copied.
      if (!fx) continue;
      if (std::optional<Json> answer = policyConfig.Answer(endpoint, value.name, object)) {
        // Stored under the same name as the value in "fxProperties", so the two can be matched.
        answers[Utf8(value.name)] = std::move(*answer);
      }
    }
    endpoint.document[field] = std::move(values);
  }
  if (!answers.empty()) endpoint.document["fxAnswers"] = std::move(answers);
}

// The keys under MMDevices\Audio\Render and \Capture that belong to no
// endpoint: the library enumerates them all (a key whose name is no GUID ends
// its discovery), so the replay has them too, each as a registry entry.
void ReadStrayKeys(const std::vector<Endpoint>& endpoints, Json& registry) {
  for (const auto& [flow, name] : {std::make_pair(eRender, L"Render"), std::make_pair(eCapture, L"Capture")}) {
    const std::wstring path = kAudioKey + std::wstring(name);
    platform::RegKey list;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, list.Put());
    // Stricter than for an endpoint's own key: a missing or denied list is an error here too,
    // because without it the stray keys cannot be told.
    if (opened != ERROR_SUCCESS) Fail("RegOpenKeyExW", KeyObject(path), HRESULT_FROM_WIN32(opened));
    if (!list) Fail("RegOpenKeyExW", KeyObject(path), E_POINTER);
    DWORD count = 0, longest = 0;
    const LONG info = RegQueryInfoKeyW(list.Get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    if (info != ERROR_SUCCESS) Fail("RegQueryInfoKeyW", KeyObject(path), HRESULT_FROM_WIN32(info));
    // Key names are at most 255 characters.
    std::vector<wchar_t> buffer(std::max<DWORD>(longest, 255) + 1);
    for (DWORD index = 0; index < count; ++index) {
      DWORD length = static_cast<DWORD>(buffer.size());
      const LONG result = RegEnumKeyExW(list.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      // Keys may vanish after they were counted; the enumeration then ends early without an error.
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) Fail("RegEnumKeyExW", KeyObject(path), HRESULT_FROM_WIN32(result));
      const std::wstring key(buffer.data(), std::min<std::size_t>(length, buffer.size() - 1));
      const std::optional<GUID> guid = GuidFrom(key, KeyObject(path));
      const bool isEndpoint = guid && std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& endpoint) {
                                // The flow has to match as well: a render endpoint's GUID found
                                // under Capture is still a stray key.
                                return endpoint.flow == flow && IsEqualGUID(*guid, endpoint.guid);
                              });
      // Just the path is recorded, without the key's values. A name that is no GUID has no `guid`
      // and always lands here.
      if (!isEndpoint) registry.push_back(Json{{"key", Utf8(path + L"\\" + key)}});
    }
  }
}

Json ReadMachine(const Options& options, std::vector<std::string>& notes) {
  // The version is the one the test answers in this process, and the
  // manifest this process has: the replay answers the test the same way.
  Json doc{{"windows", WindowsVersion()},
           {"host", Json{{"manifest", ManifestDeclaresWindows81()}}},
           {"classes", Json{{"policyConfig", true}}}};
  ComPtr<IMMDeviceEnumerator> enumerator;
  Require(CoCreateInstance(IidOf<MMDeviceEnumerator>(), nullptr, CLSCTX_ALL, IidOf<IMMDeviceEnumerator>(),
                           enumerator.PutVoid()),
          enumerator, "CoCreateInstance", "the multimedia device enumerator");
  ComPtr<IMMDeviceCollection> devices;
  Require(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, devices.Put()), devices,
          "IMMDeviceEnumerator::EnumAudioEndpoints", "the multimedia device enumerator");
  UINT count = 0;
  Check(devices->GetCount(&count), "IMMDeviceCollection::GetCount", "the endpoints");
  std::vector<Endpoint> endpoints;
  std::vector<std::wstring> ids;
  for (UINT i = 0; i < count; ++i) {
    // All endpoints are read before the next loop, because the graph below needs every id: it
    // skips connections that lead back to an endpoint instead of taking the endpoint for an
    // adapter.
    endpoints.push_back(ReadEndpoint(devices, i));
    ids.push_back(endpoints.back().id);
  }

  AdapterGraph graph(enumerator, ids, options);
  // One object serves all endpoints, so the class is created at most once for the whole snapshot.
  PolicyConfig policyConfig;
  std::vector<Json> failures;
  Json registry = Json::array();
  for (Endpoint& endpoint : endpoints) {
    ReadConnector(endpoint, graph, failures);
    ReadEndpointKeys(endpoint, policyConfig, registry, notes);
  }
  ReadStrayKeys(endpoints, registry);
  // Replaces the provisional true set above; the member keeps its place in the file. Asking here
  // also makes the object when no FX value called for it.
  doc["classes"]["policyConfig"] = policyConfig.Registered();
  // Taken after the loop over the endpoints, since each ReadConnector may add an adapter or report
  // another pin's name.
  doc["adapters"] = graph.Adapters();
  Json list = Json::array();
  // Empties the documents held by `endpoints`, so nothing may add to them after this point.
  for (Endpoint& endpoint : endpoints) list.push_back(std::move(endpoint.document));
  doc["endpoints"] = std::move(list);
  if (!registry.empty()) doc["registry"] = std::move(registry);
  // The endpoints' failures come first, then those met while reading the adapters.
  failures.insert(failures.end(), graph.Failures().begin(), graph.Failures().end());
  if (!failures.empty()) doc["failures"] = std::move(failures);
  // Has to follow Registered, which can itself add a note.
  notes.insert(notes.end(), policyConfig.Notes().begin(), policyConfig.Notes().end());
  return doc;
}

}  // namespace

Snapshot TakeSnapshot(const Options& options) {
  // Declared before the work starts and so left last: the interface pointers are locals of
  // ReadMachine and are released when it returns or throws, while the apartment still exists.
  const Apartment apartment;
  Snapshot snapshot;
  snapshot.document = ReadMachine(options, snapshot.notes);
  return snapshot;
}

std::string MachineFileText(const Json& document) { return machinefile::DocumentText(document); }

}  // namespace korvane::snapshot
