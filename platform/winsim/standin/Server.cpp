// The Windows stand-in of the audio platform: an in-process COM server for
// the multimedia device enumerator's class, serving winsim's machine model
// from a machine file through the real COM run time. Registered in a test
// prefix (stand-in-prefix.sh), it is what the library's own CoCreateInstance
// reaches; the library then walks the machine's endpoints, topologies and
// DSPs through the SDK's interfaces, and reads the machine's registry keys,
// which registration wrote into Windows' registry, through Windows' calls.
//
// The machine file is the one a Linux run uses, and it is the machine's disk
// here too: what a program changes is written back to it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Internal.h"
#include "RegistryMirror.h"
#include "RegistryKey.h"
#include "StandInText.h"
#include "winsim/MachineFile.h"

namespace {

// Where registration and the server find their machine file: the prefix's
// own setting, so that every program started in the prefix runs on it.
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Korvane\\AudioStandIn";
constexpr const wchar_t* kMachineFileValue = L"MachineFile";

HMODULE g_module = nullptr;

void Say(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// The machine file the prefix names: a REG_SZ path of at most 32767 units,
// as Windows' longest; none when the value is missing or not such a text.
std::optional<std::wstring> MachineFilePath() {
  standin::RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  constexpr DWORD kMaxUnits = 32767;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key.Get(), kMachineFileValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size < sizeof(wchar_t) || size > (kMaxUnits + 1) * sizeof(wchar_t)) {
    return std::nullopt;
  }
  // One unit more than asked, zero, so the text ends even when the value
  // was stored without its terminator.
  std::wstring path(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.Get(), kMachineFileValue, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  path.resize(path.find(L'\0'));
  if (path.empty()) return std::nullopt;
  return path;
}

// The machine, loaded from its file the first time a program asks for the
// class, and kept, with the hold on its file, for the life of the process.
// A machine that cannot boot has no caller to tell: as on Linux, the message
// goes to standard error and the process ends with status 2.
std::shared_ptr<winsim::Machine> Machine() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::optional<std::wstring> path = MachineFilePath();
    if (!path) {
      Say("winsim: the machine cannot boot: the prefix names no machine file (HKLM\\SOFTWARE\\Korvane\\AudioStandIn, "
          "MachineFile: a path of at most 32767 characters; stand-in-prefix.sh sets it)");
      std::_Exit(2);
    }
    try {
      winsim::Install(winsim::LoadMachineFile(standin::Narrow(*path)));
    } catch (const std::exception& e) {
      Say(std::string("winsim: the machine cannot boot: ") + e.what());
      std::_Exit(2);
    }
  });
  return winsim::Installed();
}

// One static factory for the enumerator's class: it makes each object from
// the machine's own class table, as CoCreateInstance does on winsim.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const std::shared_ptr<winsim::Machine> machine = Machine();
    winsim::ClassFactory make;
    {
      const winsim::Machine::State& state = machine->state();
      std::lock_guard<std::mutex> lock(state.mutex);
      const auto it = state.classes.find(CLSID_MMDeviceEnumerator);
      if (it == state.classes.end() || !it->second.factory) return CLASS_E_CLASSNOTAVAILABLE;
      make = it->second.factory;
    }
    try {
      return make(machine, riid, ppv);
    } catch (const std::bad_alloc&) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  // The machine stays for the life of the process, and so does this server.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

// The name Wine gives the Windows version the machine file names; Wine
// answers every version check of a program by it.
const wchar_t* WineVersionName(const winsim::WindowsVersion& version) {
  struct Known {
    DWORD major;
    DWORD minor;
    const wchar_t* name;
  };
  static constexpr Known kKnown[] = {{10, 0, L"win10"}, {6, 3, L"win81"}, {6, 2, L"win8"},
                                     {6, 1, L"win7"},   {6, 0, L"vista"}};
  for (const Known& known : kKnown) {
    if (known.major == version.major && known.minor == version.minor) return known.name;
  }
  return nullptr;
}

LONG SetText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  standin::RegistryKey key;
  LONG result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(), nullptr);
  if (result != ERROR_SUCCESS) return result;
  return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring ClassKey() {
  wchar_t text[39] = {};
  StringFromGUID2(CLSID_MMDeviceEnumerator, text, 39);
  return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + text + L"\\InprocServer32";
}

HRESULT Fail(const std::string& what, LONG result) {
  Say("stand-in registration: " + what + " (error " + std::to_string(result) + ")");
  return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_MMDeviceEnumerator) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// Registration, as regsvr32 asks for it: the machine's registry keys into
// Windows' registry, its Windows version as Wine's, and this server as the
// enumerator's class. The machine file is read only.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const std::optional<std::wstring> path = MachineFilePath();
  if (!path) return Fail("the prefix names no machine file (HKLM\\SOFTWARE\\Korvane\\AudioStandIn, MachineFile)", 2);
  std::shared_ptr<winsim::Machine> machine;
  try {
    machine = winsim::LoadMachineFile(standin::Narrow(*path), winsim::MachineFileAccess::ReadOnly);
  } catch (const std::exception& e) {
    Say(std::string("winsim: the machine cannot boot: ") + e.what());
    return E_FAIL;
  }
  const winsim::WindowsVersion version = machine->GetWindowsVersion();
  const wchar_t* wineVersion = WineVersionName(version);
  if (wineVersion == nullptr) {
    return Fail("Wine has no Windows " + std::to_string(version.major) + "." + std::to_string(version.minor) +
                    " to stand for the machine's",
                ERROR_OLD_WIN_VERSION);
  }
  LONG result = SetText(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", wineVersion);
  if (result != ERROR_SUCCESS) return Fail("cannot set Wine's Windows version", result);
  std::wstring where;
  result = standin::MirrorRegistry(*machine, where);
  if (result != ERROR_SUCCESS) return Fail("cannot write the registry key " + standin::Narrow(where), result);
  wchar_t self[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(g_module, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Fail("cannot name this server's file", ERROR_FILENAME_EXCED_RANGE);
  result = SetText(HKEY_LOCAL_MACHINE, ClassKey(), nullptr, self);
  if (result == ERROR_SUCCESS) result = SetText(HKEY_LOCAL_MACHINE, ClassKey(), L"ThreadingModel", L"Both");
  if (result != ERROR_SUCCESS) return Fail("cannot register the enumerator's class", result);
  return S_OK;
}
