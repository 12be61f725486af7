// The machine itself: its registry tree, its classes, the installed machine
// of the process, and the call counters and faults tests drive it with.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <tuple>
#include <utility>

#include "Internal.h"
#include "winsim/KsJournalFile.h"
#include "winsim/MachineFile.h"

namespace winsim {
namespace detail {

namespace {

// ASCII is folded by arithmetic and does not depend on the locale. Other characters go through
// towupper, whose answer depends on the current C locale.
wchar_t FoldChar(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
  if (c < 0x80) return c;
  return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
}

}  // namespace

// Makes the keys under which subkeys are stored and looked up. It folds with FoldChar, as
// EqualNoCase does, so key names and value names follow the same rule.
std::wstring FoldCase(const std::wstring& text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = FoldChar(c);
  return folded;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  // Folding turns one character into exactly one, so texts of different length can never be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

// A linear search in the order the values were added. The pointer leads into the list itself, so
// use it under RegistryMutex() and before a value is added or removed.
RegistryValue* RegKeyNode::FindValue(const std::wstring& valueName) {
  for (auto& [name, value] : values) {
    if (EqualNoCase(name, valueName)) return &value;
  }
  return nullptr;
}

const RegistryValue* RegKeyNode::FindValue(const std::wstring& valueName) const {
  // The other overload only searches, so casting the const away changes nothing in the node.
  return const_cast<RegKeyNode*>(this)->FindValue(valueName);
}

// The index maps a folded name to an iterator into subkeys, hence the two steps to reach the node.
std::shared_ptr<RegKeyNode> RegKeyNode::FindSubkey(const std::wstring& subkeyName) const {
  const auto it = subkeyIndex_.find(FoldCase(subkeyName));
  return it == subkeyIndex_.end() ? nullptr : it->second->second;
}

// Returns the existing subkey unchanged if the name differs only in case; it keeps the spelling it
// was created with. The index stores iterators into subkeys, so that container must keep them
// valid while other entries come and go. The change counter moves only when a subkey is really
// added.
std::shared_ptr<RegKeyNode> RegKeyNode::AddSubkey(const std::wstring& subkeyName) {
  const auto [it, added] = subkeys.try_emplace(FoldCase(subkeyName));
  if (added) {
    it->second = std::make_shared<RegKeyNode>();
    it->second->name = subkeyName;
    subkeyIndex_.emplace(it->first, it);
    ++subkeyChanges;
  }
  return it->second;
}

bool RegKeyNode::RemoveSubkey(const std::wstring& subkeyName) {
  const auto found = subkeyIndex_.find(FoldCase(subkeyName));
  if (found == subkeyIndex_.end()) return false;
  // The iterator is copied out first because erasing the index entry destroys the place it is
  // stored in. The index entry goes before the subkey, so the index never holds an iterator to an
  // erased element.
  const Subkeys::iterator it = found->second;
  subkeyIndex_.erase(found);
  subkeys.erase(it);
  ++subkeyChanges;
  return true;
}

// One lock for the registry trees of all machines in the process, separate from the mutex each
// machine has for its other settings.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty parts are dropped, so leading, trailing and doubled separators do not matter. For "A\B"
// (size 3) the first round takes "A" and sets start to 2, the second takes "B" and sets it to 4,
// which ends the loop.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A path without parts gives back the starting node. The walk reads the subkey index of each node,
// so the caller holds RegistryMutex().
std::shared_ptr<RegKeyNode> FindKey(const std::shared_ptr<RegKeyNode>& from, const std::wstring& path) {
  std::shared_ptr<RegKeyNode> node = from;
  for (const std::wstring& part : SplitPath(path)) {
    node = node->FindSubkey(part);
    if (!node) return nullptr;
  }
  return node;
}

// Orders field by field and returns false for equal GUIDs, as an ordered container requires of its
// comparison.
bool GuidLess::operator()(const GUID& a, const GUID& b) const {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  }
  return false;
}

// Shared by the whole process and not tied to a machine, so installing another machine does not
// reset these counts.
LedgerCounters& LedgerState() {
  static LedgerCounters counters;
  return counters;
}

void RegisterClassFactory(Machine& machine, REFCLSID clsid, ClassFactory factory) {
  machine.RegisterClassFactory(clsid, std::move(factory));
}

}  // namespace detail

namespace {

// The key at `path` under the machine's root, created with its parents when
// missing. The caller holds RegistryMutex().
std::shared_ptr<detail::RegKeyNode> CreatePath(const std::shared_ptr<detail::RegKeyNode>& root,
                                               const std::wstring& path) {
  std::shared_ptr<detail::RegKeyNode> node = root;
  // AddSubkey returns a key that is already there, so existing parents keep their values and
  // subkeys.
  for (const std::wstring& part : detail::SplitPath(path)) node = node->AddSubkey(part);
  return node;
}

}  // namespace

// Builds REG_SZ data: UTF-16, low byte first, with a terminating zero that counts towards the
// size. "A" becomes 41 00 00 00.
std::vector<BYTE> StringData(const std::wstring& text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2 + 2);
  const auto pushUnit = [&bytes](std::uint32_t unit) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>((unit >> 8) & 0xFF));
  };
  for (const wchar_t c : text) {
    const auto point = static_cast<std::uint32_t>(c);
    if (point > 0xFFFF && point <= 0x10FFFF) {
      // Text from a test may hold a whole code point; the registry keeps UTF-16.
      pushUnit(0xD800 + ((point - 0x10000) >> 10));
      // For U+1F600 the offset is 0xF600: its upper bits give 0xD800 + 0x3D = 0xD83D and its low
      // ten bits give 0xDC00 + 0x200 = 0xDE00, stored as 3D D8 00 DE.
      pushUnit(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      pushUnit(point);
    }
  }
  pushUnit(0);
  return bytes;
}

// The two counter maps are cleared together because countersByLiteral points into callCounts. The
// registry, classes and version stay as they are.
void Machine::State::ResetCalls() {
  faults.clear();
  callCounts.clear();
  countersByLiteral.clear();
  recording = false;
  recordedCalls.clear();
}

Machine::Machine() : state_(std::make_unique<State>()) {
  // Every Windows machine has these, endpoints or not. Wine's prefix has them
  // before any endpoint appears: the Wine host test that runs Init with no
  // endpoint (NoEndpoint.InitLogsEveryStepAndTheEmptyDump) opens both.
  CreateKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render");
  CreateKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture");
  // Runs last, since it gets the machine while the constructor is still at work and state_ must
  // already exist.
  detail::InstallDeviceClasses(*this);
}

// Defined here because destroying the unique_ptr needs the complete State type.
Machine::~Machine() = default;

Machine::State& Machine::state() { return *state_; }
const Machine::State& Machine::state() const { return *state_; }

// Three locks divide the machine: state_->mutex guards the version, manifest, listener and
// classes, RegistryMutex() guards the keys and values, and InstallMutex() guards the call counts
// and faults.
void Machine::SetWindowsVersion(WindowsVersion version) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->version = version;
}

WindowsVersion Machine::GetWindowsVersion() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->version;
}

std::optional<VersionQuestion> Machine::LastVersionQuestion() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lastVersionQuestion;
}

void Machine::NoteVersionQuestion(const VersionQuestion& question) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lastVersionQuestion = question;
}

void Machine::SetHostManifest(bool declaresWindows81) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hostManifest = declaresWindows81;
}

bool Machine::HostManifest() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->hostManifest;
}

void Machine::CreateKey(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  CreatePath(state_->registryRoot, path);
}

// Walks to the parent without creating anything, so a path that is missing at any level leaves the
// tree as it was. The key goes with everything below it.
void Machine::DeleteKey(const std::wstring& path) {
  std::vector<std::wstring> parts = detail::SplitPath(path);
  if (parts.empty()) return;  // the root stays
  const std::wstring leaf = parts.back();
  parts.pop_back();
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  std::shared_ptr<detail::RegKeyNode> parent = state_->registryRoot;
  for (const std::wstring& part : parts) {
    parent = parent->FindSubkey(part);
    if (!parent) return;
  }
  // Open handles keep the removed subtree alive and readable.
  parent->RemoveSubkey(leaf);
}

bool Machine::KeyExists(const std::wstring& path) const {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  return detail::FindKey(state_->registryRoot, path) != nullptr;
}

// Creates the key and its parents when missing. Names are unique without regard to case: a second
// write under another spelling replaces the type and data of the first.
void Machine::SetValue(const std::wstring& path, const std::wstring& name, DWORD type, std::vector<BYTE> data) {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  const std::shared_ptr<detail::RegKeyNode> key = CreatePath(state_->registryRoot, path);
  if (RegistryValue* existing = key->FindValue(name)) {
    // The value keeps its place and the spelling it was created with. No
    // document promises an order of values: this is winsim's choice, and
    // nothing the library reads depends on it.
    existing->type = type;
    existing->data = std::move(data);
    return;
  }
  key->values.emplace_back(name, RegistryValue{type, std::move(data)});
}

void Machine::SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  SetValue(path, name, REG_SZ, StringData(text));
}

void Machine::SetDword(const std::wstring& path, const std::wstring& name, DWORD value) {
  // REG_DWORD data is stored low byte first whatever the host's byte order: 0x12345678 becomes 78
  // 56 34 12.
  SetValue(path, name, REG_DWORD,
           {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF),
            static_cast<BYTE>((value >> 16) & 0xFF), static_cast<BYTE>((value >> 24) & 0xFF)});
}

void Machine::SetBinary(const std::wstring& path, const std::wstring& name, std::vector<BYTE> data) {
  SetValue(path, name, REG_BINARY, std::move(data));
}

void Machine::DeleteValue(const std::wstring& path, const std::wstring& name) {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  // FindKey rather than CreatePath, so deleting from a missing key does not create it.
  const std::shared_ptr<detail::RegKeyNode> key = detail::FindKey(state_->registryRoot, path);
  if (!key) return;
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (detail::EqualNoCase(it->first, name)) {
      key->values.erase(it);
      // The erase invalidates the iterator, and SetValue allows only one value per name, so the
      // search ends here.
      return;
    }
  }
}

// The copy is made under the lock and stays valid whatever happens to the key afterwards. A
// missing key and a missing value look alike here; KeyExists tells them apart. The denyRead flag
// is not consulted.
std::optional<RegistryValue> Machine::GetValue(const std::wstring& path, const std::wstring& name) const {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  const std::shared_ptr<detail::RegKeyNode> key = detail::FindKey(state_->registryRoot, path);
  if (!key) return std::nullopt;
  const RegistryValue* value = key->FindValue(name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::vector<std::pair<std::wstring, RegistryValue>> Machine::Values(const std::wstring& path) const {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  const std::shared_ptr<detail::RegKeyNode> key = detail::FindKey(state_->registryRoot, path);
  if (!key) return {};
  return key->values;
}

namespace {

auto Fields(const Change& c) {
  return std::tie(c.kind, c.adapter, c.pin, c.moduleType, c.parameterId, c.node, c.key, c.valueName);
}

}  // namespace

bool operator==(const Change& a, const Change& b) { return Fields(a) == Fields(b) && a.module == b.module; }

bool operator<(const Change& a, const Change& b) {
  if (Fields(a) != Fields(b)) return Fields(a) < Fields(b);
  return detail::GuidLess{}(a.module, b.module);
}

void Machine::SetChangeListener(ChangeListener listener) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->changeListener = std::move(listener);
  state_->listening = static_cast<bool>(state_->changeListener);
}

bool Machine::Listening() const { return state_->listening.load(std::memory_order_relaxed); }

void Machine::NoteUnsavedChange(Change change) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->changeListener) return;  // no disk: nothing to bring up to date
  if (state_->unsavedPlaces.insert(change).second) state_->unsaved.push_back(std::move(change));
}

HRESULT Machine::NotifyChanged(Change change) {
  ChangeNotice notice;
  ChangeListener listener;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A machine without a disk keeps no list of places: a host that writes
    // for hours must not grow it.
    if (!state_->changeListener) return S_OK;
    if (state_->unsavedPlaces.insert(change).second) state_->unsaved.push_back(std::move(change));
    if (state_->holdingChanges) {
      ++state_->heldChanges;
      return S_OK;
    }
    listener = state_->changeListener;
    notice.changes = state_->unsaved;
  }
  return Tell(listener, notice);
}

void Machine::HoldChanges() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->holdingChanges = true;
}

HRESULT Machine::SaveHeldChanges() {
  ChangeNotice notice;
  ChangeListener listener;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    notice.heldChanges = state_->heldChanges;
    state_->holdingChanges = false;
    state_->heldChanges = 0;
    if (notice.heldChanges == 0 || !state_->changeListener) return S_OK;
    listener = state_->changeListener;
    notice.changes = state_->unsaved;
  }
  return Tell(listener, notice);
}

// What the listener took is no longer unsaved; what it did not take stays
// noted, so that a later save brings the disk up to what the machine keeps.
HRESULT Machine::Tell(const ChangeListener& listener, const ChangeNotice& notice) {
  const HRESULT saved = listener(notice);
  if (FAILED(saved)) return saved;
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const Change& change : notice.changes) state_->unsavedPlaces.erase(change);
  state_->unsaved.erase(std::remove_if(state_->unsaved.begin(), state_->unsaved.end(),
                                       [this](const Change& c) { return state_->unsavedPlaces.count(c) == 0; }),
                        state_->unsaved.end());
  return saved;
}

// Creates the key when it is missing, even if deny is false. Only this key is flagged, not its
// subkeys.
void Machine::SetDenyRead(const std::wstring& path, bool deny) {
  std::lock_guard<std::mutex> lock(detail::RegistryMutex());
  CreatePath(state_->registryRoot, path)->denyRead = deny;
}

// Clearing the flag keeps the factory, so setting it again brings the class back. For a class that
// has no factory yet this makes an entry that IsClassRegistered still reports as false.
void Machine::SetClassRegistered(REFCLSID clsid, bool registered) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->classes[clsid].registered = registered;
}

bool Machine::IsClassRegistered(REFCLSID clsid) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->classes.find(clsid);
  // A class nothing can create is not one CoCreateInstance knows.
  return it != state_->classes.end() && it->second.registered && it->second.factory;
}

void Machine::RegisterClassFactory(REFCLSID clsid, ClassFactory factory) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  detail::ClassEntry& entry = state_->classes[clsid];
  entry.factory = std::move(factory);
  // Undoes an earlier SetClassRegistered(clsid, false).
  entry.registered = true;
}

// ---- The installed machine -----------------------------------------------

namespace {

std::mutex& InstallMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returned by reference so that Install can swap it and InstalledLocked can fill it; the caller
// holds InstallMutex() for as long as it uses the reference.
std::shared_ptr<Machine>& InstalledSlot() {
  static std::shared_ptr<Machine> machine;
  return machine;
}

// Every machine a process runs on journals its requests to the file that
// WINSIM_KS_JOURNAL names.
void JournalAsAsked(Machine& machine) {
  const char* journal = std::getenv(kKsJournalVariable);
  if (journal != nullptr && *journal != '\0') JournalKsRequestsTo(machine, journal);
}

// The machine a process gets when nobody installed one: the one WINSIM_MACHINE
// names, or an empty Windows 10 machine. A machine file that cannot boot has
// no caller to tell, so it ends the process with status 2. _Exit, because the
// install lock is held here and static destructors must not run under it.
std::shared_ptr<Machine> BootDefaultMachine() {
  const char* path = std::getenv("WINSIM_MACHINE");
  if (path == nullptr || *path == '\0') return std::make_shared<Machine>();
  try {
    std::shared_ptr<Machine> machine = LoadMachineFile(path);
    JournalAsAsked(*machine);
    return machine;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "winsim: the machine cannot boot: %s\n", e.what());
    std::fflush(nullptr);
    std::_Exit(2);
  }
}

// The installed machine; booted on first use. The caller holds InstallMutex().
Machine& InstalledLocked() {
  std::shared_ptr<Machine>& slot = InstalledSlot();
  // The slot is also empty after Install(nullptr), in which case the next use boots a fresh
  // default machine.
  if (!slot) slot = BootDefaultMachine();
  return *slot;
}

}  // namespace

void Install(std::shared_ptr<Machine> machine) {
  if (machine) JournalAsAsked(*machine);
  {
    std::lock_guard<std::mutex> lock(InstallMutex());
    if (machine) machine->state().ResetCalls();
    InstalledSlot().swap(machine);
  }
  // `machine` now holds the previous one, which may die here, outside the lock.
}

std::shared_ptr<Machine> Installed() {
  std::lock_guard<std::mutex> lock(InstallMutex());
  // Called only to fill an empty slot, so that the copy returned below is never null.
  InstalledLocked();
  return InstalledSlot();
}

// Each counter is loaded on its own, so the set is consistent only while no other thread is
// changing them.
LedgerCounts Ledger() {
  const detail::LedgerCounters& counters = detail::LedgerState();
  LedgerCounts counts;
  counts.comObjects = counters.comObjects.load();
  counts.coTaskMemBlocks = counters.coTaskMemBlocks.load();
  counts.openRegistryKeys = counters.openRegistryKeys.load();
  counts.callsOutsideCom = counters.callsOutsideCom.load();
  return counts;
}

// ---- Calls and faults ----------------------------------------------------

namespace detail {

namespace {

std::size_t SlotOf(const char* name, std::size_t mask) {
  // Literals sit a few bytes apart: the address is mixed before it is masked.
  auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
  bits ^= bits >> 17;
  bits *= 0x9e3779b97f4a7c15ull;
  return static_cast<std::size_t>(bits >> 32) & mask;
}

}  // namespace

unsigned*& CountersByLiteral::operator[](const char* name) {
  // At most half full, so that a miss ends soon at an empty slot.
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = SlotOf(name, mask);; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.name == name) return slot.counter;
    if (slot.name == nullptr) {
      slot.name = name;
      ++used_;
      return slot.counter;
    }
  }
}

void CountersByLiteral::clear() {
  slots_.clear();
  used_ = 0;
}

void CountersByLiteral::Grow() {
  std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.name == nullptr) continue;
    std::size_t at = SlotOf(slot.name, mask);
    while (slots_[at].name != nullptr) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace detail

// Calls and faults live under the installing lock, so that a call is counted
// with one lock and without taking a reference to the machine.
std::optional<Fault> detail::EnterCall(const char* name) {
  std::lock_guard<std::mutex> lock(InstallMutex());
  Machine::State& state = InstalledLocked().state();
  // Keyed by the address of the name, which spares a text lookup on repeated calls. The name must
  // therefore be a literal or a text that never changes at that address. The same text at two
  // addresses gets two entries here that share one counter in callCounts.
  unsigned*& counter = state.countersByLiteral[name];
  if (counter == nullptr) {
    auto named = state.callCounts.find(name);
    if (named == state.callCounts.end()) named = state.callCounts.emplace(name, 0u).first;
    // Points into callCounts, so its elements must stay in place as others are added, and whoever
    // clears that map must clear this one too.
    counter = &named->second;
  }
  // Counted before the faults are checked, so a call that is made to fail counts as well.
  const unsigned occurrence = ++*counter;
  if (state.recording) state.recordedCalls.emplace_back(name);
  for (const Fault& fault : state.faults) {
    // Occurrence 0 fits every call, while 2 skips the first call, fits the second and skips the
    // third. The first fitting fault in the order of injection wins, and it is not used up.
    if (fault.call == name && (fault.occurrence == 0 || fault.occurrence == occurrence)) return fault;
  }
  return std::nullopt;
}

// Goes to the machine installed now, booting the default one if there is none. Install clears the
// faults of the machine it puts in place, so inject after installing.
void InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(InstallMutex());
  InstalledLocked().state().faults.push_back(fault);
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(InstallMutex());
  InstalledLocked().state().faults.clear();
}

unsigned CallCount(const std::string& call) {
  std::lock_guard<std::mutex> lock(InstallMutex());
  const Machine::State& state = InstalledLocked().state();
  // Looked up with find, so asking about a call that was never made adds no entry.
  const auto it = state.callCounts.find(call);
  return it == state.callCounts.end() ? 0u : it->second;
}

// Faults stay in place while counting restarts at 1, so a fault set for occurrence 2 can strike
// again.
void ResetCallCounts() {
  std::lock_guard<std::mutex> lock(InstallMutex());
  Machine::State& state = InstalledLocked().state();
  state.callCounts.clear();
  state.countersByLiteral.clear();
}

void RecordCalls(bool on) {
  std::lock_guard<std::mutex> lock(InstallMutex());
  Machine::State& state = InstalledLocked().state();
  // Only the change from off to on empties the list. Turning recording on twice loses nothing, and
  // after turning it off the calls can still be read.
  if (on && !state.recording) state.recordedCalls.clear();
  state.recording = on;
}

std::vector<std::string> RecordedCalls() {
  std::lock_guard<std::mutex> lock(InstallMutex());
  return InstalledLocked().state().recordedCalls;
}

}  // namespace winsim
