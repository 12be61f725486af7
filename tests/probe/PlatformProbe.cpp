// The platform behaviours the library relies on, printed one per line as
// "name: answer". Built for Windows and run under Wine, and built on Linux
// against winsim; the two outputs are compared (diff.sh), so that winsim is
// held against an implementation of the platform that is not ours.
//
// The registry values it reads are planted by the probe itself on Windows
// (winsim has no registry writes: its machine file, probe-machine.json, holds
// the same values). The endpoints are those of the machine it runs on: ALSA's
// null device under Wine, one render and one capture endpoint on winsim.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ComPtr.h"
#include "platform/WinApi.h"

namespace {

using korvane::platform::ComPtr;
using korvane::platform::IidOf;

// The fixed widths of the platform types: the same text on both builds.
std::string Hex(HRESULT hr) {
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char text[16];
  // An HRESULT is signed, so it goes through a 32-bit unsigned type first: a failure, which is
  // negative, then prints as exactly eight digits, and S_FALSE prints as 0x00000001.
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return text;
}
std::string Number(unsigned long long value) { return std::to_string(value); }

// The length is passed in, so the text needs no terminator. Each unit outside printable ASCII, a
// line break included, becomes one '?', which keeps an answer on its single line.
std::string Narrow(const wchar_t* text, std::size_t units) {
  std::string narrow;
  for (std::size_t i = 0; i < units; ++i) {
    const auto c = static_cast<unsigned long>(text[i]);
    narrow.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  return narrow;
}

// Formats the fields directly instead of calling StringFromCLSID, so what CLSIDFromString parsed
// is shown without leaning on another platform call under test. The result is lower case without
// braces: 36 characters and a terminator, within the 40.
std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

void Print(const std::string& name, const std::string& answer) { std::printf("%s: %s\n", name.c_str(), answer.c_str()); }

// ---- COM apartments -------------------------------------------------------------

// Each sequence on a fresh thread: the answer of every CoInitializeEx, then as
// many CoUninitialize as succeeded.
void ProbeApartments() {
  struct Sequence {
    const char* name;
    DWORD first, second, third;
  } const sequences[] = {
      {"CoInitializeEx MTA, MTA, STA", COINIT_MULTITHREADED, COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED},
      {"CoInitializeEx STA, STA, MTA", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED},
  };
  for (const Sequence& sequence : sequences) {
    std::string answers;
    // The thread is joined before the loop goes on, so the captures by reference stay valid and
    // the first sequence has left its apartment before the second one starts.
    std::thread([&] {
      int entered = 0;
      for (const DWORD model : {sequence.first, sequence.second, sequence.third}) {
        const HRESULT hr = CoInitializeEx(nullptr, model);
        // S_FALSE, the answer to entering the same model again, counts as success and needs its
        // own CoUninitialize. A refused change of model must not be balanced. For MTA, MTA, STA
        // the third call is refused, so the count ends at 2.
        if (SUCCEEDED(hr)) ++entered;
        answers += (answers.empty() ? "" : ", ") + Hex(hr);
      }
      while (entered-- > 0) CoUninitialize();
    }).join();
    Print(sequence.name, answers);
  }
}

// Hands back the HRESULT untouched, because the callers print it. Which apartment the call runs in
// is up to the calling thread: the probes below use that to ask the same question under different
// conditions.
HRESULT CreateEnumerator(ComPtr<IMMDeviceEnumerator>& enumerator) {
  return CoCreateInstance(IidOf<MMDeviceEnumerator>(), nullptr, CLSCTX_ALL, IidOf<IMMDeviceEnumerator>(),
                          enumerator.PutVoid());
}

// A thread that never entered COM, while another thread is in the
// multithreaded apartment and while no thread is.
void ProbeImplicitApartment() {
  // This first question holds only while no thread of the process is in an apartment, so main has
  // to call this probe before its own CoInitializeEx.
  std::string alone;
  std::thread([&] {
    ComPtr<IMMDeviceEnumerator> enumerator;
    alone = Hex(CreateEnumerator(enumerator));
  }).join();
  Print("CoCreateInstance on a thread outside COM, no apartment in the process", alone);

  std::string beside;
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The inner thread does not enter COM itself. The outer one waits for it before
    // CoUninitialize, so the multithreaded apartment exists for the whole of the inner call;
    // leaving earlier would turn this into the first question again.
    std::thread([&] {
      ComPtr<IMMDeviceEnumerator> enumerator;
      beside = Hex(CreateEnumerator(enumerator));
    }).join();
    CoUninitialize();
  }).join();
  Print("CoCreateInstance on a thread outside COM, beside the multithreaded apartment", beside);
}

// ---- GUID text ------------------------------------------------------------------

void ProbeGuidText() {
  struct Text {
    const char* name;
    const wchar_t* text;
  } const texts[] = {
      {"braced lower case", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}"},
      {"braced upper case", L"{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}"},
      {"braced mixed case", L"{5e5E0c8E-0b7A-4c36-9A8c-1f0D2e3B4a51}"},
      {"without braces", L"5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51"},
      {"without the closing brace", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51"},
      {"one digit short", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a5}"},
      {"one digit long", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a512}"},
      {"a letter that is no digit", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a5g}"},
      {"a dash moved", L"{5e5e0c8e0-b7a-4c36-9a8c-1f0d2e3b4a51}"},
      {"a space after", L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51} "},
      {"empty", L""},
      {"a registered ProgID", L"Korvane.ProbeClass"},
      {"an unregistered ProgID", L"Korvane.NoSuchClass"},
  };
  for (const Text& text : texts) {
    // Starts zeroed, and is printed only on success, so whatever a failed parse leaves in it does
    // not reach the compared output.
    CLSID clsid{};
    const HRESULT hr = CLSIDFromString(text.text, &clsid);
    Print(std::string("CLSIDFromString ") + text.name, Hex(hr) + (SUCCEEDED(hr) ? " " + GuidText(clsid) : ""));
  }
  // The same GUID as in the braced texts above, so the two directions of the conversion can be
  // read against each other.
  constexpr GUID kGuid{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
  LPOLESTR text = nullptr;
  const HRESULT hr = StringFromCLSID(kGuid, &text);
  Print("StringFromCLSID", Hex(hr) + (text != nullptr ? " " + Narrow(text, std::wcslen(text)) : ""));
  // The string was allocated for the caller, who has to free it. After a failure the pointer may
  // still be null, which CoTaskMemFree accepts.
  CoTaskMemFree(text);
}

// ---- The version test -----------------------------------------------------------

// The library's test and more, with one condition for major and minor
// version and one for the service pack (0: none set, though it is asked).
void ProbeVersion() {
  struct Question {
    const char* name;
    DWORD major, minor;
    BYTE condition;
    WORD servicePack;
    BYTE servicePackCondition;
  } const questions[] = {
      {"VerifyVersionInfoW 6.3 or later", 6, 3, VER_GREATER_EQUAL, 0, VER_GREATER_EQUAL},
      {"VerifyVersionInfoW 6.2 or later", 6, 2, VER_GREATER_EQUAL, 0, VER_GREATER_EQUAL},
      {"VerifyVersionInfoW exactly 6.2", 6, 2, VER_EQUAL, 0, VER_EQUAL},
      {"VerifyVersionInfoW exactly 10.0", 10, 0, VER_EQUAL, 0, VER_EQUAL},
      {"VerifyVersionInfoW 6.3 or later without a service-pack condition", 6, 3, VER_GREATER_EQUAL, 0, 0},
      {"VerifyVersionInfoW 10.0 or later without a service-pack condition", 10, 0, VER_GREATER_EQUAL, 0, 0},
      {"VerifyVersionInfoW 10.0 service pack 1 or later", 10, 0, VER_GREATER_EQUAL, 1, VER_GREATER_EQUAL},
      {"VerifyVersionInfoW 6.3 service pack 1 or later", 6, 3, VER_GREATER_EQUAL, 1, VER_GREATER_EQUAL},
  };
  for (const Question& question : questions) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = question.major;
    info.dwMinorVersion = question.minor;
    info.wServicePackMajor = question.servicePack;
    // The mask is built up step by step: each call returns the mask it was given with one more
    // condition added, so it has to be passed on from call to call and start at 0.
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, question.condition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, question.condition);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, question.servicePackCondition);
    // FALSE covers both a version that does not match and a call that failed, for instance over a
    // condition it does not accept; the last error is not read, so the two print alike.
    const BOOL answer =
        VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
    Print(question.name, answer ? "TRUE" : "FALSE");
  }
}

// ---- The registry ---------------------------------------------------------------

const wchar_t kProbeKey[] = L"SOFTWARE\\KorvaneProbe";

#if defined(_WIN32)
// What probe-machine.json holds on winsim: three values and three subkeys,
// created out of their order, and a ProgID of our own registered.
void PlantRegistry() {
  HKEY progId = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Korvane.ProbeClass\\CLSID", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &progId, nullptr) == ERROR_SUCCESS) {
    const wchar_t clsid[] = L"{6B0D3F2A-91C4-4E7B-A8D5-3C2F1E0B9A87}";
    // The null name writes the key's default value, which is where the lookup of a ProgID finds
    // its CLSID. sizeof counts the terminator too.
    RegSetValueExW(progId, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof(clsid));
    RegCloseKey(progId);
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "probe: cannot create the probe key\n");
    return;
  }
  const wchar_t terminated[] = L"abc";
  // Four units with the terminator, 8 bytes on Windows: the buffers of 4, 8 and 16 in
  // ProbeRegistry are thus too small, exact and roomy.
  RegSetValueExW(key, L"sz", 0, REG_SZ, reinterpret_cast<const BYTE*>(terminated), sizeof(terminated));
  // The size covers the two letters only, so the stored data has no terminator: 4 bytes on
  // Windows.
  RegSetValueExW(key, L"szBare", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"ab"), 2 * sizeof(wchar_t));
  const BYTE bytes[3] = {1, 2, 3};
  RegSetValueExW(key, L"bin", 0, REG_BINARY, bytes, sizeof(bytes));
  // The lengths 3, 1 and 2 differ, so the longest name is 3 units, and the creation order differs
  // from the alphabetical one, which lets the enumeration show which order it follows.
  for (const wchar_t* name : {L"Ccc", L"A", L"Bb"}) {
    HKEY subkey = nullptr;
    if (RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &subkey, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(subkey);
    }
  }
  RegCloseKey(key);
}
#endif

// Without data the call gets a null buffer and can only report type and size. With data, size must
// not exceed the 64 bytes of the local buffer, since the call is told to trust it.
void ProbeValue(HKEY key, const char* what, const wchar_t* name, bool withData, DWORD size) {
  BYTE data[64] = {};
  // A value the call is not expected to return: 65535 in the output means that the type was left
  // untouched.
  DWORD type = 0xffff;
  // Goes in as the room in bytes and is printed as the call left it, also after a failure, so a
  // too small buffer shows what size is reported back.
  DWORD count = size;
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, withData ? data : nullptr, &count);
  Print(std::string("RegQueryValueExW ") + what,
        Number(static_cast<unsigned long long>(result)) + " type " + Number(type) + " size " + Number(count));
}

void ProbeRegistry() {
  HKEY missing = nullptr;
  Print("RegOpenKeyExW of a missing key",
        Number(static_cast<unsigned long long>(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KorvaneProbe\\Missing", 0, KEY_READ, &missing))));
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, KEY_READ, &key);
  Print("RegOpenKeyExW of the probe key", Number(static_cast<unsigned long long>(opened)));
  // Without the key the remaining questions cannot be asked; the output then ends this section
  // with the error code just printed.
  if (opened != ERROR_SUCCESS) return;

  ProbeValue(key, "REG_SZ, size only", L"sz", false, 0);
  ProbeValue(key, "REG_SZ, a buffer of 4", L"sz", true, 4);
  ProbeValue(key, "REG_SZ, a buffer of 0", L"sz", true, 0);
  ProbeValue(key, "REG_SZ, a buffer of 8", L"sz", true, 8);
  ProbeValue(key, "REG_SZ, a buffer of 16", L"sz", true, 16);
  ProbeValue(key, "REG_SZ written without its terminator, size only", L"szBare", false, 0);
  ProbeValue(key, "REG_BINARY, a buffer of 2", L"bin", true, 2);
  ProbeValue(key, "REG_BINARY, a buffer of 3", L"bin", true, 3);
  ProbeValue(key, "of a missing value", L"missing", true, 16);

  DWORD subkeys = 0;
  DWORD longest = 0;
  const LONG info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  Print("RegQueryInfoKeyW", Number(static_cast<unsigned long long>(info)) + " subkeys " + Number(subkeys) +
                                " longest " + Number(longest));
  // The room counts units including the terminator and must stay within the 16 of the name array.
  // If the names come sorted as A, Bb, Ccc, index 2 needs 4 units, so 4 just fits and 3 is one
  // short; index 1 needs 3, so 2 is one short. Index 3 is the first past the end.
  struct Enumeration {
    DWORD index;
    DWORD units;
  } const enumerations[] = {{0, 16}, {1, 16}, {2, 16}, {2, 4}, {2, 3}, {1, 2}, {3, 16}, {99, 16}};
  for (const Enumeration& e : enumerations) {
    wchar_t name[16] = {};
    // In: the room with the terminator. Out, on success: the length without it, which is what
    // Narrow takes below.
    DWORD units = e.units;
    const LONG result = RegEnumKeyExW(key, e.index, name, &units, nullptr, nullptr, nullptr, nullptr);
    Print("RegEnumKeyExW index " + Number(e.index) + ", room for " + Number(e.units),
          Number(static_cast<unsigned long long>(result)) + " units " + Number(units) +
              (result == ERROR_SUCCESS ? " name " + Narrow(name, units) : ""));
  }
  RegCloseKey(key);
}

// ---- Endpoints and their property stores ----------------------------------------

void ProbeEndpoints() {
  // The interface pointers here are locals, so they are gone when the function returns, before
  // main leaves the apartment they were obtained in.
  ComPtr<IMMDeviceEnumerator> enumerator;
  const HRESULT created = CreateEnumerator(enumerator);
  Print("CoCreateInstance of the device enumerator", Hex(created));
  if (FAILED(created)) return;
  // The last three entries step outside normal use: flow 3 is one past eAll, a state mask of 0
  // selects nothing, and 0x10 lies above the four defined device states.
  struct Listing {
    const char* name;
    EDataFlow flow;
    DWORD states;
  } const listings[] = {
      {"render, active", eRender, DEVICE_STATE_ACTIVE},
      {"capture, active", eCapture, DEVICE_STATE_ACTIVE},
      {"all, active", eAll, DEVICE_STATE_ACTIVE},
      {"flow 3, active", static_cast<EDataFlow>(3), DEVICE_STATE_ACTIVE},
      {"render, no state", eRender, 0},
      {"render, state 0x10", eRender, 0x10},
  };
  for (const Listing& listing : listings) {
    ComPtr<IMMDeviceCollection> collection;
    const HRESULT hr = enumerator->EnumAudioEndpoints(listing.flow, listing.states, collection.Put());
    std::string answer = Hex(hr);
    UINT count = 0;
    if (SUCCEEDED(hr) && collection && SUCCEEDED(collection->GetCount(&count))) answer += " count " + Number(count);
    // The collection is a fresh pointer in each pass, so after a failure this tells whether the
    // call wrote to its out parameter.
    if (FAILED(hr)) answer += collection ? " with a collection" : " no collection";
    Print(std::string("EnumAudioEndpoints ") + listing.name, answer);
  }

  ComPtr<IMMDeviceCollection> render;
  ComPtr<IMMDevice> device;
  ComPtr<IPropertyStore> store;
  // The order matters: each call uses the pointer that the one before filled, and the first
  // failure, such as Item(0) on an empty collection, stops the chain.
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, render.Put())) ||
      FAILED(render->Item(0, device.Put())) || FAILED(device->OpenPropertyStore(STGM_READ, store.Put()))) {
    Print("IPropertyStore of the first active render endpoint", "none");
    return;
  }
  LPWSTR id = nullptr;
  const HRESULT idRead = device->GetId(&id);
  Print("IMMDevice::GetId of the first active render endpoint",
        Hex(idRead) + (id != nullptr ? " " + Narrow(id, std::wcslen(id)) : ""));
  CoTaskMemFree(id);
  ComPtr<IMMEndpoint> endpoint;
  // Preset to eAll, printed as 2, so a failed query can be told from a render endpoint, which
  // prints 0.
  EDataFlow flow = eAll;
  // GetDataFlow runs only if the interface was obtained; hr then holds the answer of the last call
  // made.
  HRESULT hr = device->QueryInterface(IidOf<IMMEndpoint>(), endpoint.PutVoid());
  if (SUCCEEDED(hr)) hr = endpoint->GetDataFlow(&flow);
  Print("IMMEndpoint::GetDataFlow of it", Hex(hr) + " flow " + Number(flow));

  constexpr PROPERTYKEY kMissing{{0x1b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}}, 77};
  struct Read {
    const char* name;
    const PROPERTYKEY* key;
    bool text;  // print the text of a VT_LPWSTR answer
  } const reads[] = {{"a missing key", &kMissing, false},
                     {"PKEY_AudioEndpoint_GUID", &PKEY_AudioEndpoint_GUID, true},
                     {"PKEY_Device_FriendlyName", &PKEY_Device_FriendlyName, false}};
  for (const Read& read : reads) {
    PROPVARIANT value;
    // Needed before GetValue: if that fails without writing, the type printed and the
    // PropVariantClear below still work on a valid, empty value.
    PropVariantInit(&value);
    hr = store->GetValue(*read.key, &value);
    std::string answer = Hex(hr) + " vt " + Number(value.vt);
    // pwszVal shares its storage with the other members of a union, so the type has to be checked
    // before the pointer is read.
    if (read.text && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
      answer += " " + Narrow(value.pwszVal, std::wcslen(value.pwszVal));
    }
    Print(std::string("IPropertyStore::GetValue of ") + read.name, answer);
    PropVariantClear(&value);
  }
}

// ---- PropVariantClear -----------------------------------------------------------

void ProbePropVariantClear() {
  // The names are more than labels: the strcmp calls below use them to tell the entry that gets an
  // allocation from its empty or null twin of the same type. Renaming "VT_LPWSTR" or "VT_BLOB"
  // would leave that case without data.
  struct Value {
    const char* name;
    VARTYPE vt;
  } const values[] = {{"VT_EMPTY", VT_EMPTY}, {"VT_UI4", VT_UI4},         {"VT_LPWSTR", VT_LPWSTR},
                      {"VT_BLOB", VT_BLOB},   {"VT_BLOB empty", VT_BLOB}, {"VT_LPWSTR null", VT_LPWSTR},
                      {"type 0x7ffe", 0x7ffe}};
  for (const Value& v : values) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = v.vt;
    if (v.vt == VT_UI4) value.ulVal = 7;
    if (v.vt == VT_LPWSTR && std::strcmp(v.name, "VT_LPWSTR") == 0) {
      // PropVariantClear frees the string with the COM task allocator, so it must come from there.
      // Four units hold "abc" and its terminator.
      value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(wchar_t)));
      if (value.pwszVal != nullptr) std::memcpy(value.pwszVal, L"abc", 4 * sizeof(wchar_t));
    }
    if (v.vt == VT_BLOB && std::strcmp(v.name, "VT_BLOB") == 0) {
      value.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(3));
      // The size follows the allocation, so a failed one leaves a consistent empty blob and not a
      // size of 3 over a null pointer.
      value.blob.cbSize = value.blob.pBlobData != nullptr ? 3 : 0;
    }
    const HRESULT hr = PropVariantClear(&value);
    // The type is read after the call, which shows whether the value was reset to VT_EMPTY, also
    // for the unknown type 0x7ffe.
    Print(std::string("PropVariantClear ") + v.name, Hex(hr) + " vt " + Number(value.vt));
  }
  Print("PropVariantClear of nothing", Hex(PropVariantClear(nullptr)));
}

}  // namespace

int main() {
#if defined(_WIN32)
  // Has to come first: ProbeRegistry reads the planted values, and ProbeGuidText looks up the
  // planted ProgID.
  PlantRegistry();
#endif
  // This probe and the next depend on the main thread not having entered COM yet; their threads
  // enter and leave apartments on their own.
  ProbeApartments();
  ProbeImplicitApartment();
  ProbeVersion();
  ProbeRegistry();
  // The rest runs in the multithreaded apartment, as the library does.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ProbeGuidText();
  ProbeEndpoints();
  ProbePropVariantClear();
  // Balances the CoInitializeEx above, after the probes have returned and released their
  // interfaces.
  CoUninitialize();
  return 0;
}
