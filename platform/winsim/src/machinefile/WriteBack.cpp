#include "WriteBack.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DeviceModel.h"
#include "RegistryValueForms.h"

namespace winsim::detail {

namespace {

// The pointer leads into `object` itself, so callers edit the document through it. It must not be
// used after the field is erased.
Json* Find(Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

void RefreshDsp(Json& adapter, const AdapterDesc& now) {
  Json* pins = Find(adapter, field::kPpPins);
  if (pins == nullptr) return;
  for (Json& pin : *pins) {
    const UINT pinId = pin.contains(field::kPin) ? static_cast<UINT>(pin[field::kPin].get<std::uint64_t>()) : 0;
    const auto nowPin =
        std::find_if(now.ppPins.begin(), now.ppPins.end(), [&](const PpPinDesc& desc) { return desc.pin == pinId; });
    Json* modules = Find(pin, field::kModules);
    if (nowPin == now.ppPins.end() || modules == nullptr) continue;
    for (Json& module : *modules) {
      const std::uint32_t type =
          module.contains(field::kType) ? static_cast<std::uint32_t>(module[field::kType].get<std::uint64_t>()) : 0;
      GUID guid{};
      if (module.contains(field::kGuid))
        ParseGuid(Utf16FromUtf8(module[field::kGuid].get<std::string>()).c_str(), guid);
      const auto nowModule =
          std::find_if(nowPin->modules.begin(), nowPin->modules.end(),
                       [&](const DspModuleDesc& desc) { return desc.type == type && IsEqualGUID(desc.guid, guid); });
      if (nowModule == nowPin->modules.end()) continue;
      if (module.contains(field::kEnabled) || nowModule->enabled != 1) module[field::kEnabled] = nowModule->enabled;
      Json fresh = Json::object();
      std::set<std::uint32_t> listed;
      if (Json* before = Find(module, field::kParameters)) {
        for (const auto& member : before->items()) {
          const auto id = static_cast<std::uint32_t>(std::stoull(member.key()));
          const auto value = nowModule->parameters.find(id);
          if (value == nowModule->parameters.end()) continue;
          listed.insert(id);
          const bool same =
              machinefile::BytesFromHex(member.value().get_ref<const std::string&>()) == value->second;
          Json kept = same ? member.value() : Json(machinefile::HexText(value->second));
          machinefile::AppendMember(fresh, member.key(), std::move(kept));
        }
      }
      for (const auto& [id, bytes] : nowModule->parameters) {
        if (listed.count(id) == 0) machinefile::AppendMember(fresh, std::to_string(id), machinefile::HexText(bytes));
      }
      if (!fresh.empty() || module.contains(field::kParameters)) module[field::kParameters] = std::move(fresh);
    }
  }
}

void RefreshSelections(Json& adapter, const std::map<UINT, UINT>& selections) {
  Json* parts = Find(adapter, field::kParts);
  if (parts == nullptr) return;
  for (Json& part : *parts) {
    if (!part.contains(field::kNode) || !part.contains(field::kSelector)) continue;
    const auto it = selections.find(static_cast<UINT>(part[field::kNode].get<std::uint64_t>()));
    if (it == selections.end()) continue;
    const std::optional<PartRef> selected = PartFromLocalId(it->second);
    if (!selected) continue;
    if (part.contains(field::kSelection) && PartFromName(part[field::kSelection].get<std::string>()) == selected)
      continue;
    part[field::kSelection] = PartName(*selected);
  }
}

// A value written through the policy-configuration object has no recorded
// answer any more: its entry goes, and the field with its last entry.
void RefreshFxAnswers(const FxAnswers& now, Json& endpoint) {
  Json* answers = Find(endpoint, field::kFxAnswers);
  if (answers == nullptr) return;
  Json kept = Json::object();
  for (const auto& member : answers->items()) {
    const std::wstring name = Utf16FromUtf8(member.key());
    const bool held = std::any_of(now.begin(), now.end(), [&](const auto& a) { return EqualNoCase(a.first, name); });
    if (held) kept[member.key()] = member.value();
  }
  if (kept.empty()) {
    endpoint.erase(field::kFxAnswers);
  } else {
    *answers = std::move(kept);
  }
}

void RefreshEndpoint(const Machine& machine, Json& endpoint,
                            const std::vector<std::pair<std::wstring, std::wstring>>& owned) {
  EndpointDesc desc;
  if (endpoint.contains(field::kGuid))
    ParseGuid(Utf16FromUtf8(endpoint[field::kGuid].get<std::string>()).c_str(), desc.guid);
  if (const Json* flow = Find(endpoint, field::kFlow)) desc.flow = ReadFlow(*flow, "");
  RefreshFxAnswers(EndpointFxAnswers(machine, desc.guid), endpoint);
  const std::wstring key = EndpointKeyPath(desc.flow, desc.guid);
  if (!machine.KeyExists(key)) return;
  // A program may have created the key that the file left out.
  if (endpoint.contains(field::kRegistryKey)) endpoint.erase(field::kRegistryKey);
  for (const auto& [field, subkey] :
       {std::make_pair(field::kProperties, L"Properties"), std::make_pair(field::kFxProperties, L"FxProperties")}) {
    const std::wstring path = key + L"\\" + subkey;
    if (!machine.KeyExists(path)) continue;
    Json fresh = Json::object();
    Json* before = Find(endpoint, field);
    for (const auto& [name, value] : machine.Values(path)) {
      const bool ownedElsewhere = std::any_of(owned.begin(), owned.end(), [&, &name = name](const auto& item) {
        return EqualNoCase(item.first, path) && EqualNoCase(item.second, name);
      });
      if (ownedElsewhere) continue;
      const std::optional<std::string> utf8 = machinefile::Utf8(name);
      if (!utf8) continue;  // a name no file can hold
      const Json* original = nullptr;
      std::string fileName = *utf8;
      if (before != nullptr) {
        for (const auto& member : before->items()) {
          if (EqualNoCase(Utf16FromUtf8(member.key()), name)) {
            original = &member.value();
            fileName = member.key();
          }
        }
      }
      fresh[fileName] = FileFormOf(original, value);
    }
    if (!fresh.empty() || before != nullptr) endpoint[field] = std::move(fresh);
  }
}

// Brings the document up to date with what the machine keeps now.
void Refresh(const Machine& machine, Json& doc) {
  const std::vector<AdapterDesc> adapters = Adapters(machine);
  if (Json* list = Find(doc, field::kAdapters)) {
    for (Json& adapter : *list) {
      const std::wstring name =
          adapter.contains(field::kName) ? Utf16FromUtf8(adapter[field::kName].get<std::string>()) : L"";
      const auto now =
          std::find_if(adapters.begin(), adapters.end(), [&](const AdapterDesc& desc) { return desc.name == name; });
      if (now == adapters.end()) continue;
      RefreshDsp(adapter, *now);
      RefreshSelections(adapter, SelectorSelections(machine, name));
    }
  }
  // Keys that registry[] entries fill: their values stay with the entry, not
  // also with the endpoint, so that the file keeps saying each thing once.
  std::vector<std::pair<std::wstring, std::wstring>> owned;  // key, value name
  if (Json* registry = Find(doc, field::kRegistry)) {
    for (Json& entry : *registry) {
      const std::wstring key = Utf16FromUtf8(entry[field::kKey].get<std::string>());
      Json* values = Find(entry, field::kValues);
      if (values == nullptr) continue;
      Json fresh = Json::object();
      for (const auto& member : values->items()) {
        const std::wstring name = Utf16FromUtf8(member.key());
        owned.emplace_back(key, name);
        if (const std::optional<RegistryValue> now = machine.GetValue(key, name)) {
          fresh[member.key()] = FileFormOf(&member.value(), *now);
        }
      }
      *values = std::move(fresh);
    }
  }
  if (Json* endpoints = Find(doc, field::kEndpoints)) {
    for (Json& endpoint : *endpoints) RefreshEndpoint(machine, endpoint, owned);
  }
}

// ---- Updating the document at one place -------------------------------------

// The member at `index` of an object, in the order the file gives them.
Json::object_t::value_type& At(Json::object_t& members, std::size_t index) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(index));
}
const Json::object_t::value_type& At(const Json::object_t& members, std::size_t index) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(index));
}

// The members one save changed, each with what it held before, so that a
// save the disk did not take puts the document back as it was. An edit names
// its object by a node that no save moves (an element of a list whose length
// no write changes) and, for an object held in a member of that node, the
// member's name: members of the node itself may be added meanwhile, which
// moves the objects they hold.
class DocumentEdits {
 public:
  void Replace(Json& owner, const char* within, std::size_t index, Json value) {
    Json::object_t& members = *Members(owner, within);
    edits_.push_back({Kind::Replaced, &owner, within, index, {}, std::move(At(members, index).second)});
    At(members, index).second = std::move(value);
  }
  void Append(Json& owner, const char* within, std::string name, Json value) {
    Json::object_t& members = *Members(owner, within);
    members.emplace_back(std::move(name), std::move(value));
    edits_.push_back({Kind::Appended, &owner, within, members.size() - 1, {}, {}});
  }
  void Remove(Json& owner, const char* within, std::size_t index) {
    Json::object_t& members = *Members(owner, within);
    edits_.push_back({Kind::Removed, &owner, within, index, At(members, index).first, std::move(At(members, index).second)});
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(index));
  }
  bool empty() const { return edits_.empty(); }
  // Newest first, so that each edit finds its object as it left it.
  void Undo() {
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit) {
      Json::object_t& members = *Members(*edit->owner, edit->within);
      switch (edit->kind) {
        case Kind::Replaced:
          At(members, edit->index).second = std::move(edit->old);
          break;
        case Kind::Appended:
          members.erase(members.begin() + static_cast<std::ptrdiff_t>(edit->index));
          break;
        case Kind::Removed: {
          // Members are pairs with a constant name, which a vector cannot
          // insert in the middle of: the object is built again around it.
          Json::object_t rebuilt;
          rebuilt.reserve(members.size() + 1);
          for (std::size_t i = 0; i <= members.size(); ++i) {
            if (i == edit->index) rebuilt.emplace_back(std::move(edit->name), std::move(edit->old));
            if (i < members.size()) rebuilt.emplace_back(At(members, i).first, std::move(At(members, i).second));
          }
          members.swap(rebuilt);
          break;
        }
      }
    }
    edits_.clear();
  }

  // The object `within` names in `owner` (the owner itself for null); null
  // when it has no such member.
  static Json::object_t* Members(Json& owner, const char* within) {
    if (within == nullptr) return owner.get_ptr<Json::object_t*>();
    Json* held = Find(owner, within);
    return held == nullptr ? nullptr : held->get_ptr<Json::object_t*>();
  }

 private:
  enum class Kind { Replaced, Appended, Removed };
  struct Edit {
    Kind kind;
    Json* owner;
    const char* within;
    std::size_t index;
    std::string name;  // Removed
    Json old;          // Replaced, Removed
  };
  std::vector<Edit> edits_;
};

template <class Match>
std::optional<std::size_t> FindMember(const Json::object_t* members, Match match) {
  if (members == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (match(At(*members, i).first)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> FindMember(const Json::object_t* members, const char* name) {
  return FindMember(members, [name](const std::string& key) { return key == name; });
}

// Registry value names in a file compare as the registry compares them.
std::optional<std::size_t> FindValue(const Json::object_t* members, const std::wstring& name) {
  return FindMember(members, [&name](const std::string& key) { return EqualNoCase(Utf16FromUtf8(key), name); });
}

GUID GuidOf(const Json& object) {
  GUID guid{};
  if (object.contains(field::kGuid)) ParseGuid(Utf16FromUtf8(object[field::kGuid].get<std::string>()).c_str(), guid);
  return guid;
}

std::uint64_t NumberOf(const Json& object, const char* name) {
  return object.contains(name) ? object[name].get<std::uint64_t>() : 0;
}

}  // namespace

// Found once, the first time a save needs them: a set of a block on a large
// machine needs the adapters by name only.
struct DocumentPlaces {
  // An endpoint's registry key, or one of its two subkeys, which `field` holds.
  struct EndpointKey {
    Json* endpoint;
    const char* field;  // null for the endpoint's key itself
    GUID guid;
    std::wstring key;  // the endpoint's key
  };
  struct Keys {
    std::map<std::wstring, std::vector<Json*>> registry;  // entries by folded key
    std::map<std::wstring, EndpointKey> endpoints;        // by folded key
  };

  explicit DocumentPlaces(Json& doc) : doc(doc) {}
  const std::map<std::wstring, Json*>& Adapters();
  const Keys& RegistryKeys();

  Json& doc;
  std::optional<std::map<std::wstring, Json*>> adapters;
  std::optional<Keys> keys;
};

const std::map<std::wstring, Json*>& DocumentPlaces::Adapters() {
  if (adapters) return *adapters;
  adapters.emplace();
  if (Json* list = Find(doc, field::kAdapters)) {
    for (Json& adapter : *list) {
      const std::wstring name =
          adapter.contains(field::kName) ? Utf16FromUtf8(adapter[field::kName].get<std::string>()) : L"";
      adapters->emplace(name, &adapter);
    }
  }
  return *adapters;
}

const DocumentPlaces::Keys& DocumentPlaces::RegistryKeys() {
  if (keys) return *keys;
  keys.emplace();
  if (Json* registry = Find(doc, field::kRegistry)) {
    for (Json& entry : *registry) {
      keys->registry[FoldCase(Utf16FromUtf8(entry[field::kKey].get<std::string>()))].push_back(&entry);
    }
  }
  if (Json* endpoints = Find(doc, field::kEndpoints)) {
    for (Json& endpoint : *endpoints) {
      const GUID guid = GuidOf(endpoint);
      const Json* flow = Find(endpoint, field::kFlow);
      const std::wstring key = EndpointKeyPath(flow != nullptr ? ReadFlow(*flow, "") : Flow::Render, guid);
      keys->endpoints.emplace(FoldCase(key), EndpointKey{&endpoint, nullptr, guid, key});
      keys->endpoints.emplace(FoldCase(key + L"\\Properties"), EndpointKey{&endpoint, field::kProperties, guid, key});
      keys->endpoints.emplace(FoldCase(key + L"\\FxProperties"),
                              EndpointKey{&endpoint, field::kFxProperties, guid, key});
    }
  }
  return *keys;
}

namespace {

// The adapter's descriptions of the module a change names: a file may
// describe a module twice, and both then say what the machine keeps.
std::vector<Json*> ModulesOf(Json& adapter, const Change& change) {
  std::vector<Json*> found;
  Json* pins = Find(adapter, field::kPpPins);
  if (pins == nullptr) return found;
  for (Json& pin : *pins) {
    Json* modules = Find(pin, field::kModules);
    if (modules == nullptr || NumberOf(pin, field::kPin) != change.pin) continue;
    for (Json& module : *modules) {
      if (NumberOf(module, field::kType) == change.moduleType && GuidOf(module) == change.module)
        found.push_back(&module);
    }
  }
  return found;
}

void UpdateParameter(const Machine& machine, const Change& change, Json& module, DocumentEdits& edits) {
  const std::optional<std::vector<BYTE>> now =
      DspParameter(machine, change.adapter, change.pin, change.moduleType, change.module, change.parameterId);
  const Json::object_t* parameters = DocumentEdits::Members(module, field::kParameters);
  const std::optional<std::size_t> at = FindMember(
      parameters, [&change](const std::string& key) { return std::stoull(key) == change.parameterId; });
  if (!now) {
    if (at) edits.Remove(module, field::kParameters, *at);
    return;
  }
  if (at) {
    // The form the file gave bytes that did not change is kept.
    const std::string& held = At(*parameters, *at).second.get_ref<const std::string&>();
    if (machinefile::BytesFromHex(held) != *now) {
      edits.Replace(module, field::kParameters, *at, machinefile::HexText(*now));
    }
    return;
  }
  if (parameters == nullptr) edits.Append(module, nullptr, field::kParameters, Json::object());
  edits.Append(module, field::kParameters, std::to_string(change.parameterId), machinefile::HexText(*now));
}

void UpdateEnable(const Machine& machine, const Change& change, Json& module, DocumentEdits& edits) {
  const std::optional<BYTE> now = DspEnableStatus(machine, change.adapter, change.pin, change.moduleType,
                                                  change.module);
  if (!now) return;
  const Json::object_t* members = DocumentEdits::Members(module, nullptr);
  if (const std::optional<std::size_t> at = FindMember(members, field::kEnabled)) {
    if (At(*members, *at).second != Json(*now)) edits.Replace(module, nullptr, *at, *now);
  } else if (*now != 1) {  // 1 is what a file that says nothing means
    edits.Append(module, nullptr, field::kEnabled, *now);
  }
}

void UpdateSelection(const Machine& machine, const Change& change, Json& adapter, DocumentEdits& edits) {
  const std::optional<UINT> now = SelectorSelection(machine, change.adapter, change.node);
  const std::optional<PartRef> selected = now ? PartFromLocalId(*now) : std::nullopt;
  Json* parts = Find(adapter, field::kParts);
  if (!selected || parts == nullptr) return;
  for (Json& part : *parts) {
    if (!part.contains(field::kNode) || !part.contains(field::kSelector) ||
        NumberOf(part, field::kNode) != change.node) {
      continue;
    }
    const Json::object_t* members = DocumentEdits::Members(part, nullptr);
    const std::optional<std::size_t> at = FindMember(members, field::kSelection);
    if (!at) {
      edits.Append(part, nullptr, field::kSelection, PartName(*selected));
    } else if (!(PartFromName(At(*members, *at).second.get<std::string>()) == selected)) {
      edits.Replace(part, nullptr, *at, PartName(*selected));
    }
  }
}

// A value the policy-configuration object wrote has no recorded answer any
// more: its entry goes, and the field with its last entry.
void DropAnswer(const Machine& machine, const DocumentPlaces::EndpointKey& place, const std::wstring& name,
                DocumentEdits& edits) {
  const Json::object_t* answers = DocumentEdits::Members(*place.endpoint, field::kFxAnswers);
  const std::optional<std::size_t> at = FindValue(answers, name);
  if (!at) return;
  const FxAnswers held = EndpointFxAnswers(machine, place.guid);
  if (std::any_of(held.begin(), held.end(), [&name](const auto& answer) { return EqualNoCase(answer.first, name); }))
    return;
  if (answers->size() > 1) {
    edits.Remove(*place.endpoint, field::kFxAnswers, *at);
  } else {
    edits.Remove(*place.endpoint, nullptr,
                 *FindMember(DocumentEdits::Members(*place.endpoint, nullptr), field::kFxAnswers));
  }
}

// A registry value: where a registry[] entry lists it, there only (so that
// the file says each thing once), otherwise in its endpoint's properties.
// A key the file holds nothing of is not written.
void UpdateValue(const Machine& machine, const Change& change, DocumentPlaces& places, DocumentEdits& edits) {
  const std::wstring folded = FoldCase(change.key);
  const DocumentPlaces::Keys& keys = places.RegistryKeys();
  bool listed = false;
  if (const auto entries = keys.registry.find(folded); entries != keys.registry.end()) {
    for (Json* entry : entries->second) {
      const Json::object_t* values = DocumentEdits::Members(*entry, field::kValues);
      const std::optional<std::size_t> at = FindValue(values, change.valueName);
      if (!at) continue;
      listed = true;
      const std::optional<RegistryValue> now = machine.GetValue(change.key, change.valueName);
      if (!now) {
        edits.Remove(*entry, field::kValues, *at);
        continue;
      }
      Json form = FileFormOf(&At(*values, *at).second, *now);
      if (form != At(*values, *at).second) edits.Replace(*entry, field::kValues, *at, std::move(form));
    }
  }
  const auto found = keys.endpoints.find(folded);
  if (listed || found == keys.endpoints.end()) return;
  const DocumentPlaces::EndpointKey& place = found->second;
  Json& endpoint = *place.endpoint;
  if (place.field == field::kFxProperties) DropAnswer(machine, place, change.valueName, edits);
  if (!machine.KeyExists(place.key)) return;
  // A program may have created the key that the file left out.
  if (const auto at = FindMember(DocumentEdits::Members(endpoint, nullptr), field::kRegistryKey))
    edits.Remove(endpoint, nullptr, *at);
  if (place.field == nullptr || !machine.KeyExists(change.key)) return;
  const std::optional<std::string> utf8 = machinefile::Utf8(change.valueName);
  if (!utf8) return;  // a name no file can hold
  const std::optional<RegistryValue> now = machine.GetValue(change.key, change.valueName);
  const Json::object_t* values = DocumentEdits::Members(endpoint, place.field);
  const std::optional<std::size_t> at = FindValue(values, change.valueName);
  if (!now) {
    if (at) edits.Remove(endpoint, place.field, *at);
    return;
  }
  if (at) {
    Json form = FileFormOf(&At(*values, *at).second, *now);
    if (form != At(*values, *at).second) edits.Replace(endpoint, place.field, *at, std::move(form));
    return;
  }
  if (values == nullptr) edits.Append(endpoint, nullptr, place.field, Json::object());
  edits.Append(endpoint, place.field, *utf8, FileFormOf(nullptr, *now));
}

void Update(const Machine& machine, const Change& change, DocumentPlaces& places, DocumentEdits& edits) {
  if (change.kind == Change::Kind::Value) return UpdateValue(machine, change, places, edits);
  if (change.kind == Change::Kind::Anything) return;  // saved by comparing everything
  const auto adapter = places.Adapters().find(change.adapter);
  if (adapter == places.Adapters().end()) return;  // an adapter the file does not describe
  if (change.kind == Change::Kind::Selection) return UpdateSelection(machine, change, *adapter->second, edits);
  for (Json* module : ModulesOf(*adapter->second, change)) {
    if (change.kind == Change::Kind::Parameter) {
      UpdateParameter(machine, change, *module, edits);
    } else {
      UpdateEnable(machine, change, *module, edits);
    }
  }
}

// What winsim says on standard error when a save fails: why, and what that
// means for the change, or the held changes, it was to save.
void SayNotSaved(const std::string& path, const StoreError& e, std::size_t heldChanges) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.code()));
  const std::string meaning =
      heldChanges == 0 ? std::string("the change is undone and the call that made it fails with ") + code
                       : "none of the " + std::to_string(heldChanges) +
                             " held change(s) reached the file, which is as it was before them (" + code + ")";
  std::fprintf(stderr, "winsim: cannot save machine file \"%s\": %s; %s\n", path.c_str(), e.what(), meaning.c_str());
}

}  // namespace

MachineFileWriteBack::MachineFileWriteBack(std::unique_ptr<LockedMachineFile> file, Json doc)
    : file_(std::move(file)), doc_(std::move(doc)) {}

MachineFileWriteBack::~MachineFileWriteBack() = default;

HRESULT MachineFileWriteBack::Save(const Machine& machine, const ChangeNotice& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool anywhere = std::any_of(notice.changes.begin(), notice.changes.end(),
                                    [](const Change& change) { return change.kind == Change::Kind::Anything; });
  if (anywhere) return SaveEverything(machine, notice);
  if (!places_) places_ = std::make_unique<DocumentPlaces>(doc_);
  DocumentEdits edits;
  for (const Change& change : notice.changes) Update(machine, change, *places_, edits);
  if (edits.empty()) return S_OK;
  const HRESULT saved = Write(doc_, notice);
  if (FAILED(saved)) edits.Undo();
  return saved;
}

// For a notice that names no place: the whole document brought up to date
// with what the machine keeps, and compared.
HRESULT MachineFileWriteBack::SaveEverything(const Machine& machine, const ChangeNotice& notice) {
  Json next = doc_;
  Refresh(machine, next);
  if (next == doc_) return S_OK;
  const HRESULT saved = Write(next, notice);
  if (FAILED(saved)) return saved;
  doc_ = std::move(next);
  places_.reset();
  return S_OK;
}

HRESULT MachineFileWriteBack::Write(const Json& doc, const ChangeNotice& notice) {
  try {
    file_->Replace(machinefile::DocumentText(doc));
  } catch (const StoreError& e) {
    SayNotSaved(file_->path(), e, notice.heldChanges);
    return e.code();
  }
  return S_OK;
}

}  // namespace winsim::detail
