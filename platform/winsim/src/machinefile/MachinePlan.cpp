// The whole document read into the plan (the machine-wide settings, endpoints,
// recorded failures and registry entries; adapters in AdapterPlan.cpp), and
// the plan built into a machine, adapters in the order their connections need.
#include "MachinePlan.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "DeviceModel.h"
#include "RegistryValueForms.h"

namespace winsim::detail {

namespace {

// There is no default label, so a compiler that checks switches over enumerations can point out a
// kind added later. Empty leaves the switch and shares the last return with any value outside the
// enumeration.
FxAnswer::Kind AnswerKindOf(machinefile::FxAnswerKind kind) {
  switch (kind) {
    case machinefile::FxAnswerKind::Ui4:
      return FxAnswer::Kind::Ui4;
    case machinefile::FxAnswerKind::Blob:
      return FxAnswer::Kind::Blob;
    case machinefile::FxAnswerKind::Text:
      return FxAnswer::Kind::Text;
    case machinefile::FxAnswerKind::Failed:
      return FxAnswer::Kind::Failed;
    case machinefile::FxAnswerKind::Empty:
      break;
  }
  return FxAnswer::Kind::Empty;
}

// What the policy-configuration object answers for FX values: each one of
// {"empty": true}, {"ui4": n}, {"blob": hex}, {"lpwstr": text} or
// {"failed": result}, for a value that `fxProperties` holds.
FxAnswers ReadFxAnswers(const Json& answers, const std::string& pointer, const std::optional<RegistryValues>& values) {
  ExpectObject(answers, pointer);
  FxAnswers read;
  for (const auto& member : answers.items()) {
    const std::string at = Child(pointer, member.key());
    const std::wstring name = Utf16FromUtf8(member.key());
    // `values` is unset when the endpoint has no "fxProperties"; `held` is then false for each
    // answer, and the first one is refused. Names are compared without letter case, as in the
    // registry.
    const bool held = values && std::any_of(values->begin(), values->end(),
                                            [&](const auto& value) { return EqualNoCase(value.first, name); });
    if (!held) Fail(at, "answers value " + Quoted(member.key()) + ", which \"fxProperties\" does not hold");
    // The parser already refuses a member written twice in the same spelling. This finds the pairs
    // it lets through, such as "Gain" and "GAIN", which are two JSON members but one registry
    // value.
    for (const auto& [earlier, answer] : read) {
      if (EqualNoCase(earlier, name)) {
        Fail(at, "value " + Quoted(member.key()) + " is already answered (registry names ignore letter case)");
      }
    }
    machinefile::FxAnswerForm form = machinefile::ReadFxAnswer(member.value(), at);
    FxAnswer answer;
    answer.kind = AnswerKindOf(form.kind);
    // `form.number` serves two kinds: for Ui4 it is the value, for Failed it is the result. It is
    // therefore copied by kind, and the field that does not apply keeps its default.
    if (form.kind == machinefile::FxAnswerKind::Ui4) answer.ui4 = form.number;
    answer.blob = std::move(form.blob);
    if (form.kind == machinefile::FxAnswerKind::Text) answer.text = Utf16FromUtf8(form.text);
    if (form.kind == machinefile::FxAnswerKind::Failed) answer.result = static_cast<HRESULT>(form.number);
    read.emplace_back(name, std::move(answer));
  }
  return read;
}

// The "failures" section: platform answers that failed on the machine a
// snapshot was taken of, given again by the devices they failed on.
void ReadFailures(const Json& failures, MachinePlan& plan) {
  ExpectArray(failures, Child("", field::kFailures));
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const Json& entry = failures[i];
    const std::string at = Child(Child("", field::kFailures), i);
    ExpectObject(entry, at);
    CheckFields(entry, at, {field::kCall, field::kInterface, field::kEndpoint, field::kAdapter, field::kResult});
    // Both members are checked before anything is read, because the code below indexes `entry`
    // with them directly.
    for (const char* needed : {field::kCall, field::kResult}) {
      if (!entry.contains(needed)) Fail(at, std::string("a recorded failure names its \"") + needed + "\"");
    }
    RecordedFailure failure;
    // Recorded by the platform call's own name, which the devices answer by.
    const machinefile::RecordedCall call =
        ReadName(entry[field::kCall], Child(at, field::kCall), machinefile::kRecordedCalls);
    failure.call = machinefile::Name(machinefile::kRecordedCalls, call);
    // Activation fails for the interface asked; the other calls name none.
    const bool activation = call == machinefile::RecordedCall::Activate;
    // One comparison catches both mistakes: an Activate without "interface" (true against false)
    // and another call with one (false against true). Past this point "interface" is there exactly
    // when `activation` is true, so it can be indexed below.
    if (activation != entry.contains(field::kInterface)) {
      Fail(at, activation ? "a recorded activation names its \"interface\" (IDeviceTopology or IKsControl)"
                          : "only a recorded IMMDevice::Activate names an \"interface\"");
    }
    if (activation) {
      failure.interfaceId = ReadName(entry[field::kInterface], Child(at, field::kInterface),
                                     machinefile::kRecordedInterfaces) == machinefile::RecordedInterface::KsControl
                                ? UuidOf<IKsControl>::value
                                : UuidOf<IDeviceTopology>::value;
    }
    failure.result = ReadResult(entry[field::kResult], Child(at, field::kResult));
    // The two are equal when both are given or neither is. Past this check exactly one is there,
    // so the else branch below may index "adapter" without looking for it.
    if (entry.contains(field::kEndpoint) == entry.contains(field::kAdapter)) {
      Fail(at, "a recorded failure is on one \"endpoint\" (its GUID) or one \"adapter\" (its name)");
    }
    // Points into the plan's own endpoint or adapter. It stays valid because nothing is added to
    // either vector while failures are read; ReadPlan calls this function after both sections are
    // complete.
    std::vector<RecordedFailure>* list = nullptr;
    if (entry.contains(field::kEndpoint)) {
      const GUID guid = ReadGuid(entry[field::kEndpoint], Child(at, field::kEndpoint));
      for (EndpointDesc& endpoint : plan.endpoints) {
        if (IsEqualGUID(endpoint.guid, guid)) list = &endpoint.failures;
      }
      if (list == nullptr)
        Fail(Child(at, field::kEndpoint), "the file has no endpoint " + Utf8ForMessage(GuidText(guid)));
    } else {
      const std::wstring name = Utf16FromUtf8(ReadString(entry[field::kAdapter], Child(at, field::kAdapter)));
      // Adapter names are matched exactly, letter case included, unlike the registry value names
      // above.
      for (AdapterDesc& adapter : plan.adapters) {
        if (adapter.name == name) list = &adapter.failures;
      }
      if (list == nullptr) Fail(Child(at, field::kAdapter), "the file has no adapter " + Quoted(Utf8ForMessage(name)));
    }
    // A device may hold one failure for each call, and for Activate one for each interface.
    // Activate for IDeviceTopology and Activate for IKsControl can stand side by side, but a
    // second Activate for IKsControl is refused. Comparing has_value() on both sides first makes
    // sure that neither optional is dereferenced while unset.
    for (const RecordedFailure& earlier : *list) {
      if (earlier.call == failure.call && earlier.interfaceId.has_value() == failure.interfaceId.has_value() &&
          (!earlier.interfaceId || IsEqualGUID(*earlier.interfaceId, *failure.interfaceId))) {
        Fail(at, "this call already has a recorded failure on the same device");
      }
    }
    list->push_back(std::move(failure));
  }
}

// Reads one endpoint into a local EndpointDesc and appends it to the plan only after the last
// check. Members that the file leaves out keep the defaults of EndpointDesc. `allParts` must
// already cover all adapters of the file, since "to" may name any of them.
void ReadEndpoint(const Json& endpoint, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan) {
  ExpectObject(endpoint, pointer);
  CheckFields(endpoint, pointer,
              {field::kGuid, field::kFlow, field::kState, field::kName, field::kId, field::kGuidText, field::kConnector,
               field::kRegistryKey, field::kProperties, field::kFxProperties, field::kFxAnswers});
  EndpointDesc desc;
  if (const Json* v = Member(endpoint, field::kGuid)) desc.guid = ReadGuid(*v, Child(pointer, field::kGuid));
  if (const Json* v = Member(endpoint, field::kFlow)) {
    desc.flow = ReadFlow(*v, Child(pointer, field::kFlow));
  }
  if (const Json* v = Member(endpoint, field::kState)) {
    desc.state = ReadEndpointState(*v, Child(pointer, field::kState));
  }
  if (const Json* v = Member(endpoint, field::kName))
    desc.name = Utf16FromUtf8(ReadString(*v, Child(pointer, field::kName)));
  if (const Json* v = Member(endpoint, field::kId)) desc.id = Utf16FromUtf8(ReadString(*v, Child(pointer, field::kId)));
  if (const Json* v = Member(endpoint, field::kGuidText)) {
    desc.guidText = Utf16FromUtf8(ReadString(*v, Child(pointer, field::kGuidText)));
  }
  if (const Json* connector = Member(endpoint, field::kConnector)) {
    const std::string at = Child(pointer, field::kConnector);
    ExpectObject(*connector, at);
    CheckFields(*connector, at, {field::kType, field::kTo});
    if (const Json* type = Member(*connector, field::kType)) {
      desc.connectorType = ReadConnectorType(*type, Child(at, field::kType));
    }
    if (const Json* to = Member(*connector, field::kTo)) {
      const std::string toAt = Child(at, field::kTo);
      ExpectObject(*to, toAt);
      CheckFields(*to, toAt, {field::kAdapter, field::kPin});
      if (!to->contains(field::kAdapter) || !to->contains(field::kPin))
        Fail(toAt, "\"to\" names an \"adapter\" and its \"pin\"");
      const std::wstring adapter = Utf16FromUtf8(ReadString((*to)[field::kAdapter], Child(toAt, field::kAdapter)));
      // The limit is 0xFFFF because a local id keeps the part's number in its low 16 bits: pin 3
      // is 0x00010003.
      const auto pin = static_cast<UINT>(ReadNumber((*to)[field::kPin], Child(toAt, field::kPin), 0xFFFF));
      RequireConnector(allParts, adapter, pin, toAt, "the endpoint is connected to");
      desc.connectedTo = std::make_pair(adapter, pin);
    }
  }
  if (const Json* v = Member(endpoint, field::kRegistryKey))
    desc.registryKey = ReadBool(*v, Child(pointer, field::kRegistryKey));
  if (const Json* v = Member(endpoint, field::kProperties))
    desc.properties = ReadRegistryValues(*v, Child(pointer, field::kProperties));
  if (const Json* v = Member(endpoint, field::kFxProperties)) {
    desc.fxProperties = ReadRegistryValues(*v, Child(pointer, field::kFxProperties));
  }
  if (const Json* v = Member(endpoint, field::kFxAnswers)) {
    // Takes the "fxProperties" read just above, so the two blocks must stay in this order;
    // swapped, `desc.fxProperties` would still be unset and each answer would be refused.
    desc.fxAnswers = ReadFxAnswers(*v, Child(pointer, field::kFxAnswers), desc.fxProperties);
  }
  // Checked on `desc` once the members are read, so their order in the file does not matter. What
  // counts is that "fxProperties" is given, not what it holds: an empty object is refused too.
  if (!desc.registryKey && (desc.properties || desc.fxProperties)) {
    Fail(Child(pointer, field::kRegistryKey),
         "an endpoint without its registry key has no \"properties\" or \"fxProperties\"");
  }
  for (const EndpointDesc& earlier : plan.endpoints) {
    if (IsEqualGUID(earlier.guid, desc.guid)) {
      Fail(Child(pointer, field::kGuid),
           "another endpoint already has the GUID " + Utf8ForMessage(GuidText(desc.guid)));
    }
  }
  plan.endpoints.push_back(std::move(desc));
}

}  // namespace

// Reads the sections in the order they depend on each other, not the order of the file: adapters
// are indexed and then read, endpoints are checked against that index, and failures come last
// because they attach to endpoints and adapters already in the plan. The result is plain data;
// BuildMachine makes the machine from it.
MachinePlan ReadPlan(const Json& doc) {
  MachinePlan plan;
  ExpectObject(doc, "");
  CheckFields(doc, "", std::vector<std::string_view>(machinefile::kTopLevelFields.begin(),
                                                      machinefile::kTopLevelFields.end()));
  // What wrote the file, for people and for restore; nothing of the machine.
  if (const Json* mark = Member(doc, field::kSnapshot)) {
    const std::string at = Child("", field::kSnapshot);
    ExpectObject(*mark, at);
    CheckFields(*mark, at, {field::kBy, field::kParameters});
    // The text is dropped; it is read only so that a "by" of the wrong type is refused.
    if (const Json* by = Member(*mark, field::kBy)) ReadString(*by, Child(at, field::kBy));
  }
  // Read before the adapters, whose links it lets close a cycle.
  if (const Json* v = Member(doc, field::kAllowCycles)) plan.allowCycles = ReadBool(*v, Child("", field::kAllowCycles));
  if (const Json* windows = Member(doc, field::kWindows)) {
    const std::string at = Child("", field::kWindows);
    ExpectObject(*windows, at);
    CheckFields(*windows, at, {field::kMajor, field::kMinor, field::kServicePack});
    WindowsVersion version;
    if (const Json* v = Member(*windows, field::kMajor)) {
      version.major = static_cast<DWORD>(ReadNumber(*v, Child(at, field::kMajor), 0xFFFFFFFFu));
    }
    if (const Json* v = Member(*windows, field::kMinor)) {
      version.minor = static_cast<DWORD>(ReadNumber(*v, Child(at, field::kMinor), 0xFFFFFFFFu));
    }
    if (const Json* v = Member(*windows, field::kServicePack)) {
      version.servicePack = static_cast<WORD>(ReadNumber(*v, Child(at, field::kServicePack), 0xFFFF));
    }
    // Set whenever "windows" is given, even as an empty object: the numbers left out keep the
    // defaults of WindowsVersion, and BuildMachine then sets that version.
    plan.version = version;
  }
  if (const Json* host = Member(doc, field::kHost)) {
    const std::string at = Child("", field::kHost);
    ExpectObject(*host, at);
    CheckFields(*host, at, {field::kManifest});
    // Left unset when the file says nothing, which differs from false: BuildMachine calls
    // SetHostManifest only for a value that was given. "policyConfig" below works the same way.
    if (const Json* v = Member(*host, field::kManifest)) plan.hostManifest = ReadBool(*v, Child(at, field::kManifest));
  }
  if (const Json* classes = Member(doc, field::kClasses)) {
    const std::string at = Child("", field::kClasses);
    ExpectObject(*classes, at);
    CheckFields(*classes, at, {field::kPolicyConfig});
    if (const Json* v = Member(*classes, field::kPolicyConfig)) {
      plan.policyConfig = ReadBool(*v, Child(at, field::kPolicyConfig));
    }
  }

  // Names and parts of every adapter first: connections and endpoints may
  // name an adapter that the file lists later.
  PartIndex allParts;
  if (const Json* adapters = Member(doc, field::kAdapters)) {
    ExpectArray(*adapters, Child("", field::kAdapters));
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      const Json& adapter = (*adapters)[i];
      const std::string at = AdapterPointer(i);
      ExpectObject(adapter, at);
      CheckFields(adapter, at,
                  {field::kName, field::kDeviceId, field::kParts, field::kLinks, field::kConnections,
                   field::kAudioEngine, field::kPpPins, field::kSizeQuery});
      if (!adapter.contains(field::kName))
        Fail(at, "an adapter needs a \"name\", by which endpoints and connections name it");
      const std::wstring name = Utf16FromUtf8(ReadString(adapter[field::kName], Child(at, field::kName)));
      if (name.empty()) Fail(Child(at, field::kName), "an adapter's name is not empty");
      if (allParts.count(name) != 0)
        Fail(Child(at, field::kName), "another adapter is already named " + Quoted(Utf8ForMessage(name)));
      // The lookup creates the entry, so an adapter without parts is still known by name, both to
      // the duplicate check above and to whatever refers to it later.
      std::set<PartRef>& parts = allParts[name];
      // This pass only collects part numbers and passes over parts of the wrong shape.
      if (const Json* list = Member(adapter, field::kParts); list != nullptr && list->is_array()) {
        for (const Json& part : *list) {
          if (!part.is_object()) continue;  // reported when the adapter is read
          // A part that has both members is indexed as a pin; "node" is looked at only when there
          // is no usable "pin".
          if (const Json* pin = Member(part, field::kPin); pin != nullptr && pin->is_number_unsigned()) {
            parts.insert(Pin(static_cast<UINT>(pin->get<std::uint64_t>())));
          } else if (const Json* node = Member(part, field::kNode); node != nullptr && node->is_number_unsigned()) {
            parts.insert(Node(static_cast<UINT>(node->get<std::uint64_t>())));
          }
        }
      }
    }
    // The second pass starts once the index is complete. If the first adapter connects to the
    // second, the second's pins are already in `allParts` when the first is read.
    for (std::size_t i = 0; i < adapters->size(); ++i) ReadAdapter((*adapters)[i], AdapterPointer(i), allParts, plan);
  }
  if (const Json* endpoints = Member(doc, field::kEndpoints)) {
    ExpectArray(*endpoints, Child("", field::kEndpoints));
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
      ReadEndpoint((*endpoints)[i], Child(Child("", field::kEndpoints), i), allParts, plan);
    }
  }
  if (const Json* registry = Member(doc, field::kRegistry)) {
    ExpectArray(*registry, Child("", field::kRegistry));
    for (std::size_t i = 0; i < registry->size(); ++i) {
      const Json& entry = (*registry)[i];
      const std::string at = Child(Child("", field::kRegistry), i);
      ExpectObject(entry, at);
      CheckFields(entry, at, {field::kKey, field::kValues, field::kDenyRead});
      RegistryPlan key;
      if (!entry.contains(field::kKey)) Fail(at, "a registry entry names its \"key\"");
      key.key = Utf16FromUtf8(ReadString(entry[field::kKey], Child(at, field::kKey)));
      // The path is judged by its components, not by the length of its text.
      if (SplitPath(key.key).empty()) Fail(Child(at, field::kKey), "the key path is empty");
      if (const Json* v = Member(entry, field::kValues)) key.values = ReadRegistryValues(*v, Child(at, field::kValues));
      if (const Json* v = Member(entry, field::kDenyRead)) key.denyRead = ReadBool(*v, Child(at, field::kDenyRead));
      // Entries keep the file's order, and BuildMachine applies them in that order: when a key is
      // listed twice, the later entry's values are set after the earlier one's.
      plan.registry.push_back(std::move(key));
    }
  }
  // Must follow the adapters and endpoints: a failure is stored in the device it names, which has
  // to be in the plan by now.
  if (const Json* failures = Member(doc, field::kFailures)) ReadFailures(*failures, plan);
  return plan;
}

// Builds the machine from a plan that ReadPlan has checked. Problems that only the model can find
// are thrown as exceptions without a place in the file; the handlers below turn them into a
// FileProblem with a pointer, the one type that Load reports as a MachineFileError.
std::shared_ptr<Machine> BuildMachine(const MachinePlan& plan) {
  auto machine = std::make_shared<Machine>();
  if (plan.version) machine->SetWindowsVersion(*plan.version);
  if (plan.hostManifest) machine->SetHostManifest(*plan.hostManifest);
  if (plan.policyConfig) SetPolicyConfigRegistered(*machine, *plan.policyConfig);
  // Set before the first adapter goes in. It has no say in the ordering loop below, where a cycle
  // of connections between adapters is refused whatever its value.
  SetCyclesAllowed(*machine, plan.allowCycles);
  // An adapter joins only adapters that exist already, so each one goes in
  // after the adapters its connections name, whatever order the file has.
  std::vector<bool> added(plan.adapters.size(), false);
  std::set<std::wstring> present;
  // Each round adds one adapter or fails, so as many rounds as adapters are enough. With A
  // connected to B, then B, then C in the file, round 0 skips A and adds B, round 1 starts over
  // and adds A, and round 2 adds C. Starting from the front each time makes the order the same on
  // each load.
  for (std::size_t round = 0; round < plan.adapters.size(); ++round) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < plan.adapters.size() && !next; ++i) {
      const auto& connections = plan.adapters[i].connections;
      // all_of is true for an empty list, so an adapter without connections is ready at once. One
      // that names itself never is, as its name enters `present` only after it has been added.
      const bool ready = std::all_of(connections.begin(), connections.end(),
                                     [&](const ConnectionDesc& c) { return present.count(c.toAdapter) != 0; });
      if (!added[i] && ready) next = i;
    }
    if (!next) {
      // The adapter reported is the first one not yet added. It may lie outside the cycle and only
      // wait for it: with A connected to B, B to C and C to B, the pointer names A.
      const auto stuck = std::find(added.begin(), added.end(), false) - added.begin();
      Fail(Child(AdapterPointer(static_cast<std::size_t>(stuck)), field::kConnections),
           "the connections between adapters form a cycle");
    }
    try {
      AddAdapter(*machine, plan.adapters[*next]);
    } catch (const std::invalid_argument& e) {
      Fail(AdapterPointer(*next), e.what());
    }
    // `added` goes by index and `present` by name, and both must change together: without the
    // first the same adapter would be picked again, without the second those waiting for it would
    // never be ready.
    added[*next] = true;
    present.insert(plan.adapters[*next].name);
  }
  // Selections wait until all adapters are in. Each carries the pointer it was read at, because
  // its place in `plan.selections` says nothing about its place in the file.
  for (const SelectionPlan& selection : plan.selections) {
    try {
      SetSelectorSelection(*machine, selection.adapter, selection.node, LocalIdOf(selection.selected));
    } catch (const std::exception& e) {
      Fail(selection.pointer, e.what());
    }
  }
  for (std::size_t i = 0; i < plan.endpoints.size(); ++i) {
    try {
      AddEndpoint(*machine, plan.endpoints[i]);
    } catch (const std::invalid_argument& e) {
      // The index is also the one in the file: ReadEndpoint appends one endpoint for each entry,
      // in order, or throws.
      Fail(Child(Child("", field::kEndpoints), i), e.what());
    }
  }
  for (const RegistryPlan& key : plan.registry) {
    // Creates the key even when the entry has no values, so that an entry with only a "key" still
    // leaves one behind.
    machine->CreateKey(key.key);
    for (const auto& [name, value] : key.values) machine->SetValue(key.key, name, value.type, value.data);
    // Called only when the file gives "denyRead", so a key without it keeps the setting it has.
    if (key.denyRead) machine->SetDenyRead(key.key, *key.denyRead);
  }
  return machine;
}

}  // namespace winsim::detail
