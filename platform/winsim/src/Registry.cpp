// The registry functions over the installed machine's HKEY_LOCAL_MACHINE.
#include <algorithm>
#include <iterator>
#include <new>
#include <tuple>
#include <unordered_set>

#include "Internal.h"

// An open key. It holds the key itself rather than its path, so that a key
// deleted while open stays readable through the handle: the registry
// documentation says a deleted key is removed only once its last handle is
// closed.
struct HKEY__ {
  std::shared_ptr<winsim::detail::RegKeyNode> node;
  // Where the last RegEnumKeyExW through this handle stopped, while the key's
  // subkeys stay as they were (guarded by RegistryMutex()).
  struct Cursor {
    bool set = false;
    std::uint64_t changes = 0;
    std::size_t index = 0;
    winsim::detail::RegKeyNode::Subkeys::const_iterator at;
  } cursor;
};

namespace {

using winsim::FaultKind;
using winsim::detail::EnterCall;
using winsim::detail::RegKeyNode;

// Every handle handed out and not yet closed; anything else is not a key.
// Guarded by RegistryMutex().
std::unordered_set<HKEY>& OpenHandles() {
  static std::unordered_set<HKEY> handles;
  return handles;
}

// The key a handle stands for, or null for a handle that is not open. The
// caller holds RegistryMutex().
std::shared_ptr<RegKeyNode> Resolve(HKEY hKey, const winsim::Machine& machine) {
  if (hKey == HKEY_LOCAL_MACHINE) return machine.state().registryRoot;
  if (OpenHandles().count(hKey) == 0) return nullptr;
  return hKey->node;
}

// The subkey at `index` (below the count) in enumeration order. Through an
// open handle the walk goes on from where the last one stopped, so that
// enumerating a key index after index costs a step per subkey, not a walk
// from the first each time. The caller holds RegistryMutex().
RegKeyNode::Subkeys::const_iterator SubkeyAt(HKEY hKey, const RegKeyNode& node, std::size_t index) {
  if (hKey == HKEY_LOCAL_MACHINE) return std::next(node.subkeys.begin(), static_cast<std::ptrdiff_t>(index));
  HKEY__::Cursor& cursor = hKey->cursor;
  if (!cursor.set || cursor.changes != node.subkeyChanges || cursor.index > index) {
    cursor = HKEY__::Cursor{true, node.subkeyChanges, 0, node.subkeys.begin()};
  }
  cursor.at = std::next(cursor.at, static_cast<std::ptrdiff_t>(index - cursor.index));
  cursor.index = index;
  return cursor.at;
}

bool IsFailure(const std::optional<winsim::Fault>& fault) { return fault && fault->kind == FaultKind::Fail; }
bool IsKind(const std::optional<winsim::Fault>& fault, FaultKind kind) { return fault && fault->kind == kind; }

// Keys here have no class: empty text, when the caller gave room for it.
LONG WriteEmptyClass(LPWSTR lpClass, LPDWORD lpcchClass) {
  if (lpClass == nullptr) {
    if (lpcchClass != nullptr) *lpcchClass = 0;
    return ERROR_SUCCESS;
  }
  if (lpcchClass == nullptr) return ERROR_INVALID_PARAMETER;
  if (*lpcchClass == 0) return ERROR_MORE_DATA;
  lpClass[0] = L'\0';
  *lpcchClass = 0;
  return ERROR_SUCCESS;
}

void ClearTime(PFILETIME time) {
  if (time != nullptr) *time = FILETIME{};
}

LONG OpenKey(const char* name, HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  const auto fault = EnterCall(name);
  if (IsFailure(fault)) {
    if (phkResult != nullptr) *phkResult = nullptr;
    return fault->code;
  }
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (IsKind(fault, FaultKind::NullResult)) return ERROR_SUCCESS;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  try {
    const std::wstring path = lpSubKey != nullptr ? lpSubKey : L"";
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const std::shared_ptr<RegKeyNode> from = Resolve(hKey, *machine);
    if (!from) return ERROR_INVALID_HANDLE;
    std::shared_ptr<RegKeyNode> node = winsim::detail::FindKey(from, path);
    if (!node) return ERROR_FILE_NOT_FOUND;
    if (node->denyRead) return ERROR_ACCESS_DENIED;
    auto handle = std::make_unique<HKEY__>();
    handle->node = std::move(node);
    OpenHandles().insert(handle.get());
    ++winsim::detail::LedgerState().openRegistryKeys;
    *phkResult = handle.release();
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace

extern "C" {

LONG WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return OpenKey("RegOpenKeyW", hKey, lpSubKey, phkResult);
}

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  // Every key here is readable or denied as a whole, whatever access is asked.
  (void)ulOptions;
  (void)samDesired;
  return OpenKey("RegOpenKeyExW", hKey, lpSubKey, phkResult);
}

LONG WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                             LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                             LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                             PFILETIME lpftLastWriteTime) {
  const auto fault = EnterCall("RegQueryInfoKeyW");
  if (IsFailure(fault)) return fault->code;
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  DWORD subkeys = 0;
  DWORD maxSubkeyName = 0;
  DWORD values = 0;
  DWORD maxValueName = 0;
  DWORD maxValueData = 0;
  {
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const std::shared_ptr<RegKeyNode> node = Resolve(hKey, *machine);
    if (!node) return ERROR_INVALID_HANDLE;
    // A null or empty result describes a key with nothing in it.
    if (!fault) {
      subkeys = static_cast<DWORD>(node->subkeys.size());
      for (const auto& entry : node->subkeys) {
        maxSubkeyName = std::max(maxSubkeyName, static_cast<DWORD>(entry.second->name.size()));
      }
      values = static_cast<DWORD>(node->values.size());
      for (const auto& [name, value] : node->values) {
        maxValueName = std::max(maxValueName, static_cast<DWORD>(name.size()));
        maxValueData = std::max(maxValueData, static_cast<DWORD>(value.data.size()));
      }
    }
  }
  const LONG classResult = WriteEmptyClass(lpClass, lpcchClass);
  if (classResult != ERROR_SUCCESS) return classResult;
  if (lpcSubKeys != nullptr) *lpcSubKeys = subkeys;
  if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = maxSubkeyName;
  if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
  if (lpcValues != nullptr) *lpcValues = values;
  if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = maxValueName;
  if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = maxValueData;
  if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
  ClearTime(lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  const auto fault = EnterCall("RegEnumKeyExW");
  if (IsFailure(fault)) return fault->code;
  if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (IsKind(fault, FaultKind::EmptyList)) return ERROR_NO_MORE_ITEMS;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  std::wstring name;
  {
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const std::shared_ptr<RegKeyNode> node = Resolve(hKey, *machine);
    if (!node) return ERROR_INVALID_HANDLE;
    if (!IsKind(fault, FaultKind::NullResult)) {
      if (dwIndex >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
      try {
        name = SubkeyAt(hKey, *node, dwIndex)->second->name;
      } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
      }
    }
  }
  // The buffer must take the terminator too (documented; our platform probe
  // tries a buffer one unit short under Wine). Too small leaves it untouched:
  // winsim's choice, which no caller may rely on.
  if (*lpcchName < name.size() + 1) return ERROR_MORE_DATA;
  const LONG classResult = WriteEmptyClass(lpClass, lpcchClass);
  if (classResult != ERROR_SUCCESS) return classResult;
  name.copy(lpName, name.size());
  lpName[name.size()] = L'\0';
  *lpcchName = static_cast<DWORD>(name.size());
  ClearTime(lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LONG WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                          LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  const auto fault = EnterCall("RegEnumValueW");
  if (IsFailure(fault)) return fault->code;
  if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  if (IsKind(fault, FaultKind::EmptyList)) return ERROR_NO_MORE_ITEMS;

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  std::wstring name;
  winsim::RegistryValue value;
  try {
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const std::shared_ptr<RegKeyNode> node = Resolve(hKey, *machine);
    if (!node) return ERROR_INVALID_HANDLE;
    if (dwIndex >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    // A null result is a value with no name, no type and no data.
    if (!IsKind(fault, FaultKind::NullResult)) std::tie(name, value) = node->values[dwIndex];
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  // The name's buffer must take the terminator too.
  if (*lpcchValueName < name.size() + 1) return ERROR_MORE_DATA;
  const auto size = static_cast<DWORD>(value.data.size());
  if (lpData != nullptr && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  name.copy(lpValueName, name.size());
  lpValueName[name.size()] = L'\0';
  *lpcchValueName = static_cast<DWORD>(name.size());
  if (lpType != nullptr) *lpType = value.type;
  if (lpData != nullptr) std::copy(value.data.begin(), value.data.end(), lpData);
  if (lpcbData != nullptr) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData) {
  const auto fault = EnterCall("RegQueryValueExW");
  if (IsFailure(fault)) return fault->code;
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  if (IsKind(fault, FaultKind::NullResult)) {
    // A value with no type and no data.
    if (lpType != nullptr) *lpType = REG_NONE;
    if (lpcbData != nullptr) *lpcbData = 0;
    return ERROR_SUCCESS;
  }

  const std::shared_ptr<winsim::Machine> machine = winsim::Installed();
  try {
    // No name, like an empty one, reads the key's default value.
    const std::wstring name = lpValueName != nullptr ? lpValueName : L"";
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const std::shared_ptr<RegKeyNode> node = Resolve(hKey, *machine);
    if (!node) return ERROR_INVALID_HANDLE;
    const winsim::RegistryValue* value = node->FindValue(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (lpType != nullptr) *lpType = value->type;
    const auto size = static_cast<DWORD>(value->data.size());
    if (lpData == nullptr) {
      if (lpcbData != nullptr) *lpcbData = size;
      return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    std::copy(value->data.begin(), value->data.end(), lpData);
    *lpcbData = size;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LONG WINAPI RegCloseKey(HKEY hKey) {
  // The predefined root is never really opened, so closing it does nothing.
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  std::unique_ptr<HKEY__> handle;
  {
    std::lock_guard<std::mutex> lock(winsim::detail::RegistryMutex());
    const auto it = OpenHandles().find(hKey);
    if (it == OpenHandles().end()) return ERROR_INVALID_HANDLE;
    handle.reset(*it);
    OpenHandles().erase(it);
    --winsim::detail::LedgerState().openRegistryKeys;
  }
  return ERROR_SUCCESS;
}

}  // extern "C"
