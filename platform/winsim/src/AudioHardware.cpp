// A machine's audio hardware: building adapters and endpoints into a machine,
// checking that a description makes a sound KS graph, and reading back what it
// keeps. The objects programs reach it through are in MMDeviceApi.cpp,
// Topology.cpp and KsFilter.cpp.
#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include "DeviceModel.h"
#include "machinefile/Vocabulary.h"
#include "winsdk/PolicyConfig.h"

namespace winsim {

// Builds a machine's devices from descriptions and answers questions about them. AddAdapter and
// AddEndpoint turn a description into a Device, check it, join its connectors to devices already
// in the DeviceModel and hand it over, so an adapter must be added before anything that connects
// to it. The functions that look up or change devices lock the model's one mutex and copy their
// answers out, so no pointer into the model leaves this code's public functions. A description
// that does not fit throws std::invalid_argument.
std::string PartName(const PartRef& part) {
  return machinefile::PartNameText(part.kind == PartRef::Kind::Pin, part.id);
}

namespace detail {

// The answer is an index into parts, not the pin or node number. Links and peerPart store such
// indexes, so the order of parts must not change once they are made.
std::optional<std::size_t> Device::FindPart(const PartRef& ref) const {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].desc.ref == ref) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> Device::Connectors() const {
  std::vector<std::size_t> connectors;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].IsConnector()) connectors.push_back(i);
  }
  return connectors;
}

// The Find functions take no lock: callers hold the model's mutex already, and locking a
// std::mutex twice on one thread is undefined. The pointer returned stays owned by the model.
Device* DeviceModel::FindAdapter(const std::wstring& name) const {
  const auto found = adaptersByName.find(name);
  return found == adaptersByName.end() ? nullptr : found->second;
}

Device* DeviceModel::FindEndpoint(const GUID& guid) const {
  const auto found = endpointsByGuid.find(guid);
  return found == endpointsByGuid.end() ? nullptr : found->second;
}

// The id passes through FoldCase here just as it does in Add; if only one of the two did so,
// lookups would miss.
Device* DeviceModel::FindById(const std::wstring& id) const {
  const auto found = byId.find(FoldCase(id));
  return found == byId.end() ? nullptr : found->second;
}

// The maps are filled before the move, since device is null after it. Their raw pointers stay good
// because moving a unique_ptr does not move the Device it owns.
void DeviceModel::Add(std::unique_ptr<Device> device) {
  // The first device added under an id, a name or a GUID keeps it.
  byId.emplace(FoldCase(device->id), device.get());
  if (device->isEndpoint) {
    endpointsByGuid.emplace(device->guid, device.get());
    // Whatever listed_ holds was made from the earlier endpoints, so it is emptied when one is
    // added, as it is in SetState.
    listed_.clear();
    endpoints.push_back(std::move(device));
  } else {
    adaptersByName.emplace(device->name, device.get());
    adapters.push_back(std::move(device));
  }
}

void DeviceModel::SetState(Device& endpoint, EndpointState state) {
  endpoint.state = state;
  listed_.clear();
}

// The devices pointer is followed unchecked, so InstallDeviceClasses must have run on the machine
// first.
DeviceModel& Devices(Machine& machine) { return *machine.state().devices; }
const DeviceModel& Devices(const Machine& machine) { return *machine.state().devices; }

// Starts the machine with a fresh, empty model, then registers the two classes through which
// programs reach it.
void InstallDeviceClasses(Machine& machine) {
  machine.state().devices = std::make_shared<DeviceModel>();
  machine.RegisterClassFactory(UuidOf<MMDeviceEnumerator>::value, CreateDeviceEnumerator);
  machine.RegisterClassFactory(korvane::winsdk::CLSID_PolicyConfig, CreatePolicyConfig);
}

// The call is noted before the fault is looked up, so a call made to fail is noted too. The caller
// has to act on the outcome; nothing is failed here.
CallOutcome EnterMethod(const char* name) {
  NoteInterfaceCall(name);
  const std::optional<Fault> fault = EnterCall(name);
  // Most calls are not faulted: their outcome is returned whole, not built
  // field by field in memory and read back at once (a stall on every call).
  if (!fault) return CallOutcome{};
  CallOutcome outcome;
  switch (fault->kind) {
    case FaultKind::Fail:
      // The code is passed on without conversion, so a fault on an interface method needs a
      // failing HRESULT: a bare Win32 code such as 5 is not negative and would count as success.
      outcome.fail = static_cast<HRESULT>(fault->code);
      break;
    case FaultKind::NullResult:
      outcome.nullResult = true;
      break;
    case FaultKind::EmptyList:
      outcome.emptyList = true;
      break;
    case FaultKind::NoAnswer:
      outcome.noAnswer = true;
      break;
  }
  return outcome;
}

// The path is relative to HKEY_LOCAL_MACHINE. Any flow other than Render goes under Capture.
std::wstring EndpointKeyPath(Flow flow, const GUID& guid) {
  return std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") +
         (flow == Flow::Render ? L"Render\\" : L"Capture\\") + GuidText(guid);
}

}  // namespace detail

namespace {

using detail::Device;
using detail::DeviceModel;
using detail::PartNode;

// Since this never returns, the code after a check may use the optional or pointer that was
// checked.
[[noreturn]] void Refuse(const std::string& what) { throw std::invalid_argument(what); }

// For messages only: every character from 0x80 up becomes '?', so two different names can read the
// same and the result must not serve as a key.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// Parts, their kinds and the links between them; the links may not loop
// unless the machine allows cycles.
void BuildParts(Device& device, const AdapterDesc& adapter, bool cyclesAllowed) {
  // All parts go in before any link is read, so a link may name parts in whatever order the
  // description lists them.
  for (const PartDesc& part : adapter.parts) {
    if (device.FindPart(part.ref)) Refuse("adapter '" + Narrow(adapter.name) + "' has " + PartName(part.ref) + " twice");
    if (part.ref.kind == PartRef::Kind::Pin && part.selector != Selector::None) {
      Refuse("adapter '" + Narrow(adapter.name) + "': only a node can be a selector (" + PartName(part.ref) + ")");
    }
    PartNode node;
    node.desc = part;
    device.parts.push_back(std::move(node));
  }
  for (const auto& [from, to] : adapter.links) {
    const auto a = device.FindPart(from);
    const auto b = device.FindPart(to);
    if (!a || !b) {
      Refuse("adapter '" + Narrow(adapter.name) + "': link " + PartName(from) + " -> " + PartName(to) +
             " names a part that does not exist");
    }
    // A part linked to itself is refused here even on a machine that allows cycles.
    if (*a == *b) Refuse("adapter '" + Narrow(adapter.name) + "': " + PartName(from) + " is linked to itself");
    device.parts[*a].outgoing.push_back(*b);
    device.parts[*b].incoming.push_back(*a);
  }
  // A KS filter's data flow never loops back.
  if (cyclesAllowed) return;
  // Marks for a depth-first walk: 0 is not visited, 1 is on the path being followed, 2 is
  // finished. With links 0->1, 1->2 and 2->0, the walk from 0 meets part 0 again while its mark is
  // still 1, which is a cycle.
  std::vector<int> mark(device.parts.size(), 0);
  std::function<void(std::size_t)> visit = [&](std::size_t i) {
    mark[i] = 1;
    for (const std::size_t next : device.parts[i].outgoing) {
      if (mark[next] == 1) Refuse("adapter '" + Narrow(adapter.name) + "': the links form a cycle");
      if (mark[next] == 0) visit(next);
    }
    // A finished part may be met again without a cycle. With 0->1, 0->2, 1->3 and 2->3, part 3
    // already has mark 2 when part 2 leads to it.
    mark[i] = 2;
  };
  // Starting from each part not yet visited covers graphs in several pieces, and cycles that no
  // other part leads into.
  for (std::size_t i = 0; i < device.parts.size(); ++i) {
    if (mark[i] == 0) visit(i);
  }
}

// Pins, modules and engine nodes must be unique because lookups such as FindPpPin and FindModule
// stop at the first match, so a second entry would never be found.
void CheckDsp(const AdapterDesc& adapter) {
  std::set<UINT> pins;
  for (const PpPinDesc& pin : adapter.ppPins) {
    if (!pins.insert(pin.pin).second) Refuse("adapter '" + Narrow(adapter.name) + "' answers for pin " +
                                             std::to_string(pin.pin) + " twice");
    for (std::size_t i = 0; i < pin.modules.size(); ++i) {
      for (std::size_t j = i + 1; j < pin.modules.size(); ++j) {
        // A module is known by type and GUID together: one GUID under two types on a pin is
        // accepted, and so is the same module on two pins.
        if (pin.modules[i].type == pin.modules[j].type && IsEqualGUID(pin.modules[i].guid, pin.modules[j].guid)) {
          Refuse("adapter '" + Narrow(adapter.name) + "': pin " + std::to_string(pin.pin) +
                 " holds the same module twice");
        }
      }
    }
  }
  std::set<UINT> nodes;
  for (const AudioEngineDesc& engine : adapter.audioEngine) {
    if (!nodes.insert(engine.node).second) Refuse("adapter '" + Narrow(adapter.name) +
                                                  "' describes the audio engine of node " +
                                                  std::to_string(engine.node) + " twice");
  }
}

// Whether joining devices a and b would close a loop of connections.
bool Reaches(const Device* from, const Device* to, std::set<const Device*>& seen) {
  if (from == to) return true;
  // Join sets peers in both directions, so without the seen set two joined devices would send the
  // walk back and forth for ever.
  if (!seen.insert(from).second) return false;
  for (const PartNode& part : from->parts) {
    if (part.peer != nullptr && Reaches(part.peer, to, seen)) return true;
  }
  return false;
}

// The connector `pin` of `device`, which must exist and be free.
std::size_t FreeConnector(const Device& device, UINT pin, const std::string& who) {
  const auto index = device.FindPart(Pin(pin));
  if (!index) Refuse(who + ": adapter '" + Narrow(device.name) + "' has no pin " + std::to_string(pin));
  // A part has room for one peer, so a second connection would overwrite the first and leave the
  // earlier peer pointing at a part that no longer points back.
  if (device.parts[*index].peer != nullptr) {
    Refuse(who + ": pin " + std::to_string(pin) + " of adapter '" + Narrow(device.name) + "' is already connected");
  }
  return *index;
}

// Both sides are written together so that each can be followed to the other. Nothing here can be
// refused, so callers finish their checks first.
void Join(Device& a, std::size_t partA, Device& b, std::size_t partB) {
  a.parts[partA].peer = &b;
  a.parts[partA].peerPart = partB;
  b.parts[partB].peer = &a;
  b.parts[partB].peerPart = partA;
}

// The prefix differs by one digit for the flow: {0.0.0.00000000}. for render and {0.0.1.00000000}.
// otherwise. It is used when the description gives no id of its own.
std::wstring DefaultEndpointId(const EndpointDesc& endpoint) {
  return std::wstring(endpoint.flow == Flow::Render ? L"{0.0.0.00000000}." : L"{0.0.1.00000000}.") +
         detail::GuidText(endpoint.guid);
}

void WriteValues(Machine& machine, const std::wstring& path, const RegistryValues& values) {
  // Creating the key first means that an empty set of values still leaves a key behind.
  machine.CreateKey(path);
  for (const auto& [name, value] : values) machine.SetValue(path, name, value.type, value.data);
}

const PpPinDesc* FindPpPin(const Device& adapter, UINT pin) {
  for (const PpPinDesc& desc : adapter.ppPins) {
    if (desc.pin == pin) return &desc;
  }
  return nullptr;
}

// The pointer leads into the adapter's own ppPins, so callers copy what they need from it before
// they release the model's mutex.
const DspModuleDesc* FindModule(const Device& adapter, UINT pin, std::uint32_t type, const GUID& guid) {
  const PpPinDesc* desc = FindPpPin(adapter, pin);
  if (desc == nullptr) return nullptr;
  for (const DspModuleDesc& module : desc->modules) {
    if (module.type == type && IsEqualGUID(module.guid, guid)) return &module;
  }
  return nullptr;
}

}  // namespace

// The device is built apart from the model and enters it in the last step, so a refusal on the way
// simply discards it.
void AddAdapter(Machine& machine, const AdapterDesc& adapter) {
  DeviceModel& model = detail::Devices(machine);
  auto device = std::make_unique<Device>();
  device->name = adapter.name;
  device->id = adapter.deviceId;
  device->audioEngine = adapter.audioEngine;
  device->ppPins = adapter.ppPins;
  device->sizeQuery = adapter.sizeQuery;
  device->connections = adapter.connections;
  device->links = adapter.links;
  device->failures = adapter.failures;
  // This must come before the lock below, because CyclesAllowed locks the same mutex itself.
  BuildParts(*device, adapter, CyclesAllowed(machine));
  CheckDsp(adapter);

  std::lock_guard<std::mutex> lock(model.mutex);
  if (adapter.name.empty()) Refuse("an adapter needs a name");
  if (model.FindAdapter(adapter.name)) Refuse("there are two adapters named '" + Narrow(adapter.name) + "'");
  // An empty device id is exempt, so several adapters may go without one.
  if (!adapter.deviceId.empty() && model.FindById(adapter.deviceId)) {
    Refuse("adapter '" + Narrow(adapter.name) + "': its device id is taken");
  }
  // Check every connection before making any, so that a refusal changes nothing.
  std::vector<std::pair<std::size_t, std::pair<Device*, std::size_t>>> joins;
  // No join is made during the loop, so the new device's pins all still look free to
  // FreeConnector. These sets remember what the earlier connections of this description have
  // claimed.
  std::set<UINT> joinedPins;
  std::set<const Device*> joinedAdapters;
  for (const ConnectionDesc& connection : adapter.connections) {
    const std::string who = "adapter '" + Narrow(adapter.name) + "'";
    // Only adapters already in the model are found, so an adapter can connect neither to itself
    // nor to one added later.
    Device* other = model.FindAdapter(connection.toAdapter);
    if (other == nullptr) Refuse(who + ": no adapter named '" + Narrow(connection.toAdapter) + "' to connect to");
    if (!joinedPins.insert(connection.pin).second) Refuse(who + ": pin " + std::to_string(connection.pin) +
                                                          " is connected twice");
    const std::size_t own = FreeConnector(*device, connection.pin, who);
    const std::size_t theirs = FreeConnector(*other, connection.toPin, who);
    // A second connection to the same adapter closes a loop by itself. So does one to an adapter
    // that already reaches an earlier one: with A and B joined, a new C that connects to A and
    // then to B makes the ring A-B-C.
    bool loops = !joinedAdapters.insert(other).second;
    for (const Device* joined : joinedAdapters) {
      std::set<const Device*> seen;
      // Reaches answers true when both ends are the same device, so without the joined != other
      // test the very first connection would count as a loop.
      if (joined != other && Reaches(other, joined, seen)) loops = true;
    }
    if (loops && !model.cyclesAllowed) Refuse(who + ": its connections form a cycle");
    joins.push_back({own, {other, theirs}});
  }
  // The peers now point at the new device, whose address does not change when Add takes over its
  // ownership.
  for (const auto& [own, theirs] : joins) Join(*device, own, *theirs.first, theirs.second);
  model.Add(std::move(device));
}

void AddEndpoint(Machine& machine, const EndpointDesc& endpoint) {
  DeviceModel& model = detail::Devices(machine);
  auto device = std::make_unique<Device>();
  device->isEndpoint = true;
  device->guid = endpoint.guid;
  device->name = detail::GuidText(endpoint.guid);
  device->id = endpoint.id.value_or(DefaultEndpointId(endpoint));
  device->flow = endpoint.flow;
  device->state = endpoint.state;
  device->friendlyName = endpoint.name;
  device->guidText = endpoint.guidText.value_or(detail::GuidText(endpoint.guid));
  device->fxAnswers = endpoint.fxAnswers;
  device->failures = endpoint.failures;
  PartNode connector;
  // An endpoint has a single part, its connector, which is why Join is given index 0. With one
  // connector it cannot close a loop, so no loop check is needed here.
  connector.desc.ref = Pin(0);
  connector.desc.type = endpoint.connectorType;
  device->parts.push_back(std::move(connector));
  {
    // The block ends the lock before the registry is written, so the model's mutex is not held
    // during the machine's registry calls.
    std::lock_guard<std::mutex> lock(model.mutex);
    if (model.FindEndpoint(endpoint.guid)) Refuse("there are two endpoints " + Narrow(device->name));
    if (model.FindById(device->id)) Refuse("endpoint " + Narrow(device->name) + ": its id is taken");
    if (endpoint.connectedTo) {
      Device* adapter = model.FindAdapter(endpoint.connectedTo->first);
      const std::string who = "endpoint " + Narrow(device->name);
      if (adapter == nullptr) Refuse(who + ": no adapter named '" + Narrow(endpoint.connectedTo->first) + "'");
      // FreeConnector runs before Join, as its argument, so a missing or occupied pin is refused
      // while both devices are unchanged.
      Join(*device, 0, *adapter, FreeConnector(*adapter, endpoint.connectedTo->second, who));
    }
    model.Add(std::move(device));
  }
  // Without a registry key the endpoint exists as a device only, and any properties in the
  // description are not written.
  if (!endpoint.registryKey) return;
  const std::wstring path = detail::EndpointKeyPath(endpoint.flow, endpoint.guid);
  machine.CreateKey(path);
  // A property set that is absent creates no subkey, while one that is present but empty creates
  // an empty subkey.
  if (endpoint.properties) WriteValues(machine, path + L"\\Properties", *endpoint.properties);
  if (endpoint.fxProperties) WriteValues(machine, path + L"\\FxProperties", *endpoint.fxProperties);
}

void SetEndpointState(Machine& machine, const GUID& endpoint, EndpointState state) {
  DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  Device* device = model.FindEndpoint(endpoint);
  if (device == nullptr) Refuse("no endpoint " + Narrow(detail::GuidText(endpoint)));
  model.SetState(*device, state);
}

// An unknown endpoint gives default answers rather than an error, unlike SetEndpointState, which
// throws.
FxAnswers EndpointFxAnswers(const Machine& machine, const GUID& endpoint) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  const Device* device = model.FindEndpoint(endpoint);
  return device != nullptr ? device->fxAnswers : FxAnswers{};
}

std::optional<std::vector<BYTE>> DspParameter(const Machine& machine, const std::wstring& adapter, UINT pin,
                                              std::uint32_t type, const GUID& module, std::uint32_t parameterId) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  const Device* device = model.FindAdapter(adapter);
  const DspModuleDesc* found = device != nullptr ? FindModule(*device, pin, type, module) : nullptr;
  // No value means the adapter, pin, module or parameter was not found. A parameter stored with no
  // bytes comes back as an empty vector instead.
  if (found == nullptr) return std::nullopt;
  const auto it = found->parameters.find(parameterId);
  if (it == found->parameters.end()) return std::nullopt;
  return it->second;
}

std::optional<BYTE> DspEnableStatus(const Machine& machine, const std::wstring& adapter, UINT pin,
                                    std::uint32_t type, const GUID& module) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  const Device* device = model.FindAdapter(adapter);
  const DspModuleDesc* found = device != nullptr ? FindModule(*device, pin, type, module) : nullptr;
  // An enable byte of 0 is a real answer; only a module that is not found gives no value.
  if (found == nullptr) return std::nullopt;
  return found->enabled;
}

std::optional<UINT> SelectorSelection(const Machine& machine, const std::wstring& adapter, UINT node) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  const Device* device = model.FindAdapter(adapter);
  if (device == nullptr) return std::nullopt;
  const auto index = device->FindPart(Node(node));
  if (!index) return std::nullopt;
  // This is also empty for a node that exists but has no setting, so an empty answer does not
  // prove that the node is missing.
  return device->parts[*index].selection;
}

std::map<UINT, UINT> SelectorSelections(const Machine& machine, const std::wstring& adapter) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  std::map<UINT, UINT> selections;
  const Device* device = model.FindAdapter(adapter);
  if (device == nullptr) return selections;
  for (const PartNode& part : device->parts) {
    // The node number alone can be the key because BuildParts refuses pins as selectors. Nodes
    // without a setting are left out.
    if (part.selection) selections[part.desc.ref.id] = *part.selection;
  }
  return selections;
}

// Throws for an unknown adapter or a node that is no selector. The setting is stored without a
// change notice.
void SetSelectorSelection(Machine& machine, const std::wstring& adapter, UINT node, UINT localId) {
  DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  Device* device = model.FindAdapter(adapter);
  if (device == nullptr) Refuse("no adapter named '" + Narrow(adapter) + "'");
  const auto index = device->FindPart(Node(node));
  if (!index || device->parts[*index].desc.selector == Selector::None) {
    Refuse("adapter '" + Narrow(adapter) + "' has no selector node " + std::to_string(node));
  }
  device->parts[*index].selection = localId;
}

// Descriptions come back in the order the adapters were added, so each connection names an adapter
// earlier in the list. A connection appears only with the adapter that described it, and selector
// settings are not included; SelectorSelections gives those.
std::vector<AdapterDesc> Adapters(const Machine& machine) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  std::vector<AdapterDesc> adapters;
  for (const auto& device : model.adapters) {
    AdapterDesc desc;
    desc.name = device->name;
    desc.deviceId = device->id;
    for (const PartNode& part : device->parts) desc.parts.push_back(part.desc);
    desc.links = device->links;
    desc.connections = device->connections;
    desc.audioEngine = device->audioEngine;
    desc.ppPins = device->ppPins;
    desc.sizeQuery = device->sizeQuery;
    desc.failures = device->failures;
    adapters.push_back(std::move(desc));
  }
  return adapters;
}

// This affects adapters added from now on; those already in the model are not checked again.
void SetCyclesAllowed(Machine& machine, bool allowed) {
  DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  model.cyclesAllowed = allowed;
}

bool CyclesAllowed(const Machine& machine) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  return model.cyclesAllowed;
}

void SetPolicyConfigRegistered(Machine& machine, bool registered) {
  machine.SetClassRegistered(korvane::winsdk::CLSID_PolicyConfig, registered);
}

bool PolicyConfigRegistered(const Machine& machine) {
  return machine.IsClassRegistered(korvane::winsdk::CLSID_PolicyConfig);
}

void SetKsJournal(Machine& machine, bool on, std::size_t maxEntries) {
  DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  // Turning the journal off keeps its entries for reading.
  model.journalOn = on;
  // The limit is at least 1, so a maxEntries of 0 keeps one entry. A lower limit takes effect at
  // once: with five entries and a limit of 2, the first three are dropped.
  model.journalMax = std::max<std::size_t>(maxEntries, 1);
  while (model.journal.size() > model.journalMax) model.journal.pop_front();
}

// The copy is made under the lock, so the caller can go through it while further requests are
// answered.
std::vector<KsRequest> KsJournal(const Machine& machine) {
  const DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  return {model.journal.begin(), model.journal.end()};
}

// Only the entries go; whether the journal is on, and its limit, stay as set.
void ClearKsJournal(Machine& machine) {
  DeviceModel& model = detail::Devices(machine);
  std::lock_guard<std::mutex> lock(model.mutex);
  model.journal.clear();
}

}  // namespace winsim
