/*
 * Turns a machine-file document into a RecordedMachine, the firmware modules on adapter pins and
 * the APO values in endpoint FX properties, and finds the catalogue records that stand for them.
 * ReadRecordedMachine makes three passes: adapter connections, then endpoints, then pins, because
 * a firmware module takes its device ids from the endpoints that reach its adapter. Reader checks
 * the kind of the fields it reads and throws UsageError with the field's JSON pointer.
 * MatchingRecords and IsStatusValue then compare the results with the catalogue, with GUIDs in
 * lower case on both sides.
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

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

// Reads the fields restore and the graph need, naming the file and the
// position of one that is not of its kind. Fields read elsewhere are left to
// their readers: a snapshot carries more than is read here.
class Reader {
 public:
  explicit Reader(std::string fileName) : fileName_(std::move(fileName)) {}

  // Does not return, which lets the callers use a value right after its check. An empty pointer
  // means the document itself and is shown as /.
  [[noreturn]] void Refuse(const std::string& pointer, const std::string& problem) const {
    throw UsageError("machine file " + (fileName_ == "-" ? std::string("on standard input") : "'" + fileName_ + "'") +
                     ", " + (pointer.empty() ? "/" : pointer) + ": " + problem);
  }

  // The member `name` of an object, or nothing when it is absent.
  const Json* Find(const Json& object, const char* name) const {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  const Json& Array(const Json& value, const std::string& pointer) const {
    if (!value.is_array()) Refuse(pointer, "must be a list");
    return value;
  }
  const Json& Object(const Json& value, const std::string& pointer) const {
    if (!value.is_object()) Refuse(pointer, "must be an object");
    return value;
  }
  // An optional list or object member: empty when absent.
  const Json& ArrayMember(const Json& object, const char* name, const std::string& pointer) const {
    // Static, because the caller receives a reference that must outlive this call.
    static const Json none = Json::array();
    const Json* member = Find(object, name);
    return member == nullptr ? none : Array(*member, pointer + "/" + name);
  }
  const Json& ObjectMember(const Json& object, const char* name, const std::string& pointer) const {
    static const Json none = Json::object();
    const Json* member = Find(object, name);
    return member == nullptr ? none : Object(*member, pointer + "/" + name);
  }
  // Absence gives the fallback, but a member that is present with another kind, null included, is
  // refused.
  std::string Text(const Json& object, const char* name, const std::string& pointer,
                   const std::string& fallback) const {
    const Json* member = Find(object, name);
    if (member == nullptr) return fallback;
    if (!member->is_string()) Refuse(pointer + "/" + name, "must be text");
    return member->get<std::string>();
  }
  std::uint64_t Number(const Json& object, const char* name, const std::string& pointer, std::uint64_t fallback,
                       std::uint64_t most) const {
    const Json* member = Find(object, name);
    if (member == nullptr) return fallback;
    // A negative or fractional number is not stored as unsigned and is refused along with the
    // too-large ones: for a limit of 255, 255 passes while 256, -1 and 1.0 do not.
    if (!member->is_number_unsigned() || member->get<std::uint64_t>() > most) {
      Refuse(pointer + "/" + name, "must be a whole number from 0 to " + std::to_string(most));
    }
    return member->get<std::uint64_t>();
  }
  Block Hex(const Json& value, const std::string& pointer) const {
    std::string problem;
    if (!value.is_string()) Refuse(pointer, "must be hex text");
    const std::optional<Block> bytes = ParseHex(value.get<std::string>(), problem);
    if (!bytes) Refuse(pointer, problem);
    return *bytes;
  }

 private:
  std::string fileName_;
};

// A member name as a step of a JSON pointer: ~ and / escaped.
std::string Token(const std::string& name) {
  // Without this a name holding a slash would read as two steps: a/b~c becomes a~1b~0c.
  std::string out;
  for (const char c : name) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether text at `at` is a braced GUID, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
bool IsGuidAt(const std::string& text, std::size_t at) {
  // The length test comes first, so the fixed offsets below stay inside the text. The braces sit
  // at 0 and 37 and the dashes at 9, 14, 19 and 24, which leaves groups of 8, 4, 4, 4 and 12
  // digits.
  if (at + 38 > text.size() || text[at] != '{' || text[at + 37] != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[at + i] != '-' : !IsHexDigit(text[at + i])) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Every GUID a text names.
void CollectGuids(const std::string& text, std::set<std::string>& guids) {
  // Tries each offset, so a GUID is found amid any other text, and several in one string are
  // collected. The set drops repeats, and lower case makes them comparable with what PropertyKey
  // returns.
  for (std::size_t at = 0; at + 38 <= text.size(); ++at) {
    if (IsGuidAt(text, at)) guids.insert(Lower(text.substr(at, 38)));
  }
}

// "{guid},n": the GUID (lower case) and n; nothing for another name.
std::optional<std::pair<std::string, std::uint32_t>> PropertyKey(const std::string& name) {
  // The shortest key has 40 characters: 38 of GUID, a comma at index 38 and one digit. A number
  // above 32 bits makes the name no key, rather than being cut down.
  if (name.size() < 40 || !IsGuidAt(name, 0) || name[38] != ',') return std::nullopt;
  const std::optional<std::uint64_t> id = ParseCount(name.substr(39));
  if (!id || *id > 0xFFFFFFFFu) return std::nullopt;
  return std::make_pair(Lower(name.substr(0, 38)), static_cast<std::uint32_t>(*id));
}

// UTF-16LE bytes up to the first zero unit, as UTF-8.
std::string StringOf(const Block& data) {
  std::wstring units;
  // Takes two bytes at a time, low byte first, and ignores an odd last byte: 41 00 42 00 00 00 43
  // 00 gives AB.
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
  // The functions that fill an Answer set exactly one of the four members.
  std::optional<Block> block;
  std::optional<std::uint32_t> number;
  std::optional<std::string> text;
  std::string other;  // what it is when none of the three
};

// The forms are tried in a fixed order and the first one present decides, so an object holding
// both sz and dword is read as text.
Answer FromRegistryValue(const Reader& reader, const Json& value, const std::string& pointer) {
  reader.Object(value, pointer);
  Answer answer;
  if (const Json* sz = reader.Find(value, "sz")) {
    if (!sz->is_string()) reader.Refuse(pointer + "/sz", "must be text");
    answer.text = sz->get<std::string>();
  } else if (reader.Find(value, "dword") != nullptr) {
    answer.number = static_cast<std::uint32_t>(reader.Number(value, "dword", pointer, 0, 0xFFFFFFFFu));
  } else if (const Json* binary = reader.Find(value, "binary")) {
    answer.block = reader.Hex(*binary, pointer + "/binary");
  } else if (reader.Find(value, "type") != nullptr) {
    const std::uint64_t type = reader.Number(value, "type", pointer, 0, 0xFFFFFFFFu);
    const Json* hex = reader.Find(value, "hex");
    const Block data = hex == nullptr ? Block() : reader.Hex(*hex, pointer + "/hex");
    if (type == 3) {
      answer.block = data;
    } else if (type == 4 && data.size() == 4) {
      // The bytes are little-endian: 78 56 34 12 gives 0x12345678. The last byte is made unsigned
      // before the shift, since as an int it could reach the sign bit. A type 4 value of another
      // length is described in other instead.
      answer.number = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    } else if (type == 1) {
      answer.text = StringOf(data);
    } else {
      answer.other = "a registry value of type " + std::to_string(type) + " (" + std::to_string(data.size()) +
                     " bytes), which the policy-configuration object does not answer";
    }
  } else if (reader.Find(value, "qword") != nullptr) {
    answer.other = "a REG_QWORD value, which the policy-configuration object does not answer";
  } else if (reader.Find(value, "multi_sz") != nullptr) {
    answer.other = "a REG_MULTI_SZ value, which the policy-configuration object does not answer";
  } else {
    reader.Refuse(pointer, "is no registry value form (sz, dword, qword, binary, multi_sz, or type and hex)");
  }
  return answer;
}

Answer FromRecordedAnswer(const Reader& reader, const Json& value, const std::string& pointer) {
  reader.Object(value, pointer);
  Answer answer;
  if (const Json* blob = reader.Find(value, "blob")) {
    answer.block = reader.Hex(*blob, pointer + "/blob");
  } else if (reader.Find(value, "ui4") != nullptr) {
    answer.number = static_cast<std::uint32_t>(reader.Number(value, "ui4", pointer, 0, 0xFFFFFFFFu));
  } else if (const Json* text = reader.Find(value, "lpwstr")) {
    if (!text->is_string()) reader.Refuse(pointer + "/lpwstr", "must be text");
    answer.text = text->get<std::string>();
  } else if (reader.Find(value, "empty") != nullptr) {
    answer.other = "a value the policy-configuration object did not have (VT_EMPTY)";
  } else if (const Json* failed = reader.Find(value, "failed")) {
    answer.other = "a value the policy-configuration object failed to read (" +
                   (failed->is_string() ? failed->get<std::string>() : std::string("?")) + ")";
  } else {
    reader.Refuse(pointer, "is no recorded answer form (empty, ui4, blob, lpwstr or failed)");
  }
  return answer;
}

// The device path as discovery reads it: the code units of the stored string
// data, its terminator included, and one zero more, which the endpoint name
// rule cuts off. Nothing for a value that is no string.
std::optional<std::wstring> DevicePathAsRead(const Reader& reader, const Json& value, const std::string& pointer) {
  reader.Object(value, pointer);
  std::wstring units;
  if (const Json* sz = reader.Find(value, "sz")) {
    if (!sz->is_string()) reader.Refuse(pointer + "/sz", "must be text");
    units = Widen(sz->get<std::string>());
    // The sz form has no terminator of its own, so it ends with two zeros: this one and the one
    // added below. Hex data brings whatever terminator was stored and gets just the last.
    units.push_back(L'\0');
  } else if (reader.Find(value, "type") != nullptr && reader.Number(value, "type", pointer, 0, 0xFFFFFFFFu) == 1) {
    const Json* hex = reader.Find(value, "hex");
    const Block data = hex == nullptr ? Block() : reader.Hex(*hex, pointer + "/hex");
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
      units.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  } else {
    return std::nullopt;
  }
  units.push_back(L'\0');
  return units;
}

// The names of the adapters an endpoint's connector leads to: the one it is
// connected to, and every adapter connected to those.
std::set<std::string> ReachedAdapters(const std::string& first,
                                      const std::map<std::string, std::set<std::string>>& joined) {
  // A breadth-first walk in which reached also marks what was queued, so rings of connections end.
  // With A joined to B and B to C, starting at A gives A, B and C; an adapter with no connections
  // gives itself alone.
  std::set<std::string> reached{first};
  std::deque<std::string> next{first};
  while (!next.empty()) {
    const auto it = joined.find(next.front());
    next.pop_front();
    if (it == joined.end()) continue;
    for (const std::string& other : it->second) {
      if (reached.insert(other).second) next.push_back(other);
    }
  }
  return reached;
}

}  // namespace

RecordedMachine ReadRecordedMachine(const Json& document, const std::string& fileName) {
  const Reader reader(fileName);
  reader.Object(document, "");
  RecordedMachine machine;

  // Adapters joined by connections, both ways: data may flow either.
  const Json& adapters = reader.ArrayMember(document, "adapters", "");
  std::map<std::string, std::set<std::string>> joined;
  std::vector<std::string> names;
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    const std::string at = "/adapters/" + std::to_string(a);
    const Json& adapter = reader.Object(adapters[a], at);
    // names keeps the document's order, unnamed adapters included, because the last pass looks up
    // names[a] by the same index.
    names.push_back(reader.Text(adapter, "name", at, ""));
    const Json& connections = reader.ArrayMember(adapter, "connections", at);
    for (std::size_t c = 0; c < connections.size(); ++c) {
      const std::string cat = at + "/connections/" + std::to_string(c);
      const Json& to = reader.ObjectMember(reader.Object(connections[c], cat), "to", cat);
      const std::string other = reader.Text(to, "adapter", cat + "/to", "");
      joined[names.back()].insert(other);
      joined[other].insert(names.back());
    }
  }

  // The device ids by which the catalogue names each adapter's modules: those
  // of the endpoints that lead to it.
  std::map<std::string, std::vector<std::string>> deviceIds;
  const Json& endpoints = reader.ArrayMember(document, "endpoints", "");
  for (std::size_t e = 0; e < endpoints.size(); ++e) {
    const std::string at = "/endpoints/" + std::to_string(e);
    const Json& endpoint = reader.Object(endpoints[e], at);
    const std::string friendly = reader.Text(endpoint, "name", at, "");
    std::string deviceId;
    std::string endpointName;
    const Json& properties = reader.ObjectMember(endpoint, "properties", at);
    const std::string pathName = Narrow(devicepath::kValueName);
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      // The key is lowered but the constant is not, so devicepath::kValueName has to be lower case
      // for anything to match. If several spellings occur, the last one holding a string wins.
      if (Lower(it.key()) != pathName) continue;
      const std::optional<std::wstring> path =
          DevicePathAsRead(reader, it.value(), at + "/properties/" + Token(it.key()));
      if (path) {
        deviceId = Narrow(devicepath::DeviceIdOf(std::wstring_view(*path)));
        endpointName = Narrow(devicepath::EndpointNameOf(std::wstring_view(*path)));
      }
    }
    const Json& connector = reader.ObjectMember(endpoint, "connector", at);
    // An endpoint with no connection or no readable device path adds no device id to any adapter;
    // its FX properties are still read below.
    if (const Json* to = reader.Find(connector, "to"); to != nullptr && !deviceId.empty()) {
      const std::string first =
          reader.Text(reader.Object(*to, at + "/connector/to"), "adapter", at + "/connector/to", "");
      for (const std::string& adapter : ReachedAdapters(first, joined)) {
        std::vector<std::string>& ids = deviceIds[adapter];
        if (std::find(ids.begin(), ids.end(), deviceId) == ids.end()) ids.push_back(deviceId);
      }
    }

    // The APOs the endpoint names anywhere in its FX properties (slots, the
    // wrapped-module list), and the values named by their GUIDs.
    const Json& fx = reader.ObjectMember(endpoint, "fxProperties", at);
    const Json& answers = reader.ObjectMember(endpoint, "fxAnswers", at);
    // Values are held until the loop ends, because a property may come before the one whose text
    // names its GUID.
    std::vector<std::pair<std::string, Answer>> values;
    std::set<std::string> named;
    for (auto it = fx.begin(); it != fx.end(); ++it) {
      // The registry value is parsed even when a recorded answer replaces it, so a malformed one
      // is refused either way.
      Answer answer = FromRegistryValue(reader, it.value(), at + "/fxProperties/" + Token(it.key()));
      for (auto recorded = answers.begin(); recorded != answers.end(); ++recorded) {
        if (Lower(recorded.key()) == Lower(it.key())) {
          answer = FromRecordedAnswer(reader, recorded.value(), at + "/fxAnswers/" + Token(recorded.key()));
        }
      }
      if (answer.text) CollectGuids(*answer.text, named);
      values.emplace_back(it.key(), std::move(answer));
    }
    for (auto& [name, answer] : values) {
      const auto key = PropertyKey(name);
      // A value is kept when its name is a property key whose GUID some text of this endpoint
      // named: {g},5 is dropped if no text holds {g}.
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
      // Stays empty for a block or a number. A text answer has served to find GUIDs, but as a
      // value it is marked unusable.
      value.unusable = answer.text ? "a text value (VT_LPWSTR)" : answer.other;
      machine.apoValues.push_back(std::move(value));
    }
  }

  for (std::size_t a = 0; a < adapters.size(); ++a) {
    const std::string at = "/adapters/" + std::to_string(a);
    const Json& pins = reader.ArrayMember(adapters[a], "ppPins", at);
    for (std::size_t p = 0; p < pins.size(); ++p) {
      const std::string pat = at + "/ppPins/" + std::to_string(p);
      const Json& pin = reader.Object(pins[p], pat);
      const Json& modules = reader.ArrayMember(pin, "modules", pat);
      for (std::size_t m = 0; m < modules.size(); ++m) {
        const std::string mat = pat + "/modules/" + std::to_string(m);
        const Json& entry = reader.Object(modules[m], mat);
        RecordedFirmwareModule module;
        module.adapter = names[a];
        module.pin = static_cast<std::uint32_t>(reader.Number(pin, "pin", pat, 0, 0xFFFFFFFFu));
        module.typeCode = static_cast<std::uint32_t>(reader.Number(entry, "type", mat, 0, 0xFFFFFFFFu));
        module.guid = Lower(reader.Text(entry, "guid", mat, "{00000000-0000-0000-0000-000000000000}"));
        // IsGuidAt looks at 38 characters from the start, so the size test is what refuses text
        // after the closing brace.
        if (!IsGuidAt(module.guid, 0) || module.guid.size() != 38)
          reader.Refuse(mat + "/guid", "must be a braced GUID");
        // An absent enabled counts as 1, and values up to 255 are kept as they are, not reduced to
        // on and off.
        module.enabled = static_cast<unsigned>(reader.Number(entry, "enabled", mat, 1, 255));
        const Json& parameters = reader.ObjectMember(entry, "parameters", mat);
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
          const std::optional<std::uint64_t> id = ParseCount(it.key());
          if (!id || *id > 0xFFFFFFFFu) {
            reader.Refuse(mat + "/parameters/" + Token(it.key()),
                          "a parameter id is a decimal number from 0 to 4294967295");
          }
          module.parameters.emplace_back(std::to_string(*id),
                                         reader.Hex(it.value(), mat + "/parameters/" + Token(it.key())));
        }
        const auto ids = deviceIds.find(module.adapter);
        // An adapter that no endpoint reaches leaves deviceIds empty, and MatchingRecords then
        // finds nothing for its modules.
        if (ids != deviceIds.end()) module.deviceIds = ids->second;
        machine.firmware.push_back(std::move(module));
      }
    }
  }
  return machine;
}

// Firmware codes run one below the catalogue's numbers: 0 is SFX, which the catalogue numbers 1.
// No code leads to LFX, and any code above 2 gives nothing.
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

// Returns indexes into entries, in rising order, so they hold as long as that list is unchanged.
// Pin, type, GUID and device must agree; a module reached from two devices can match a record for
// each. An unknown type code matches nothing.
std::vector<std::size_t> MatchingRecords(const RecordedFirmwareModule& module,
                                         const std::vector<CatalogueEntry>& entries) {
  std::vector<std::size_t> found;
  const std::optional<int> type = CatalogueTypeOf(module.typeCode);
  if (!type) return found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& entry = entries[i];
    if (entry.location == KORVANE_LOCATION_FW && entry.propertyPinId == module.pin && entry.type == *type &&
        Lower(entry.moduleGuid) == module.guid &&
        std::find(module.deviceIds.begin(), module.deviceIds.end(), entry.deviceId) != module.deviceIds.end()) {
      found.push_back(i);
    }
  }
  return found;
}

// The endpoint name is compared as well as the device id, so endpoints that share a device stay
// apart. The property id is not, so several values of one module can match the same record;
// IsStatusValue singles out the one for its slot.
std::vector<std::size_t> MatchingRecords(const RecordedApoValue& value, const std::vector<CatalogueEntry>& entries) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CatalogueEntry& entry = entries[i];
    if (entry.location == KORVANE_LOCATION_APO && Lower(entry.moduleGuid) == value.moduleGuid &&
        entry.deviceId == value.deviceId && entry.endpointName == value.endpointName) {
      found.push_back(i);
    }
  }
  return found;
}

// Does not compare device or endpoint, so the entry should be one that MatchingRecords found for
// this value. An SFX record (type 1) takes property id 5; the same GUID with id 6 is false here
// and true for an MFX record.
bool IsStatusValue(const RecordedApoValue& value, const CatalogueEntry& entry) {
  // The property id of each slot, by catalogue type: LFX 1, SFX 5, MFX 6, EFX 7.
  static constexpr std::uint32_t kSlotIds[] = {1, 5, 6, 7};
  // The range test has to precede the table lookup, since type is a plain int.
  return entry.location == KORVANE_LOCATION_APO && entry.type >= 0 && entry.type < 4 &&
         Lower(entry.moduleGuid) == value.moduleGuid && value.propertyId == kSlotIds[entry.type];
}

}  // namespace korvanectl
