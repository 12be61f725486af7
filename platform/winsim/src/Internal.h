// What the platform's source files share: the machine's state, the entry
// every faultable call goes through, the ledger and the base of every COM
// object winsim hands out. Nothing here is seen by the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winsim/Machine.h"

namespace winsim::detail {

// ---- Registry tree -------------------------------------------------------

// Registry names compare without letter case, as the registry documentation
// says; winsim folds letters to upper case, which decides where '_' and the
// like sort among letters (not documented; our platform probe does not try it).
std::wstring FoldCase(const std::wstring& text);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

struct RegKeyNode {
  RegKeyNode() = default;
  RegKeyNode(const RegKeyNode&) = delete;
  RegKeyNode& operator=(const RegKeyNode&) = delete;

  std::wstring name;  // as it was created
  // Keyed by the folded name, so that iteration gives subkeys sorted by name,
  // as Windows and Wine enumerate them; RegEnumKeyExW's documentation promises
  // no order (our platform probe creates three out of order and lists them).
  // Changed only through AddSubkey and RemoveSubkey.
  using Subkeys = std::map<std::wstring, std::shared_ptr<RegKeyNode>>;
  Subkeys subkeys;
  std::uint64_t subkeyChanges = 0;  // how often a subkey was added or removed
  std::vector<std::pair<std::wstring, RegistryValue>> values;  // insertion order
  bool denyRead = false;

  RegistryValue* FindValue(const std::wstring& valueName);
  const RegistryValue* FindValue(const std::wstring& valueName) const;
  std::shared_ptr<RegKeyNode> FindSubkey(const std::wstring& subkeyName) const;
  // The subkey `subkeyName`, created with that spelling when it is missing.
  std::shared_ptr<RegKeyNode> AddSubkey(const std::wstring& subkeyName);
  // Removes the subkey `subkeyName` (open handles keep it alive); false when
  // there is none.
  bool RemoveSubkey(const std::wstring& subkeyName);

 private:
  // The subkeys by folded name again, so that finding one costs the same
  // however many a key holds (an audio list key holds one per endpoint). The
  // views point into the keys of `subkeys`.
  std::unordered_map<std::wstring_view, Subkeys::iterator> subkeyIndex_;
};

// Guards every registry tree and the table of open handles. One lock for all
// machines, because an open key may outlive the machine it came from.
std::mutex& RegistryMutex();

// The non-empty components of a '\'-separated path.
std::vector<std::wstring> SplitPath(const std::wstring& path);
// The key at `path` below `from`, or null. The caller holds RegistryMutex().
std::shared_ptr<RegKeyNode> FindKey(const std::shared_ptr<RegKeyNode>& from, const std::wstring& path);

// ---- Classes -------------------------------------------------------------

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const;
};

struct ClassEntry {
  ClassFactory factory;
  bool registered = false;
};

// ---- Ledger --------------------------------------------------------------

struct LedgerCounters {
  std::atomic<long> comObjects{0};
  std::atomic<long> coTaskMemBlocks{0};
  std::atomic<long> openRegistryKeys{0};
  std::atomic<long> callsOutsideCom{0};
};
LedgerCounters& LedgerState();

// ---- Calls outside COM ---------------------------------------------------

// Every interface call a program makes into winsim comes through here with
// its name: IUnknown's three from ComObject, the other methods from the entry
// they are faulted by. A thread in no apartment while no thread is in the
// multithreaded one has no COM to call into: on Windows its call may reach an
// apartment that is already gone, and crash or leak. The ledger counts such
// calls. winsim's own calls on the objects it makes (handing one out, letting
// go of a new one) are not the program's and do not come here.
void NoteInterfaceCall(const char* name);

// ---- Calls and faults ----------------------------------------------------

// The counter of each call name by the address of the literal that names it.
// Every faultable call looks its counter up, and a program walking the
// endpoints makes several per endpoint, so the lookup is open addressing over
// a power-of-two table: no node to follow and no division.
class CountersByLiteral {
 public:
  // The entry of `name`; null the first time a literal is asked for.
  unsigned*& operator[](const char* name);
  void clear();

 private:
  struct Slot {
    const char* name = nullptr;
    unsigned* counter = nullptr;
  };
  void Grow();

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Every faultable platform function calls this first, with its Windows name.
// It counts the call, records it when recording is on, and returns the fault
// injected for this occurrence, if any. `name` is a literal: its address
// keeps standing for the same text.
std::optional<Fault> EnterCall(const char* name);

// ---- Task memory and GUID text -------------------------------------------

// Task memory the platform hands out by itself (texts, values). It is freed
// by CoTaskMemFree and counted in the ledger, but it is not a call of the
// library's, so it is never faulted or recorded.
void* TaskMemAlloc(std::size_t size);
// A copy of the text with its terminator in task memory, or null when out of memory.
wchar_t* TaskMemString(const std::wstring& text);

// Braced, upper-case hex, as StringFromCLSID writes it.
std::wstring GuidText(const GUID& guid);
// The braced 38-character form, hex digits in either case; nothing else.
bool ParseGuid(const wchar_t* text, GUID& guid);

// ---- COM objects ---------------------------------------------------------

// The identifiers an implemented interface answers QueryInterface for. An
// interface derived from another one lists both; one derived straight from
// IUnknown needs nothing here.
template <class I>
struct AnswersFor {
  using type = std::tuple<I>;
};
template <>
struct AnswersFor<TestKsControl> {
  using type = std::tuple<IKsControl>;
};

// The base of every COM object winsim implements: derive a small class from
// ComObject<IOne, ITwo...>, implement the interfaces' methods and create it
// with `new` (the creator holds the first reference). Reference counting,
// QueryInterface over IUnknown and the listed interfaces, and the ledger's
// count of live objects come from here.
template <class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
  using Primary = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    NoteInterfaceCall("IUnknown::QueryInterface");
    return Lookup(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    NoteInterfaceCall("IUnknown::AddRef");
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    NoteInterfaceCall("IUnknown::Release");
    return Drop();
  }

  // QueryInterface and Release as winsim itself uses them on an object it
  // makes or hands out: not calls of the program's.
  HRESULT Lookup(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (IsEqualGUID(riid, UuidOf<IUnknown>::value)) {
      // One IUnknown for the whole object, whichever interface is asked.
      found = static_cast<IUnknown*>(static_cast<Primary*>(this));
    } else {
      (void)(... || Find<Interfaces>(riid, found, static_cast<typename AnswersFor<Interfaces>::type*>(nullptr)));
    }
    if (found == nullptr) return E_NOINTERFACE;
    ++refs_;
    *ppv = found;
    return S_OK;
  }
  ULONG Drop() {
    const ULONG remaining = --refs_;
    if (remaining == 0) delete this;
    return remaining;
  }

 protected:
  ComObject() { ++LedgerState().comObjects; }
  virtual ~ComObject() { --LedgerState().comObjects; }

  ULONG CurrentRefs() const { return refs_.load(); }

 private:
  template <class I, class... Ids>
  bool Find(REFIID riid, void*& found, std::tuple<Ids...>*) {
    return (... || FindAs<I, Ids>(riid, found));
  }
  template <class I, class Id>
  bool FindAs(REFIID riid, void*& found) {
    if (!IsEqualGUID(riid, UuidOf<Id>::value)) return false;
    found = static_cast<Id*>(static_cast<I*>(this));
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

// A COM object that acts on a machine: it keeps the machine alive for as long
// as it lives, so that installing another machine never pulls its state away.
template <class... Interfaces>
class MachineComObject : public ComObject<Interfaces...> {
 public:
  // How the object hands out an interface when it is created, never faulted;
  // an object whose QueryInterface can be faulted, or that refuses some of
  // its interfaces, gives its own.
  HRESULT Answer(REFIID riid, void** ppv) { return this->Lookup(riid, ppv); }

 protected:
  explicit MachineComObject(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {}

  Machine& machine() const { return *machine_; }
  const std::shared_ptr<Machine>& sharedMachine() const { return machine_; }

 private:
  std::shared_ptr<Machine> machine_;
};

// Creates a T and hands out its interface `riid`, the way a class factory
// does: on success the caller holds the only reference, on failure nothing is
// left alive. Usable directly as the body of a ClassFactory.
template <class T, class... Args>
HRESULT CreateObject(REFIID riid, void** ppv, Args&&... args) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  T* object = new T(std::forward<Args>(args)...);
  const HRESULT hr = object->Lookup(riid, ppv);
  object->Drop();
  return hr;
}

// Registers `clsid` on `machine`; the same as Machine::RegisterClassFactory,
// spelled as the hook the device classes use.
void RegisterClassFactory(Machine& machine, REFCLSID clsid, ClassFactory factory);

// Gives a new machine its device model and registers the device classes
// (the multimedia device enumerator, the policy-configuration class).
void InstallDeviceClasses(Machine& machine);

}  // namespace winsim::detail

namespace winsim {
namespace detail {
struct DeviceModel;
}

struct Machine::State {
  // Guards everything below but the registry tree, which RegistryMutex()
  // guards, and the calls and faults, which the installing lock guards: every
  // faultable call takes that one lock and no other.
  mutable std::mutex mutex;

  WindowsVersion version;
  std::optional<VersionQuestion> lastVersionQuestion;
  bool hostManifest = true;
  std::shared_ptr<detail::RegKeyNode> registryRoot = std::make_shared<detail::RegKeyNode>();
  std::map<GUID, detail::ClassEntry, detail::GuidLess> classes;

  std::vector<Fault> faults;
  std::map<std::string, unsigned, std::less<>> callCounts;
  // Callers name their calls with literals, so the counter of a literal is
  // found by its address after the first time (map nodes stay where they are).
  detail::CountersByLiteral countersByLiteral;
  bool recording = false;
  std::vector<std::string> recordedCalls;

  ChangeListener changeListener;
  // Read without the lock by the calls that would describe a change.
  std::atomic<bool> listening{false};
  // The places changed since the listener last saved, in the order first
  // changed, and the same as a set so that each is noted once.
  std::vector<Change> unsaved;
  std::set<Change> unsavedPlaces;
  bool holdingChanges = false;  // NotifyChanged notes changes instead of telling the listener
  std::size_t heldChanges = 0;  // changes made while holding

  std::shared_ptr<detail::DeviceModel> devices;

  // What a freshly installed machine starts with: no faults, nothing counted.
  void ResetCalls();
};

}  // namespace winsim
