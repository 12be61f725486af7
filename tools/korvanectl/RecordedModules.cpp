/*
 * Reads the module state a machine file records and finds the catalogue entries each record
 * belongs to. ReadRecords works in a fixed order: ReadAdapterNames gathers names and links,
 * ReadEndpoints follows the links to give adapters their device ids and collects APO values
 * through ReadApoValues, and only then are firmware modules read and given those ids. A problem on
 * the way carries its position, which the public readers turn into a UsageError. CatalogueIndex
 * then serves both MatchingRecords functions, which look up a lower-case GUID and compare the
 * remaining fields.
 */
#include "RecordedModules.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>

#include "Errors.h"
#include "Text.h"
#include "devicepath/DevicePath.h"
#include "korvane/korvane_c.h"
#include "machinefile/Document.h"
#include "machinefile/Fields.h"

namespace korvanectl {

namespace {

using machinefile::Json;
namespace field = machinefile::field;

// The fields restore and the graph need, read through the machine-file
// reader. Fields read elsewhere are left to their readers: a snapshot carries
// more than is read here.
std::string Text(const Json& object, const char* name, const std::string& pointer, const std::string& fallback) {
  // Only a missing member takes the fallback; one that is there goes to the reader with its
  // pointer, so that a problem can say where it lies.
  const Json* member = machinefile::Member(object, name);
  return member == nullptr ? fallback : machinefile::ReadString(*member, machinefile::Child(pointer, name));
}

// Callers cast the result to a narrower type, so `most` has to fit that type, as 0xFFFFFFFF does
// for 32 bits. The fallback is returned without being held to `most`.
std::uint64_t Number(const Json& object, const char* name, const std::string& pointer, std::uint64_t fallback,
                     std::uint64_t most) {
  const Json* member = machinefile::Member(object, name);
  return member == nullptr ? fallback : machinefile::ReadNumber(*member, machinefile::Child(pointer, name), most);
}

// Hands back the reference it was given, so that the check can stand inside a larger expression.
const Json& Object(const Json& value, const std::string& pointer) {
  machinefile::ExpectObject(value, pointer);
  return value;
}

std::string Lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for a negative char, which
  // a UTF-8 byte outside ASCII can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Every GUID a text names.
void CollectGuids(const std::string& text, std::set<std::string>& guids) {
  // A GUID in braces is 38 characters long. The window moves one character at a time, so a GUID is
  // found at whatever offset it starts; a text shorter than 38 skips the loop.
  for (std::size_t at = 0; at + 38 <= text.size(); ++at) {
    if (machinefile::IsGuidAt(text, at)) guids.insert(Lower(text.substr(at, 38)));
  }
}

// "{guid},n": the GUID (lower case) and n; nothing for another name.
std::optional<std::pair<std::string, std::uint32_t>> PropertyKey(const std::string& name) {
  // The shortest key has 40 characters: the GUID at 0 to 37, the comma at 38 and one digit.
  if (name.size() < 40 || !machinefile::IsGuidAt(name, 0) || name[38] != ',') return std::nullopt;
  const std::optional<std::uint64_t> id = ParseCount(name.substr(39));
  // Refused here because the cast below would wrap: 4294967296 would turn into property 0.
  if (!id || *id > 0xFFFFFFFFu) return std::nullopt;
  return std::make_pair(Lower(name.substr(0, 38)), static_cast<std::uint32_t>(*id));
}

// UTF-16LE bytes up to the first zero unit, as UTF-8.
std::string StringOf(const Block& data) {
  std::wstring units;
  // The low byte comes first, so 41 00 is the unit 0x0041, "A". An odd byte at the end is left
  // out.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return Narrow(units);
}

// What the policy-configuration object answers for a value: a recorded
// answer when the file has one, else the answer winsim gives from the
// registry value (REG_BINARY as VT_BLOB, REG_DWORD as VT_UI4, REG_SZ as
// VT_LPWSTR, any other type a failure).
struct Answer {
  // At most one of these three is set; ReadApoValues passes on the block and the number, and turns
  // a text into a reason why the value is unusable.
  std::optional<Block> block;
  std::optional<std::uint32_t> number;
  std::optional<std::string> text;
  std::string other;  // what it is when none of the three
};

Answer FromRegistryValue(const Json& value, const std::string& pointer) {
  const machinefile::RegistryData read = machinefile::ReadRegistryValue(value, pointer);
  const Block& data = read.data;
  Answer answer;
  switch (read.type) {
    case machinefile::kRegBinary:
      answer.block = data;
      break;
    case machinefile::kRegSz:
      answer.text = StringOf(data);
      break;
    case machinefile::kRegQword:
      answer.other = "a REG_QWORD value, which the policy-configuration object does not answer";
      break;
    case machinefile::kRegMultiSz:
      answer.other = "a REG_MULTI_SZ value, which the policy-configuration object does not answer";
      break;
    default:
      // A REG_DWORD is a number only with exactly four bytes, the lowest first: 01 02 00 00 gives
      // 513. With another length it ends in the message below, which names type and size.
      if (read.type == machinefile::kRegDword && data.size() == 4) {
        // The top byte is widened before the shift, since 0x80 or more shifted by 24 as a plain
        // int would reach the sign bit.
        answer.number = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
      } else {
        answer.other = "a registry value of type " + std::to_string(read.type) + " (" + std::to_string(data.size()) +
                       " bytes), which the policy-configuration object does not answer";
      }
  }
  return answer;
}

Answer FromRecordedAnswer(const Json& value, const std::string& pointer) {
  // `read.text` has two uses: for a text answer it is the value itself, for a failed one it goes
  // into the message.
  machinefile::FxAnswerForm read = machinefile::ReadFxAnswer(value, pointer);
  Answer answer;
  switch (read.kind) {
    case machinefile::FxAnswerKind::Blob:
      answer.block = std::move(read.blob);
      break;
    case machinefile::FxAnswerKind::Ui4:
      answer.number = read.number;
      break;
    case machinefile::FxAnswerKind::Text:
      answer.text = std::move(read.text);
      break;
    case machinefile::FxAnswerKind::Empty:
      answer.other = "a value the policy-configuration object did not have (VT_EMPTY)";
      break;
    case machinefile::FxAnswerKind::Failed:
      answer.other = "a value the policy-configuration object failed to read (" + read.text + ")";
      break;
  }
  return answer;
}

// The device path as discovery reads it: the code units of the stored string
// data, its terminator included, and one zero more, which the endpoint name
// rule cuts off. Nothing for a value that is no string.
std::optional<std::wstring> DevicePathAsRead(const Json& value, const std::string& pointer) {
  const machinefile::RegistryData read = machinefile::ReadRegistryValue(value, pointer);
  if (read.type != machinefile::kRegSz) return std::nullopt;
  std::wstring units;
  // Unlike StringOf, this goes on past zero units. Data of no bytes still gives the one zero added
  // below, so an empty path stays distinct from a value that is no string.
  for (std::size_t i = 0; i + 1 < read.data.size(); i += 2) {
    units.push_back(static_cast<wchar_t>(read.data[i] | read.data[i + 1] << 8));
  }
  units.push_back(L'\0');
  return units;
}

// The names of the adapters an endpoint's connector leads to: the one it is
// connected to, and every adapter connected to those.
std::set<std::string> ReachedAdapters(const std::string& first,
                                      const std::map<std::string, std::set<std::string>>& joined) {
  // A breadth-first walk over the links. A name is queued only when it is new to `reached`, so a
  // ring of connections comes to an end. With A joined to B and B to C, starting at A gives all
  // three; a name without links gives just itself.
  std::set<std::string> reached{first};
  std::deque<std::string> next{first};
  while (!next.empty()) {
    const auto it = joined.find(next.front());
    // `it` points into `joined`, not into the queue, so the front can go before the links are
    // followed.
    next.pop_front();
    if (it == joined.end()) continue;
    for (const std::string& other : it->second) {
      if (reached.insert(other).second) next.push_back(other);
    }
  }
  return reached;
}

using machinefile::Child;
using AdapterLinks = std::map<std::string, std::set<std::string>>;

// The adapters' names in file order, and the adapters joined by
// connections, both ways: data may flow either.
std::vector<std::string> ReadAdapterNames(const Json& adapters, AdapterLinks& joined) {
  std::vector<std::string> names;
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    const std::string at = Child(Child("", field::kAdapters), a);
    const Json& adapter = Object(adapters[a], at);
    // An adapter without a name still adds an empty one, which keeps names[a] in step with
    // adapters[a] for ReadRecords.
    names.push_back(Text(adapter, field::kName, at, ""));
    const Json& connections = machinefile::ArrayMember(adapter, field::kConnections, at);
    for (std::size_t c = 0; c < connections.size(); ++c) {
      const std::string cat = Child(Child(at, field::kConnections), c);
      const Json& to = machinefile::ObjectMember(Object(connections[c], cat), field::kTo, cat);
      const std::string other = Text(to, field::kAdapter, Child(cat, field::kTo), "");
      // Links are kept by name, so adapters of the same name share one set, and an adapter that is
      // only a target gets an entry too.
      joined[names.back()].insert(other);
      joined[other].insert(names.back());
    }
  }
  return names;
}

// The endpoint's APO values: the FX values named by the GUID of an APO the
// endpoint names anywhere in its FX properties (slots, the wrapped-module
// list).
void ReadApoValues(const Json& endpoint, const std::string& at, const std::string& friendly,
                   const std::string& deviceId, const std::string& endpointName, RecordedMachine& machine) {
  const Json& fx = machinefile::ObjectMember(endpoint, field::kFxProperties, at);
  const Json& answers = machinefile::ObjectMember(endpoint, field::kFxAnswers, at);
  // Two passes are needed: a value may come before the text that names its GUID, so all answers
  // are gathered first and only then filtered by `named`.
  std::vector<std::pair<std::string, Answer>> values;
  std::set<std::string> named;
  for (auto it = fx.begin(); it != fx.end(); ++it) {
    Answer answer = FromRegistryValue(it.value(), Child(Child(at, field::kFxProperties), it.key()));
    for (auto recorded = answers.begin(); recorded != answers.end(); ++recorded) {
      // A recorded answer replaces the registry's as a whole, matched by name without regard to
      // case. An answer whose name has no FX property is not used.
      if (Lower(recorded.key()) == Lower(it.key())) {
        answer = FromRecordedAnswer(recorded.value(), Child(Child(at, field::kFxAnswers), recorded.key()));
      }
    }
    // Done after the replacement, so that the GUIDs come from the text the object answers, not
    // from registry text that a recorded answer overrides.
    if (answer.text) CollectGuids(*answer.text, named);
    values.emplace_back(it.key(), std::move(answer));
  }
  for (auto& [name, answer] : values) {
    const auto key = PropertyKey(name);
    // Both sides are in lower case, from PropertyKey and CollectGuids, so a plain lookup is
    // enough.
    if (!key || named.count(key->first) == 0) continue;
    RecordedApoValue value;
    value.endpoint = friendly;
    value.deviceId = deviceId;
    value.endpointName = endpointName;
    value.name = name;
    value.moduleGuid = key->first;
    value.propertyId = key->second;
    value.block = std::move(answer.block);
    value.number = answer.number;
    // Stays empty when there is a block or a number, as `other` is filled only when the answer is
    // none of the three.
    value.unusable = answer.text ? "a text value (VT_LPWSTR)" : answer.other;
    machine.apoValues.push_back(std::move(value));
  }
}

// The endpoints' APO values, and the device ids by which the catalogue names
// each adapter's modules: those of the endpoints that lead to it.
std::map<std::string, std::vector<std::string>> ReadEndpoints(const Json& endpoints, const AdapterLinks& joined,
                                                              RecordedMachine& machine) {
  std::map<std::string, std::vector<std::string>> deviceIds;
  const std::string pathName = Narrow(devicepath::kValueName);
  for (std::size_t e = 0; e < endpoints.size(); ++e) {
    const std::string at = Child(Child("", field::kEndpoints), e);
    const Json& endpoint = Object(endpoints[e], at);
    const std::string friendly = Text(endpoint, field::kName, at, "");
    std::string deviceId;
    std::string endpointName;
    const Json& properties = machinefile::ObjectMember(endpoint, field::kProperties, at);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      // Only the key is lowered, so the comparison relies on kValueName being in lower case.
      if (Lower(it.key()) != pathName) continue;
      const std::optional<std::wstring> path =
          DevicePathAsRead(it.value(), Child(Child(at, field::kProperties), it.key()));
      if (path) {
        // Both parts come from the same stored path, and both stay empty when the property is
        // missing or is no string.
        deviceId = Narrow(devicepath::DeviceIdOf(std::wstring_view(*path)));
        endpointName = Narrow(devicepath::EndpointNameOf(std::wstring_view(*path)));
      }
    }
    const Json& connector = machinefile::ObjectMember(endpoint, field::kConnector, at);
    // An endpoint without a device id or a connector target adds nothing to the adapters, yet its
    // APO values are still read below.
    if (const Json* to = machinefile::Member(connector, field::kTo); to != nullptr && !deviceId.empty()) {
      const std::string toAt = Child(Child(at, field::kConnector), field::kTo);
      for (const std::string& adapter : ReachedAdapters(Text(Object(*to, toAt), field::kAdapter, toAt, ""), joined)) {
        std::vector<std::string>& ids = deviceIds[adapter];
        // Endpoints may share a device id; it is listed once for an adapter, at the place where it
        // first came up.
        if (std::find(ids.begin(), ids.end(), deviceId) == ids.end()) ids.push_back(deviceId);
      }
    }
    ReadApoValues(endpoint, at, friendly, deviceId, endpointName, machine);
  }
  return deviceIds;
}

RecordedFirmwareModule ReadFirmwareModule(const Json& pin, const std::string& pat, const Json& entry,
                                          const std::string& mat) {
  // The pin number comes from the pin object, the rest from the module entry. The caller fills in
  // the adapter and the device ids, which are not known here.
  RecordedFirmwareModule module;
  module.pin = static_cast<std::uint32_t>(Number(pin, field::kPin, pat, 0, 0xFFFFFFFFu));
  module.typeCode = static_cast<std::uint32_t>(Number(entry, field::kType, mat, 0, 0xFFFFFFFFu));
  const Json* guid = machinefile::Member(entry, field::kGuid);
  // Lowered because CatalogueIndex keeps its GUIDs in lower case and looks them up as given.
  module.guid = guid == nullptr ? "{00000000-0000-0000-0000-000000000000}"
                                : Lower(machinefile::ReadGuidText(*guid, Child(mat, field::kGuid)));
  module.enabled = static_cast<unsigned>(Number(entry, field::kEnabled, mat, field::kDefaultEnabled, 255));
  const Json& parameters = machinefile::ObjectMember(entry, field::kParameters, mat);
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    const std::string at = Child(Child(mat, field::kParameters), it.key());
    const std::uint32_t id = machinefile::ReadParameterId(it.key(), at);
    // The id is written back from the number, so its text is plain decimal whatever the spelling
    // of the key.
    module.parameters.emplace_back(std::to_string(id), machinefile::ReadHex(it.value(), at));
  }
  return module;
}

RecordedMachine ReadRecords(const Json& document) {
  Object(document, "");
  RecordedMachine machine;
  const Json& adapters = machinefile::ArrayMember(document, field::kAdapters, "");
  AdapterLinks joined;
  const std::vector<std::string> names = ReadAdapterNames(adapters, joined);
  // `joined` must be complete by now, because an endpoint may reach an adapter through links that
  // any adapter in the file declares.
  const auto deviceIds = ReadEndpoints(machinefile::ArrayMember(document, field::kEndpoints, ""), joined, machine);
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    const std::string at = Child(Child("", field::kAdapters), a);
    // adapters[a] needs no check of its own here: ReadAdapterNames has already put each one
    // through Object.
    const Json& pins = machinefile::ArrayMember(adapters[a], field::kPpPins, at);
    for (std::size_t p = 0; p < pins.size(); ++p) {
      const std::string pat = Child(Child(at, field::kPpPins), p);
      const Json& pin = Object(pins[p], pat);
      const Json& modules = machinefile::ArrayMember(pin, field::kModules, pat);
      for (std::size_t m = 0; m < modules.size(); ++m) {
        const std::string mat = Child(Child(pat, field::kModules), m);
        RecordedFirmwareModule module = ReadFirmwareModule(pin, pat, Object(modules[m], mat), mat);
        module.adapter = names[a];
        const auto ids = deviceIds.find(module.adapter);
        // A module of an adapter that no endpoint leads to keeps an empty list; it is still
        // recorded, but MatchingRecords finds no entry for it.
        if (ids != deviceIds.end()) module.deviceIds = ids->second;
        machine.firmware.push_back(std::move(module));
      }
    }
  }
  return machine;
}

}  // namespace

namespace {

// A problem of the file as the tool says it: the file, where, and what.
UsageError Refusal(const machinefile::Problem& problem, const std::string& fileName) {
  // The position of the document's root is empty text, shown as "/" so that the message still has
  // a place: machine file 'a.json', /: and then the problem.
  return UsageError("machine file " + (fileName == "-" ? std::string("on standard input") : "'" + fileName + "'") +
                    ", " + (problem.position.empty() ? "/" : problem.position) + ": " + problem.text);
}

}  // namespace

Json ReadMachineDocument(const std::string& text, const std::string& fileName) {
  try {
    return machinefile::ParseDocument(text);
  } catch (const machinefile::Problem& problem) {
    throw Refusal(problem, fileName);
  }
}

RecordedMachine ReadRecordedMachine(const Json& document, const std::string& fileName) {
  try {
    return ReadRecords(document);
  } catch (const machinefile::Problem& problem) {
    throw Refusal(problem, fileName);
  }
}

// A code other than these three has no catalogue type, and a module that carries one matches no
// entry.
std::optional<int> CatalogueTypeOf(std::uint32_t typeCode) {
  switch (typeCode) {
    case 0:
      return KORVANE_TYPE_SFX;
    case 1:
      return KORVANE_TYPE_MFX;
    case 2:
      return KORVANE_TYPE_EFX;
    default:
      return std::nullopt;
  }
}

CatalogueIndex::CatalogueIndex(const std::vector<CatalogueEntry>& entries) : entries_(entries) {
  // Positions are added in catalogue order, so entries that share a GUID come back in that order.
  for (std::size_t i = 0; i < entries.size(); ++i) byGuid_[Lower(entries[i].moduleGuid)].push_back(i);
}

const std::vector<std::size_t>& CatalogueIndex::WithGuid(const std::string& guid) const {
  // A static empty list, so that the reference returned for an unknown GUID outlives the call.
  // `guid` has to be in lower case already, since it is not lowered here.
  static const std::vector<std::size_t> kNone;
  const auto it = byGuid_.find(guid);
  return it == byGuid_.end() ? kNone : it->second;
}

// The result holds positions in the catalogue, not entries, and may have none or several. An entry
// must agree on GUID, location, pin and type, and its device id must be one of those that lead to
// the module's adapter.
std::vector<std::size_t> MatchingRecords(const RecordedFirmwareModule& module, const CatalogueIndex& catalogue) {
  std::vector<std::size_t> found;
  const std::optional<int> type = CatalogueTypeOf(module.typeCode);
  if (!type) return found;
  for (const std::size_t i : catalogue.WithGuid(module.guid)) {
    const CatalogueEntry& entry = catalogue.entries()[i];
    if (entry.location == KORVANE_LOCATION_FW && entry.propertyPinId == module.pin && entry.type == *type &&
        std::find(module.deviceIds.begin(), module.deviceIds.end(), entry.deviceId) != module.deviceIds.end()) {
      found.push_back(i);
    }
  }
  return found;
}

// The device id and the endpoint name together tell the endpoint. The property id is not compared,
// so the values of one module on an endpoint find the same entries; IsStatusValue tells the status
// value from the others.
std::vector<std::size_t> MatchingRecords(const RecordedApoValue& value, const CatalogueIndex& catalogue) {
  std::vector<std::size_t> found;
  for (const std::size_t i : catalogue.WithGuid(value.moduleGuid)) {
    const CatalogueEntry& entry = catalogue.entries()[i];
    if (entry.location == KORVANE_LOCATION_APO && entry.deviceId == value.deviceId &&
        entry.endpointName == value.endpointName) {
      found.push_back(i);
    }
  }
  return found;
}

std::optional<std::uint32_t> StatusPropertyId(int catalogueType) {
  // The property id of each slot, by catalogue type: LFX 1, SFX 5, MFX 6, EFX 7.
  static constexpr std::uint32_t kSlotIds[] = {1, 5, 6, 7};
  // The type is the position in the array: 2 gives 6, while -1 and 4 give nothing. The bound has
  // to change along with the array's length.
  if (catalogueType < 0 || catalogueType >= 4) return std::nullopt;
  return kSlotIds[catalogueType];
}

bool IsStatusValue(const RecordedApoValue& value, const CatalogueEntry& entry) {
  // The entry's GUID keeps the catalogue's spelling, hence the comparison without case. A type
  // without a slot gives an empty optional, which equals no property id. The endpoint is not
  // compared, so a caller has to pair the value with an entry of its own endpoint, such as
  // MatchingRecords finds.
  return entry.location == KORVANE_LOCATION_APO && EqualIgnoringCase(entry.moduleGuid, value.moduleGuid) &&
         StatusPropertyId(entry.type) == value.propertyId;
}

}  // namespace korvanectl
