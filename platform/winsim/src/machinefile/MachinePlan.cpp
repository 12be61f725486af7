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
    const bool held = values && std::any_of(values->begin(), values->end(),
                                            [&](const auto& value) { return EqualNoCase(value.first, name); });
    if (!held) Fail(at, "answers value " + Quoted(member.key()) + ", which \"fxProperties\" does not hold");
    for (const auto& [earlier, answer] : read) {
      if (EqualNoCase(earlier, name)) {
        Fail(at, "value " + Quoted(member.key()) + " is already answered (registry names ignore letter case)");
      }
    }
    machinefile::FxAnswerForm form = machinefile::ReadFxAnswer(member.value(), at);
    FxAnswer answer;
    answer.kind = AnswerKindOf(form.kind);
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
  ExpectArray(failures, "/failures");
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const Json& entry = failures[i];
    const std::string at = Child("/failures", i);
    ExpectObject(entry, at);
    CheckFields(entry, at, {"call", "interface", "endpoint", "adapter", "result"});
    for (const char* needed : {"call", "result"}) {
      if (!entry.contains(needed)) Fail(at, std::string("a recorded failure names its \"") + needed + "\"");
    }
    RecordedFailure failure;
    // Recorded by the platform call's own name, which the devices answer by.
    const machinefile::RecordedCall call = ReadName(entry["call"], Child(at, "call"), machinefile::kRecordedCalls);
    failure.call = machinefile::Name(machinefile::kRecordedCalls, call);
    // Activation fails for the interface asked; the other calls name none.
    const bool activation = call == machinefile::RecordedCall::Activate;
    if (activation != entry.contains("interface")) {
      Fail(at, activation ? "a recorded activation names its \"interface\" (IDeviceTopology or IKsControl)"
                          : "only a recorded IMMDevice::Activate names an \"interface\"");
    }
    if (activation) {
      failure.interfaceId =
          ReadName(entry["interface"], Child(at, "interface"), machinefile::kRecordedInterfaces) ==
                  machinefile::RecordedInterface::KsControl
              ? UuidOf<IKsControl>::value
              : UuidOf<IDeviceTopology>::value;
    }
    failure.result = ReadResult(entry["result"], Child(at, "result"));
    if (entry.contains("endpoint") == entry.contains("adapter")) {
      Fail(at, "a recorded failure is on one \"endpoint\" (its GUID) or one \"adapter\" (its name)");
    }
    std::vector<RecordedFailure>* list = nullptr;
    if (entry.contains("endpoint")) {
      const GUID guid = ReadGuid(entry["endpoint"], Child(at, "endpoint"));
      for (EndpointDesc& endpoint : plan.endpoints) {
        if (IsEqualGUID(endpoint.guid, guid)) list = &endpoint.failures;
      }
      if (list == nullptr) Fail(Child(at, "endpoint"), "the file has no endpoint " + Utf8ForMessage(GuidText(guid)));
    } else {
      const std::wstring name = Utf16FromUtf8(ReadString(entry["adapter"], Child(at, "adapter")));
      for (AdapterDesc& adapter : plan.adapters) {
        if (adapter.name == name) list = &adapter.failures;
      }
      if (list == nullptr) Fail(Child(at, "adapter"), "the file has no adapter " + Quoted(Utf8ForMessage(name)));
    }
    for (const RecordedFailure& earlier : *list) {
      if (earlier.call == failure.call && earlier.interfaceId.has_value() == failure.interfaceId.has_value() &&
          (!earlier.interfaceId || IsEqualGUID(*earlier.interfaceId, *failure.interfaceId))) {
        Fail(at, "this call already has a recorded failure on the same device");
      }
    }
    list->push_back(std::move(failure));
  }
}

void ReadEndpoint(const Json& endpoint, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan) {
  ExpectObject(endpoint, pointer);
  CheckFields(
      endpoint, pointer,
      {"guid", "flow", "state", "name", "id", "guidText", "connector", "registryKey", "properties", "fxProperties",
       "fxAnswers"});
  EndpointDesc desc;
  if (const Json* v = Member(endpoint, "guid")) desc.guid = ReadGuid(*v, Child(pointer, "guid"));
  if (const Json* v = Member(endpoint, "flow")) {
    desc.flow = ReadFlow(*v, Child(pointer, "flow"));
  }
  if (const Json* v = Member(endpoint, "state")) {
    desc.state = ReadEndpointState(*v, Child(pointer, "state"));
  }
  if (const Json* v = Member(endpoint, "name")) desc.name = Utf16FromUtf8(ReadString(*v, Child(pointer, "name")));
  if (const Json* v = Member(endpoint, "id")) desc.id = Utf16FromUtf8(ReadString(*v, Child(pointer, "id")));
  if (const Json* v = Member(endpoint, "guidText")) {
    desc.guidText = Utf16FromUtf8(ReadString(*v, Child(pointer, "guidText")));
  }
  if (const Json* connector = Member(endpoint, "connector")) {
    const std::string at = Child(pointer, "connector");
    ExpectObject(*connector, at);
    CheckFields(*connector, at, {"type", "to"});
    if (const Json* type = Member(*connector, "type")) {
      desc.connectorType = ReadConnectorType(*type, Child(at, "type"));
    }
    if (const Json* to = Member(*connector, "to")) {
      const std::string toAt = Child(at, "to");
      ExpectObject(*to, toAt);
      CheckFields(*to, toAt, {"adapter", "pin"});
      if (!to->contains("adapter") || !to->contains("pin")) Fail(toAt, "\"to\" names an \"adapter\" and its \"pin\"");
      const std::wstring adapter = Utf16FromUtf8(ReadString((*to)["adapter"], Child(toAt, "adapter")));
      const auto pin = static_cast<UINT>(ReadNumber((*to)["pin"], Child(toAt, "pin"), 0xFFFF));
      RequireConnector(allParts, adapter, pin, toAt, "the endpoint is connected to");
      desc.connectedTo = std::make_pair(adapter, pin);
    }
  }
  if (const Json* v = Member(endpoint, "registryKey")) desc.registryKey = ReadBool(*v, Child(pointer, "registryKey"));
  if (const Json* v = Member(endpoint, "properties"))
    desc.properties = ReadRegistryValues(*v, Child(pointer, "properties"));
  if (const Json* v = Member(endpoint, "fxProperties")) {
    desc.fxProperties = ReadRegistryValues(*v, Child(pointer, "fxProperties"));
  }
  if (const Json* v = Member(endpoint, "fxAnswers")) {
    desc.fxAnswers = ReadFxAnswers(*v, Child(pointer, "fxAnswers"), desc.fxProperties);
  }
  if (!desc.registryKey && (desc.properties || desc.fxProperties)) {
    Fail(Child(pointer, "registryKey"),
         "an endpoint without its registry key has no \"properties\" or \"fxProperties\"");
  }
  for (const EndpointDesc& earlier : plan.endpoints) {
    if (IsEqualGUID(earlier.guid, desc.guid)) {
      Fail(Child(pointer, "guid"), "another endpoint already has the GUID " + Utf8ForMessage(GuidText(desc.guid)));
    }
  }
  plan.endpoints.push_back(std::move(desc));
}

}  // namespace

MachinePlan ReadPlan(const Json& doc) {
  MachinePlan plan;
  ExpectObject(doc, "");
  CheckFields(doc, "", std::vector<std::string_view>(machinefile::kTopLevelFields.begin(),
                                                      machinefile::kTopLevelFields.end()));
  // What wrote the file, for people and for restore; nothing of the machine.
  if (const Json* mark = Member(doc, "snapshot")) {
    ExpectObject(*mark, "/snapshot");
    CheckFields(*mark, "/snapshot", {"by", "parameters"});
    if (const Json* by = Member(*mark, "by")) ReadString(*by, "/snapshot/by");
  }
  // Read before the adapters, whose links it lets close a cycle.
  if (const Json* v = Member(doc, "allowCycles")) plan.allowCycles = ReadBool(*v, "/allowCycles");
  if (const Json* windows = Member(doc, "windows")) {
    ExpectObject(*windows, "/windows");
    CheckFields(*windows, "/windows", {"major", "minor", "servicePack"});
    WindowsVersion version;
    if (const Json* v = Member(*windows, "major")) {
      version.major = static_cast<DWORD>(ReadNumber(*v, "/windows/major", 0xFFFFFFFFu));
    }
    if (const Json* v = Member(*windows, "minor")) {
      version.minor = static_cast<DWORD>(ReadNumber(*v, "/windows/minor", 0xFFFFFFFFu));
    }
    if (const Json* v = Member(*windows, "servicePack")) {
      version.servicePack = static_cast<WORD>(ReadNumber(*v, "/windows/servicePack", 0xFFFF));
    }
    plan.version = version;
  }
  if (const Json* host = Member(doc, "host")) {
    ExpectObject(*host, "/host");
    CheckFields(*host, "/host", {"manifest"});
    if (const Json* v = Member(*host, "manifest")) plan.hostManifest = ReadBool(*v, "/host/manifest");
  }
  if (const Json* classes = Member(doc, "classes")) {
    ExpectObject(*classes, "/classes");
    CheckFields(*classes, "/classes", {"policyConfig"});
    if (const Json* v = Member(*classes, "policyConfig")) plan.policyConfig = ReadBool(*v, "/classes/policyConfig");
  }

  // Names and parts of every adapter first: connections and endpoints may
  // name an adapter that the file lists later.
  PartIndex allParts;
  if (const Json* adapters = Member(doc, "adapters")) {
    ExpectArray(*adapters, "/adapters");
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      const Json& adapter = (*adapters)[i];
      const std::string at = AdapterPointer(i);
      ExpectObject(adapter, at);
      CheckFields(adapter, at,
                  {"name", "deviceId", "parts", "links", "connections", "audioEngine", "ppPins", "sizeQuery"});
      if (!adapter.contains("name"))
        Fail(at, "an adapter needs a \"name\", by which endpoints and connections name it");
      const std::wstring name = Utf16FromUtf8(ReadString(adapter["name"], Child(at, "name")));
      if (name.empty()) Fail(Child(at, "name"), "an adapter's name is not empty");
      if (allParts.count(name) != 0)
        Fail(Child(at, "name"), "another adapter is already named " + Quoted(Utf8ForMessage(name)));
      std::set<PartRef>& parts = allParts[name];
      if (const Json* list = Member(adapter, "parts"); list != nullptr && list->is_array()) {
        for (const Json& part : *list) {
          if (!part.is_object()) continue;  // reported when the adapter is read
          if (const Json* pin = Member(part, "pin"); pin != nullptr && pin->is_number_unsigned()) {
            parts.insert(Pin(static_cast<UINT>(pin->get<std::uint64_t>())));
          } else if (const Json* node = Member(part, "node"); node != nullptr && node->is_number_unsigned()) {
            parts.insert(Node(static_cast<UINT>(node->get<std::uint64_t>())));
          }
        }
      }
    }
    for (std::size_t i = 0; i < adapters->size(); ++i) ReadAdapter((*adapters)[i], AdapterPointer(i), allParts, plan);
  }
  if (const Json* endpoints = Member(doc, "endpoints")) {
    ExpectArray(*endpoints, "/endpoints");
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
      ReadEndpoint((*endpoints)[i], Child("/endpoints", i), allParts, plan);
    }
  }
  if (const Json* registry = Member(doc, "registry")) {
    ExpectArray(*registry, "/registry");
    for (std::size_t i = 0; i < registry->size(); ++i) {
      const Json& entry = (*registry)[i];
      const std::string at = Child("/registry", i);
      ExpectObject(entry, at);
      CheckFields(entry, at, {"key", "values", "denyRead"});
      RegistryPlan key;
      if (!entry.contains("key")) Fail(at, "a registry entry names its \"key\"");
      key.key = Utf16FromUtf8(ReadString(entry["key"], Child(at, "key")));
      if (SplitPath(key.key).empty()) Fail(Child(at, "key"), "the key path is empty");
      if (const Json* v = Member(entry, "values")) key.values = ReadRegistryValues(*v, Child(at, "values"));
      if (const Json* v = Member(entry, "denyRead")) key.denyRead = ReadBool(*v, Child(at, "denyRead"));
      plan.registry.push_back(std::move(key));
    }
  }
  if (const Json* failures = Member(doc, "failures")) ReadFailures(*failures, plan);
  return plan;
}

std::shared_ptr<Machine> BuildMachine(const MachinePlan& plan) {
  auto machine = std::make_shared<Machine>();
  if (plan.version) machine->SetWindowsVersion(*plan.version);
  if (plan.hostManifest) machine->SetHostManifest(*plan.hostManifest);
  if (plan.policyConfig) SetPolicyConfigRegistered(*machine, *plan.policyConfig);
  SetCyclesAllowed(*machine, plan.allowCycles);
  // An adapter joins only adapters that exist already, so each one goes in
  // after the adapters its connections name, whatever order the file has.
  std::vector<bool> added(plan.adapters.size(), false);
  std::set<std::wstring> present;
  for (std::size_t round = 0; round < plan.adapters.size(); ++round) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < plan.adapters.size() && !next; ++i) {
      const auto& connections = plan.adapters[i].connections;
      const bool ready = std::all_of(connections.begin(), connections.end(),
                                     [&](const ConnectionDesc& c) { return present.count(c.toAdapter) != 0; });
      if (!added[i] && ready) next = i;
    }
    if (!next) {
      const auto stuck = std::find(added.begin(), added.end(), false) - added.begin();
      Fail(Child(AdapterPointer(static_cast<std::size_t>(stuck)), "connections"),
           "the connections between adapters form a cycle");
    }
    try {
      AddAdapter(*machine, plan.adapters[*next]);
    } catch (const std::invalid_argument& e) {
      Fail(AdapterPointer(*next), e.what());
    }
    added[*next] = true;
    present.insert(plan.adapters[*next].name);
  }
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
      Fail(Child("/endpoints", i), e.what());
    }
  }
  for (const RegistryPlan& key : plan.registry) {
    machine->CreateKey(key.key);
    for (const auto& [name, value] : key.values) machine->SetValue(key.key, name, value.type, value.data);
    if (key.denyRead) machine->SetDenyRead(key.key, *key.denyRead);
  }
  return machine;
}

}  // namespace winsim::detail
