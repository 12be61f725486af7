#include "RegistryMirror.h"

#include <memory>
#include <mutex>
#include <vector>

#include "Internal.h"
#include "RegistryKey.h"

namespace standin {

namespace {

using winsim::detail::RegKeyNode;

constexpr const wchar_t* kAudioLists[] = {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render",
                                          L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture"};

// A copy of the tree taken under the registry's lock, so that no Windows
// call is made under it.
struct KeyCopy {
  std::wstring name;
  std::vector<std::pair<std::wstring, winsim::RegistryValue>> values;
  std::vector<KeyCopy> subkeys;
};

KeyCopy Copy(const RegKeyNode& node) {
  KeyCopy copy{node.name, node.values, {}};
  for (const auto& entry : node.subkeys) copy.subkeys.push_back(Copy(*entry.second));
  return copy;
}

LONG Write(HKEY parent, const std::wstring& path, const KeyCopy& key, std::wstring& where) {
  RegistryKey opened;
  LONG result = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened.Put(),
                                nullptr);
  if (result != ERROR_SUCCESS) {
    where = path;
    return result;
  }
  for (const auto& [name, value] : key.values) {
    result = RegSetValueExW(opened.Get(), name.c_str(), 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                            static_cast<DWORD>(value.data.size()));
    if (result != ERROR_SUCCESS) {
      where = path + L" (value " + name + L")";
      return result;
    }
  }
  for (const KeyCopy& subkey : key.subkeys) {
    result = Write(opened.Get(), path + L"\\" + subkey.name, subkey, where);
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LONG MirrorRegistry(const winsim::Machine& machine, std::wstring& where) {
  // What the endpoint lists held before (Wine's own endpoints, or another
  // machine's) would be read as this machine's.
  for (const wchar_t* list : kAudioLists) {
    const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, list);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      where = list;
      return result;
    }
  }
  std::vector<KeyCopy> top;
  {
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    for (const auto& entry : machine.state().registryRoot->subkeys) top.push_back(Copy(*entry.second));
  }
  for (const KeyCopy& key : top) {
    const LONG result = Write(HKEY_LOCAL_MACHINE, key.name, key, where);
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

}  // namespace standin
