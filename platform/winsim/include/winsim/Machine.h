// The simulated computer behind the platform functions, and the controls that
// tests use on it: building a machine, installing it, reading the ledger of
// live platform resources and making platform calls fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winsim/sdk/winsim.h"

namespace winsim {

struct WindowsVersion {
  DWORD major = 10;
  DWORD minor = 0;
  WORD servicePack = 0;
};

// The arguments of one VerifyVersionInfoW call, as the platform received them.
struct VersionQuestion {
  DWORD typeMask = 0;
  DWORDLONG conditionMask = 0;
  DWORD major = 0;
  DWORD minor = 0;
  WORD servicePackMajor = 0;
};

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// UTF-16LE bytes of a text as a registry string stores it, with its terminator.
WINSIM_API std::vector<BYTE> StringData(const std::wstring& text);

class Machine;

// Makes an object of a class for CoCreateInstance: hands out the interface
// `riid` of a new object in *ppv, as a class factory's CreateInstance does.
// The machine is the one the object is created on.
using ClassFactory = std::function<HRESULT(const std::shared_ptr<Machine>& machine, REFIID riid, void** ppv)>;

// The one place of what the machine keeps that a change notice names, so
// that the disk behind the machine compares and updates that place only.
struct Change {
  enum class Kind {
    Anything,   // no one place: the disk compares all it holds
    Parameter,  // a DSP module's parameter block
    Enable,     // a DSP module's enable byte
    Selection,  // a selector's setting
    Value,      // a registry value
  };
  Kind kind = Kind::Anything;
  std::wstring adapter;  // Parameter, Enable, Selection
  UINT pin = 0;          // Parameter, Enable: the pin the module answers on
  std::uint32_t moduleType = 0;
  GUID module{};
  std::uint32_t parameterId = 0;  // Parameter
  UINT node = 0;                  // Selection: the selector's node
  std::wstring key;               // Value: the key's path under HKEY_LOCAL_MACHINE
  std::wstring valueName;         // Value

  static Change Parameter(std::wstring adapter, UINT pin, std::uint32_t type, const GUID& module,
                          std::uint32_t parameterId) {
    Change change = Enable(std::move(adapter), pin, type, module);
    change.kind = Kind::Parameter;
    change.parameterId = parameterId;
    return change;
  }
  static Change Enable(std::wstring adapter, UINT pin, std::uint32_t type, const GUID& module) {
    Change change;
    change.kind = Kind::Enable;
    change.adapter = std::move(adapter);
    change.pin = pin;
    change.moduleType = type;
    change.module = module;
    return change;
  }
  static Change Selection(std::wstring adapter, UINT node) {
    Change change;
    change.kind = Kind::Selection;
    change.adapter = std::move(adapter);
    change.node = node;
    return change;
  }
  static Change Value(std::wstring key, std::wstring valueName) {
    Change change;
    change.kind = Kind::Value;
    change.key = std::move(key);
    change.valueName = std::move(valueName);
    return change;
  }
};
WINSIM_API bool operator==(const Change& a, const Change& b);
WINSIM_API bool operator<(const Change& a, const Change& b);

// What the listener of a machine is told when it is to save: the places
// changed since its last successful save, each once, in the order first
// changed; and how many changes a held run made (0 when a change is saved as
// it is made).
struct ChangeNotice {
  std::vector<Change> changes;
  std::size_t heldChanges = 0;
};
using ChangeListener = std::function<HRESULT(const ChangeNotice& notice)>;

class WINSIM_API Machine {
 public:
  // An empty Windows 10 machine: COM works, the multimedia-device keys exist,
  // no endpoint is present.
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void SetWindowsVersion(WindowsVersion version);
  WindowsVersion GetWindowsVersion() const;
  // The last version question asked of the machine, for tests of how it is
  // asked: several condition masks get the same answer.
  std::optional<VersionQuestion> LastVersionQuestion() const;
  void NoteVersionQuestion(const VersionQuestion& question);
  // Whether the host process's manifest declares support for Windows 8.1 or
  // later (it does on a new machine). Without it Windows answers the version
  // checks of a newer machine as Windows 8 (6.2).
  void SetHostManifest(bool declaresWindows81);
  bool HostManifest() const;

  // Registry under HKEY_LOCAL_MACHINE. Paths are '\'-separated and, like value
  // names, compare without regard to letter case. Setters create missing keys.
  void CreateKey(const std::wstring& path);
  void DeleteKey(const std::wstring& path);
  bool KeyExists(const std::wstring& path) const;
  void SetValue(const std::wstring& path, const std::wstring& name, DWORD type, std::vector<BYTE> data);
  void SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text);
  void SetDword(const std::wstring& path, const std::wstring& name, DWORD value);
  void SetBinary(const std::wstring& path, const std::wstring& name, std::vector<BYTE> data);
  void DeleteValue(const std::wstring& path, const std::wstring& name);
  std::optional<RegistryValue> GetValue(const std::wstring& path, const std::wstring& name) const;
  // The values of a key in the order they were created; empty for a missing key.
  std::vector<std::pair<std::wstring, RegistryValue>> Values(const std::wstring& path) const;
  // Opening a key that denies reading fails with access denied.
  void SetDenyRead(const std::wstring& path, bool deny);

  // Whether CoCreateInstance knows a class the machine can create.
  void SetClassRegistered(REFCLSID clsid, bool registered);
  bool IsClassRegistered(REFCLSID clsid) const;
  // Gives CoCreateInstance a way to make the class, and registers it.
  void RegisterClassFactory(REFCLSID clsid, ClassFactory factory);

  // Called after every change a program asks of what the machine keeps (DSP
  // parameter blocks and enable bytes, registry writes through the
  // policy-configuration class), outside every lock of the machine. The
  // machine file that backs a machine listens here to save it. A failed
  // result fails the call that made the change, which undoes it first: the
  // machine does not keep what its disk did not take. Selector settings give
  // no notice: discovery makes them, so they are only noted, and reach the
  // disk with the next notice. NotifyChanged gives the listener's result
  // (S_OK without one); a notice without a place (Change{}) says that
  // anything may have changed.
  void SetChangeListener(ChangeListener listener);
  // Whether a listener is set: a call names the place it changed only then
  // (a machine without a disk has no use for it, and a host may write for hours).
  bool Listening() const;
  HRESULT NotifyChanged(Change change = {});
  void NoteUnsavedChange(Change change);
  // For a run of many changes saved once: from HoldChanges on, NotifyChanged
  // answers S_OK without calling the listener and notes that a change waits,
  // so the machine keeps each change in memory only. SaveHeldChanges stops
  // holding and calls the listener once if a change waits, giving its result
  // (S_OK when nothing waits). A failed result means the disk took none of
  // the held changes: the file is as it was before the first of them, and
  // the changes stay noted for the next save.
  void HoldChanges();
  HRESULT SaveHeldChanges();

  struct State;
  State& state();
  const State& state() const;

 private:
  HRESULT Tell(const ChangeListener& listener, const ChangeNotice& notice);

  std::unique_ptr<State> state_;
};

// One machine per process. Installing replaces the previous one; objects
// created from it keep what they need alive until they are released.
WINSIM_API void Install(std::shared_ptr<Machine> machine);
// The installed machine; an empty Windows 10 machine when none was installed.
WINSIM_API std::shared_ptr<Machine> Installed();

// Platform resources alive in the process, and the interface calls made
// outside COM since the count was last cleared.
struct LedgerCounts {
  long comObjects = 0;
  long coTaskMemBlocks = 0;
  long openRegistryKeys = 0;
  // Calls on a COM object (Release, QueryInterface, AddRef and every other
  // method) made by a thread that is in no apartment while no thread of the
  // process is in the multithreaded one. On Windows such a call may reach an
  // apartment that is gone: releasing an object after CoUninitialize is one.
  long callsOutsideCom = 0;
};
WINSIM_API LedgerCounts Ledger();
// The names of the first calls counted in callsOutsideCom, in the order they
// were made ("IUnknown::Release", "IKsControl::KsProperty").
WINSIM_API std::vector<std::string> CallsOutsideCom();
// Starts the count of calls outside COM afresh.
WINSIM_API void ClearCallsOutsideCom();
// COM initialisations the calling thread has not yet balanced.
WINSIM_API int ThreadComInitCount();

// Faults. Calls are named as on Windows: "CoCreateInstance", "RegOpenKeyExW",
// or "Interface::Method" for interface methods ("IKsControl::KsProperty").
// Occurrences count from 1, per name, from the moment the machine is installed
// or the counters are reset; occurrence 0 targets every call of that name.
// Calls that only release are never failed.
enum class FaultKind {
  Fail,        // return the given code (an HRESULT, or a registry error code)
  NullResult,  // succeed, but hand out a null result
  EmptyList,   // succeed with an empty list or count
  NoAnswer,    // IKsControl::KsProperty: succeed, changing nothing and writing no answer
};
struct Fault {
  std::string call;
  unsigned occurrence = 1;
  FaultKind kind = FaultKind::Fail;
  LONG code = E_FAIL;
};
WINSIM_API void InjectFault(const Fault& fault);
WINSIM_API void ClearFaults();
WINSIM_API unsigned CallCount(const std::string& call);
WINSIM_API void ResetCallCounts();
// The order of every faultable call made while recording is on. Turning it on
// starts a new record; turning it off keeps the record for reading.
WINSIM_API void RecordCalls(bool on);
WINSIM_API std::vector<std::string> RecordedCalls();

// A bare IKsControl that answers nothing, for tests that count references.
struct WINSIM_API TestKsControl : public IKsControl {
  static TestKsControl* Create();  // holds one reference for the caller
  virtual ULONG RefCount() const = 0;

 protected:
  ~TestKsControl() = default;
};

}  // namespace winsim
