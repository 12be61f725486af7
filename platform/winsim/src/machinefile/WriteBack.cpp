#include "WriteBack.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "DeviceModel.h"
#include "RegistryValueForms.h"

namespace winsim::detail {

namespace {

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

}  // namespace

MachineFileWriteBack::MachineFileWriteBack(std::unique_ptr<LockedMachineFile> file, Json doc)
    : file_(std::move(file)), doc_(std::move(doc)), written_(machinefile::DocumentText(doc_)) {}

HRESULT MachineFileWriteBack::Save(const Machine& machine) {
  std::lock_guard<std::mutex> lock(mutex_);
  Json next = doc_;
  Refresh(machine, next);
  std::string text = machinefile::DocumentText(next);
  if (text == written_) return S_OK;
  try {
    file_->Replace(text);
  } catch (const StoreError& e) {
    std::fprintf(stderr, "winsim: cannot save machine file \"%s\": %s; the change is undone and the call that "
                 "made it fails with 0x%08X\n",
                 file_->path().c_str(), e.what(), static_cast<unsigned>(e.code()));
    return e.code();
  }
  doc_ = std::move(next);
  written_ = std::move(text);
  return S_OK;
}

}  // namespace winsim::detail
