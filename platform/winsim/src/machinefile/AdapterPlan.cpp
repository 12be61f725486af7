// An adapter of a machine file read into the plan: its parts, links (no cycle
// unless the file allows them), selector settings, connections to other
// adapters, audio-engine descriptors and the DSP behind its pins.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "MachinePlan.h"

namespace winsim::detail {

// Turns one adapter's JSON into an AdapterDesc and appends it to the plan; input that breaks a
// rule goes to Fail with a pointer to the offending place. ReadAdapter, at the end, runs the
// readers in an order they depend on: parts fill the set of known parts and the pending selector
// settings, links are checked against that set, and the settings are then checked against the
// links. Connections reach into other adapters, so the index passed in must already hold the parts
// of the adapters they name. The readers use a value right after checking it, so they rely on Fail
// not returning.
std::string AdapterPointer(std::size_t index) { return Child(Child("", field::kAdapters), index); }

// Looks up the adapter first and the pin second, so that the message tells an unknown adapter from
// a missing connector. The lookup is for Pin(pin), so a subunit with the same number does not
// count. The role opens the message: "the connection names" becomes "the connection names pin 3 of
// adapter ...".
void RequireConnector(const PartIndex& parts, const std::wstring& adapter, UINT pin, const std::string& pointer,
                      const std::string& role) {
  const auto it = parts.find(adapter);
  if (it == parts.end()) {
    Fail(pointer, role + " adapter " + Quoted(Utf8ForMessage(adapter)) + ", which the file does not have");
  }
  if (it->second.count(Pin(pin)) == 0) {
    Fail(pointer, role + " pin " + std::to_string(pin) + " of adapter " + Quoted(Utf8ForMessage(adapter)) +
                      ", which is not one of its connectors");
  }
}

namespace {

// Fills three results at once: adapter.parts in file order, known for the lookups of later
// readers, and selections with the settings still as text. A setting cannot be resolved here
// because it must name a linked part, and the links have not been read yet.
void ReadParts(const Json& parts, const std::string& pointer, AdapterDesc& adapter, std::set<PartRef>& known,
               std::map<UINT, std::pair<std::string, std::string>>& selections) {
  ExpectArray(parts, pointer);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Json& part = parts[i];
    const std::string at = Child(pointer, i);
    ExpectObject(part, at);
    const bool isPin = part.contains(field::kPin);
    const bool isNode = part.contains(field::kNode);
    // The two flags are equal when both members are present and when both are missing, so one test
    // refuses both cases.
    if (isPin == isNode) Fail(at, "a part is either a connector (\"pin\") or a subunit (\"node\")");
    PartDesc desc;
    if (isPin) {
      CheckFields(part, at, {field::kPin, field::kType, field::kName});
      desc.ref = Pin(static_cast<UINT>(ReadNumber(part[field::kPin], Child(at, field::kPin), 0xFFFF)));
      if (const Json* type = Member(part, field::kType)) desc.type = ReadConnectorType(*type, Child(at, field::kType));
      if (const Json* name = Member(part, field::kName))
        desc.name = Utf16FromUtf8(ReadString(*name, Child(at, field::kName)));
    } else {
      CheckFields(part, at, {field::kNode, field::kSelector, field::kSelection});
      desc.ref = Node(static_cast<UINT>(ReadNumber(part[field::kNode], Child(at, field::kNode), 0xFFFF)));
      if (const Json* selector = Member(part, field::kSelector)) {
        desc.selector = ReadSelector(*selector, Child(at, field::kSelector));
      }
      if (const Json* selection = Member(part, field::kSelection)) {
        // The selector kind is taken from the part just above, so this test holds whatever order
        // the two members have in the file.
        if (desc.selector == Selector::None) {
          Fail(Child(at, field::kSelection), "only a selector (\"selector\": \"input\" or \"output\") has a selection");
        }
        // The node number is enough as a key, since only subunits get here. A repeated node would
        // overwrite the earlier entry, but the duplicate test below then refuses the file.
        selections[desc.ref.id] = {Child(at, field::kSelection), ReadString(*selection, Child(at, field::kSelection))};
      }
    }
    // One insert both tests for a duplicate and records the part. It must come before desc is
    // moved away.
    if (!known.insert(desc.ref).second) Fail(at, PartName(desc.ref) + " is already a part of this adapter");
    adapter.parts.push_back(std::move(desc));
  }
}

// Data flows along links; a KS filter has no cycle, so neither may a file.
void CheckAcyclic(const AdapterDesc& adapter, const std::string& pointer) {
  // Maps each part to the parts it feeds, each with the index of its link in the file, so that the
  // message can point at the very link that closes a cycle.
  std::map<PartRef, std::vector<std::pair<PartRef, std::size_t>>> next;
  for (std::size_t i = 0; i < adapter.links.size(); ++i) {
    next[adapter.links[i].first].emplace_back(adapter.links[i].second, i);
  }
  // Unseen must stay the first enumerator: marks[...] creates missing entries with the value zero,
  // which has to mean "not visited yet".
  enum class Mark { Unseen, Open, Done };
  std::map<PartRef, Mark> marks;
  // Iterative depth-first search; a link to an open part closes a cycle.
  for (const PartDesc& start : adapter.parts) {
    // Every part serves as a start, because a cycle may lie in a group of parts that cannot be
    // reached from the first one.
    if (marks[start.ref] != Mark::Unseen) continue;
    // Each entry holds a part and the position of the next outgoing link to follow. The parts on
    // the stack form the current path, and they are exactly the ones marked Open.
    std::vector<std::pair<PartRef, std::size_t>> stack{{start.ref, 0}};
    marks[start.ref] = Mark::Open;
    while (!stack.empty()) {
      auto& [part, edge] = stack.back();
      const auto& out = next[part];
      if (edge == out.size()) {
        // The mark is set before the pop because part refers into the stack entry that the pop
        // destroys.
        marks[part] = Mark::Done;
        stack.pop_back();
        continue;
      }
      // Copies the target and advances edge before anything is pushed: emplace_back may move the
      // stack's storage and leave part and edge dangling.
      const auto [to, link] = out[edge++];
      // With link 0 from node:0 to node:1 and link 1 from node:1 to node:0, starting at node:0,
      // link 0 opens node:1 and link 1 then meets node:0 still Open, so link 1 is reported. A link
      // from a part to itself is caught the same way. A target already Done is only a place where
      // branches meet, and is passed over.
      if (marks[to] == Mark::Open) {
        Fail(Child(Child(pointer, field::kLinks), link),
             "this link closes a cycle of data flow through " + PartName(to) + " (data flow never returns to a part)");
      }
      if (marks[to] == Mark::Unseen) {
        marks[to] = Mark::Open;
        stack.emplace_back(to, 0);
      }
    }
  }
}

void ReadDspModules(const Json& modules, const std::string& pointer, PpPinDesc& pin) {
  ExpectArray(modules, pointer);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const Json& module = modules[i];
    const std::string at = Child(pointer, i);
    ExpectObject(module, at);
    CheckFields(module, at, {field::kType, field::kGuid, field::kEnabled, field::kParameters});
    DspModuleDesc desc;
    if (const Json* type = Member(module, field::kType)) {
      desc.type = static_cast<std::uint32_t>(ReadNumber(*type, Child(at, field::kType), 0xFFFFFFFFu));
    }
    if (const Json* guid = Member(module, field::kGuid)) desc.guid = ReadGuid(*guid, Child(at, field::kGuid));
    if (const Json* enabled = Member(module, field::kEnabled)) {
      desc.enabled = static_cast<BYTE>(ReadNumber(*enabled, Child(at, field::kEnabled), 0xFF));
    }
    if (const Json* parameters = Member(module, field::kParameters)) {
      const std::string paramsAt = Child(at, field::kParameters);
      ExpectObject(*parameters, paramsAt);
      for (const auto& member : parameters->items()) {
        const std::string& key = member.key();
        // Requiring one to ten digits keeps std::stoull from throwing, as even 9999999999 fits 64
        // bits. The range test then does the rest: "4294967296" has ten digits but is refused as
        // one too large.
        const bool digits = !key.empty() && key.size() <= 10 &&
                            std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoull(key) > 0xFFFFFFFFull) {
          Fail(Child(paramsAt, key), "parameter id " + Quoted(key) + " is not a decimal number from 0 to 4294967295");
        }
        const auto id = static_cast<std::uint32_t>(std::stoull(key));
        // Distinct JSON keys can still mean the same id: "7" and "07" both give 7.
        if (desc.parameters.count(id) != 0) {
          Fail(Child(paramsAt, key), "parameter " + std::to_string(id) + " is given twice");
        }
        desc.parameters[id] = ReadHex(member.value(), Child(paramsAt, key));
      }
    }
    for (const DspModuleDesc& earlier : pin.modules) {
      // A module is identified by type and GUID together, so one pin may hold several modules of
      // the same type as long as their GUIDs differ.
      if (earlier.type == desc.type && IsEqualGUID(earlier.guid, desc.guid)) {
        Fail(at, "this pin already has a module of type " + std::to_string(desc.type) + " with this GUID");
      }
    }
    pin.modules.push_back(std::move(desc));
  }
}

void ReadLinks(const Json& links, const std::string& linksAt, const std::set<PartRef>& known, AdapterDesc& desc) {
  ExpectArray(links, linksAt);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Json& link = links[i];
    const std::string at = Child(linksAt, i);
    // The size is settled here because the loop below indexes both ends without a further test.
    if (!link.is_array() || link.size() != 2) {
      Fail(at, "a link is a pair of part names, such as [\"pin:0\", \"node:0\"], found " + Describe(link));
    }
    PartRef ends[2];
    for (std::size_t end = 0; end < 2; ++end) {
      const std::string text = ReadString(link[end], Child(at, end));
      const std::optional<PartRef> part = PartFromName(text);
      if (!part) Fail(Child(at, end), Quoted(text) + " is not a part name (\"pin:N\" or \"node:N\")");
      if (known.count(*part) == 0) {
        Fail(Child(at, end), "the link names " + Quoted(text) + ", which is not a part of this adapter");
      }
      ends[end] = *part;
    }
    // The order of the pair is the direction of flow: CheckAcyclic follows a link from its first
    // part to its second.
    desc.links.emplace_back(ends[0], ends[1]);
  }
}

// Each selector's setting: a part linked to it.
void ReadSelections(const std::map<UINT, std::pair<std::string, std::string>>& selections, const AdapterDesc& desc,
                    MachinePlan& plan) {
  for (const auto& [node, selection] : selections) {
    const auto& [at, text] = selection;
    const std::optional<PartRef> part = PartFromName(text);
    if (!part) Fail(at, Quoted(text) + " is not a part name (\"pin:N\" or \"node:N\")");
    const PartRef selector = Node(node);
    // Either direction counts, whichever kind of selector it is. For the link ["pin:0", "node:2"],
    // selector node 2 may select pin:0, which matches through the second half of the condition.
    const bool linked = std::any_of(desc.links.begin(), desc.links.end(), [&](const std::pair<PartRef, PartRef>& l) {
      return (l.first == selector && l.second == *part) || (l.second == selector && l.first == *part);
    });
    if (!linked) Fail(at, "the selector can only select a part linked to it, and " + text + " is not");
    // Settings are kept in the plan rather than in the adapter, so each carries the adapter's name
    // and its own pointer with it.
    plan.selections.push_back({at, desc.name, node, *part});
  }
}

void ReadConnections(const Json& connections, const std::string& connectionsAt, const std::set<PartRef>& known,
                     const PartIndex& allParts, AdapterDesc& desc) {
  ExpectArray(connections, connectionsAt);
  // This adapter's pins that already have a connection; each may appear in the list once.
  std::set<UINT> joined;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const Json& connection = connections[i];
    const std::string at = Child(connectionsAt, i);
    ExpectObject(connection, at);
    CheckFields(connection, at, {field::kPin, field::kTo});
    if (!connection.contains(field::kPin) || !connection.contains(field::kTo))
      Fail(at, "a connection has \"pin\" and \"to\"");
    ConnectionDesc joint;
    joint.pin = static_cast<UINT>(ReadNumber(connection[field::kPin], Child(at, field::kPin), 0xFFFF));
    if (known.count(Pin(joint.pin)) == 0) {
      Fail(Child(at, field::kPin), "pin " + std::to_string(joint.pin) + " is not a connector of this adapter");
    }
    if (!joined.insert(joint.pin).second) {
      Fail(Child(at, field::kPin), "pin " + std::to_string(joint.pin) + " is already connected");
    }
    const Json& to = connection[field::kTo];
    const std::string toAt = Child(at, field::kTo);
    ExpectObject(to, toAt);
    CheckFields(to, toAt, {field::kAdapter, field::kPin});
    if (!to.contains(field::kAdapter) || !to.contains(field::kPin))
      Fail(toAt, "\"to\" names an \"adapter\" and its \"pin\"");
    joint.toAdapter = Utf16FromUtf8(ReadString(to[field::kAdapter], Child(toAt, field::kAdapter)));
    joint.toPin = static_cast<UINT>(ReadNumber(to[field::kPin], Child(toAt, field::kPin), 0xFFFF));
    // Compares by name, so desc.name must be read before the connections. Testing it ahead of the
    // lookup gives a connection to the adapter itself its own message.
    if (joint.toAdapter == desc.name) Fail(toAt, "a connection joins two different adapters");
    RequireConnector(allParts, joint.toAdapter, joint.toPin, toAt, "the connection names");
    desc.connections.push_back(joint);
  }
}

void ReadAudioEngines(const Json& engines, const std::string& enginesAt, AdapterDesc& desc) {
  ExpectArray(engines, enginesAt);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const Json& engine = engines[i];
    const std::string at = Child(enginesAt, i);
    ExpectObject(engine, at);
    CheckFields(engine, at, {field::kNode, field::kHostPin, field::kOffloadPin, field::kLoopbackPin});
    AudioEngineDesc descriptor;
    // Overwrites a field only when its member is present; otherwise the descriptor keeps its
    // initial value. Numbers here may use all 32 bits, unlike the 0xFFFF bound for parts, and are
    // not looked up among the adapter's parts.
    const auto read = [&](const char* name, UINT& field) {
      if (const Json* v = Member(engine, name))
        field = static_cast<UINT>(ReadNumber(*v, Child(at, name), 0xFFFFFFFFu));
    };
    read(field::kNode, descriptor.node);
    read(field::kHostPin, descriptor.hostPin);
    read(field::kOffloadPin, descriptor.offloadPin);
    read(field::kLoopbackPin, descriptor.loopbackPin);
    for (const AudioEngineDesc& earlier : desc.audioEngine) {
      if (earlier.node == descriptor.node) {
        Fail(at, "node " + std::to_string(descriptor.node) + " already has a descriptor");
      }
    }
    desc.audioEngine.push_back(descriptor);
  }
}

void ReadPpPins(const Json& ppPins, const std::string& pinsAt, AdapterDesc& desc) {
  ExpectArray(ppPins, pinsAt);
  for (std::size_t i = 0; i < ppPins.size(); ++i) {
    const Json& pin = ppPins[i];
    const std::string at = Child(pinsAt, i);
    ExpectObject(pin, at);
    CheckFields(pin, at, {field::kPin, field::kVersion, field::kModules});
    PpPinDesc ppPin;
    if (const Json* v = Member(pin, field::kPin))
      ppPin.pin = static_cast<UINT>(ReadNumber(*v, Child(at, field::kPin), 0xFFFFFFFFu));
    if (const Json* v = Member(pin, field::kVersion)) {
      ppPin.version = static_cast<BYTE>(ReadNumber(*v, Child(at, field::kVersion), 0xFF));
    }
    for (const PpPinDesc& earlier : desc.ppPins) {
      // Runs before the modules are read, so a repeated pin is reported ahead of any problem
      // inside its modules.
      if (earlier.pin == ppPin.pin) Fail(at, "pin " + std::to_string(ppPin.pin) + " is already listed");
    }
    if (const Json* modules = Member(pin, field::kModules)) ReadDspModules(*modules, Child(at, field::kModules), ppPin);
    desc.ppPins.push_back(std::move(ppPin));
  }
}

}  // namespace

// Each member is optional here, and one that is absent leaves its part of desc as it was created.
// The name is read first because the selections and connections use it.
void ReadAdapter(const Json& adapter, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan) {
  AdapterDesc desc;
  if (const Json* name = Member(adapter, field::kName))
    desc.name = Utf16FromUtf8(ReadString(*name, Child(pointer, field::kName)));
  if (const Json* deviceId = Member(adapter, field::kDeviceId)) {
    desc.deviceId = Utf16FromUtf8(ReadString(*deviceId, Child(pointer, field::kDeviceId)));
  }
  std::set<PartRef> known;
  std::map<UINT, std::pair<std::string, std::string>> selections;  // node -> (pointer, part name)
  if (const Json* parts = Member(adapter, field::kParts)) {
    ReadParts(*parts, Child(pointer, field::kParts), desc, known, selections);
  }
  if (const Json* links = Member(adapter, field::kLinks)) {
    ReadLinks(*links, Child(pointer, field::kLinks), known, desc);
    // The caller must have set plan.allowCycles before this call. Without a "links" member there
    // is nothing to check.
    if (!plan.allowCycles) CheckAcyclic(desc, pointer);
  }
  // Stands outside the links block on purpose of the check: an adapter without links still has its
  // settings examined, and any setting then fails, since nothing is linked to the selector.
  ReadSelections(selections, desc, plan);
  if (const Json* connections = Member(adapter, field::kConnections)) {
    ReadConnections(*connections, Child(pointer, field::kConnections), known, allParts, desc);
  }
  if (const Json* engines = Member(adapter, field::kAudioEngine)) {
    ReadAudioEngines(*engines, Child(pointer, field::kAudioEngine), desc);
  }
  if (const Json* ppPins = Member(adapter, field::kPpPins)) ReadPpPins(*ppPins, Child(pointer, field::kPpPins), desc);
  if (const Json* v = Member(adapter, field::kSizeQuery)) {
    desc.sizeQuery = ReadSizeQuery(*v, Child(pointer, field::kSizeQuery));
  }
  // Comes last because the move empties desc, whose name and links the readers above still need.
  // An adapter that fails is therefore never added to plan.adapters.
  plan.adapters.push_back(std::move(desc));
}

}  // namespace winsim::detail
