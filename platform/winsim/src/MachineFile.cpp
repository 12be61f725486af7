// Machine files: JSON read into the machine builders, and the same document
// written back, whole, whenever a program changes what the machine keeps
// (the lock and the write-back itself are in MachineFileStore).
#include "winsim/MachineFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Internal.h"
#include "MachineFileStore.h"
#include "unicode/Unicode.h"
#include "winsim/Devices.h"

namespace winsim {

namespace {

// Ordered, so that a file written back keeps the order its author chose.
using Json = nlohmann::ordered_json;

const wchar_t kAudioKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

// ---- Problems ------------------------------------------------------------

// What is wrong and where (a JSON pointer, or a line and column); the loader
// adds the file name when it turns this into a MachineFileError.
struct Problem {
  // Either a JSON pointer, for a problem in what the document says, or "line L, column C", for
  // text that is not JSON or nests too deep. Empty stands for the whole document; Load shows that
  // as "top level".
  std::string position;
  std::string text;
};

// Throws a plain Problem, which is not a std::exception, so the handlers for std::invalid_argument
// and std::exception in BuildMachine do not take it; Load does, and KeepOrWrite does for its own
// trial read. Because the function never returns, callers may use an optional or an iterator right
// after the check that calls it.
[[noreturn]] void Fail(const std::string& pointer, std::string text) { throw Problem{pointer, std::move(text)}; }

// Adds one step to a JSON pointer, escaping the two characters that have a meaning there. Key
// "a/b~c" under "/x" gives "/x/a~1b~0c". The key is walked once, character by character, so the
// "~" that an escape brings in is not escaped again.
std::string Child(const std::string& pointer, const std::string& key) {
  std::string escaped;
  for (const char c : key) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return pointer + "/" + escaped;
}

// An index is digits only, so it needs no escaping.
std::string Child(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

// A text as JSON writes it, quotes included, for messages.
std::string Quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- Text ----------------------------------------------------------------

// UTF-8 (already checked by the JSON parser) to UTF-16 code units, one per
// wchar_t, as the platform keeps text.
std::wstring Units(const std::string& utf8) {
  // NextFromUtf8 moves "at" past what it read; the loop has no other step. A sequence it cannot
  // read becomes the replacement character, so this conversion has no failure for callers to
  // handle.
  std::wstring units;
  for (std::size_t at = 0; at < utf8.size();) {
    unicode::AppendUtf16(units, unicode::NextFromUtf8(utf8, at).value_or(unicode::kReplacement));
  }
  return units;
}

// UTF-16 code units to UTF-8; nothing for text with a lone surrogate, which
// has no UTF-8 form.
std::optional<std::string> Utf8(const std::wstring& units) {
  // A lone surrogate gives up the whole text, not just that unit: a partly converted text would
  // read back as something else. Callers that write the file then use the raw hex form or leave
  // the value name out.
  std::string out;
  for (std::size_t at = 0; at < units.size();) {
    const std::optional<std::uint32_t> point = unicode::NextFromUtf16(units, at);
    if (!point) return std::nullopt;
    unicode::AppendUtf8(out, *point);
  }
  return out;
}

// For messages only, where a text without a UTF-8 form may shrink to "?". What goes into the file
// is converted with Utf8, so that the failure is noticed there.
std::string Narrow(const std::wstring& units) {
  const std::optional<std::string> text = Utf8(units);
  return text ? *text : std::string("?");
}

// High digit first and lower case, so byte 0x4F becomes "4f". ParseHex turns the result back into
// the same bytes.
std::string HexText(const std::vector<BYTE>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const BYTE b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

// Takes both letter cases. The -1 for anything else must be tested before the digit is used in
// arithmetic.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "4F0a" gives the bytes 0x4F and 0x0A. Empty text is valid and gives no bytes, which is different
// from the nullopt for an odd length or a wrong character.
std::optional<std::vector<BYTE>> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    // Both halves are tested before they are combined: a -1 multiplied and cast to BYTE would look
    // like an ordinary byte.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
  }
  return bytes;
}

// The upper 16 bits of a local id tell a pin (1) from a node (2), and the lower 16 hold its
// number: 0x00020003 is node 3. Other upper halves give nothing, and RefreshSelections then leaves
// the file's selection as it is.
std::optional<PartRef> PartFromLocalId(UINT localId) {
  const UINT id = localId & 0xFFFFu;
  if ((localId & 0xFFFF0000u) == 0x00010000u) return Pin(id);
  if ((localId & 0xFFFF0000u) == 0x00020000u) return Node(id);
  return std::nullopt;
}

// "pin:N" or "node:N" with N decimal.
std::optional<PartRef> ParsePartName(const std::string& text) {
  std::string digits;
  PartRef::Kind kind;
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest of the text.
  if (text.rfind("pin:", 0) == 0) {
    kind = PartRef::Kind::Pin;
    digits = text.substr(4);
  } else if (text.rfind("node:", 0) == 0) {
    kind = PartRef::Kind::Node;
    digits = text.substr(5);
  } else {
    return std::nullopt;
  }
  // Ten digits are at most 9999999999, so the sum below cannot overflow 64 bits before the range
  // check. Leading zeros are accepted: "pin:0007" is pin 7, which is why parts are compared as
  // PartRef values and not as text.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFu) return std::nullopt;  // a local id keeps 16 bits of it
  return PartRef{kind, static_cast<UINT>(value)};
}

// ---- Reading values ------------------------------------------------------

std::string Describe(const Json& value) {
  // Objects and arrays are named by kind only, so that a message does not carry a whole section of
  // the file. Plain values are shown as they stand in JSON.
  if (value.is_string()) return "the text " + Quoted(value.get<std::string>());
  if (value.is_structured()) return std::string("an ") + (value.is_object() ? "object" : "array");
  return value.dump();
}

void ExpectObject(const Json& value, const std::string& pointer) {
  if (!value.is_object()) Fail(pointer, "expected an object, found " + Describe(value));
}

void ExpectArray(const Json& value, const std::string& pointer) {
  if (!value.is_array()) Fail(pointer, "expected an array, found " + Describe(value));
}

// Refuses names outside the list, so that a misspelt field is reported and not quietly ignored. It
// does not ask for any field to be present; callers check that themselves. A new field must be
// added to the list of its object or files that use it stop loading.
void CheckFields(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed) {
  for (const auto& member : object.items()) {
    const bool known =
        std::any_of(allowed.begin(), allowed.end(), [&](const char* name) { return member.key() == name; });
    if (known) continue;
    std::string list;
    for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
    Fail(Child(pointer, member.key()), "unknown field " + Quoted(member.key()) + " (known here: " + list + ")");
  }
}

// Null means that the field is absent. A field given as JSON null is present, so its pointer is
// not null, and the Read functions then refuse the value as the wrong kind.
const Json* Member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::uint64_t ReadNumber(const Json& value, const std::string& pointer, std::uint64_t max) {
  // The kind is tested first, since reading a number out of a text would throw the library's own
  // exception instead of a Problem. Only numbers without sign, fraction or exponent are stored as
  // unsigned, so -1, 1.0 and 1e3 are refused, as is a number beyond 64 bits, which the parser
  // keeps as a float.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    Fail(pointer, "expected a whole number from 0 to " + std::to_string(max) + ", found " + Describe(value));
  }
  return value.get<std::uint64_t>();
}

std::string ReadString(const Json& value, const std::string& pointer) {
  if (!value.is_string()) Fail(pointer, "expected a text, found " + Describe(value));
  return value.get<std::string>();
}

bool ReadBool(const Json& value, const std::string& pointer) {
  if (!value.is_boolean()) Fail(pointer, "expected true or false, found " + Describe(value));
  return value.get<bool>();
}

// Goes through Units because ParseGuid works on wide text, the form in which the platform keeps
// GUIDs too.
GUID ReadGuid(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  GUID guid{};
  const std::wstring units = Units(text);
  if (!detail::ParseGuid(units.c_str(), guid)) {
    Fail(pointer, Quoted(text) + " is not a GUID (expected the braced form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx})");
  }
  return guid;
}

std::vector<BYTE> ReadHex(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  // ParseHex would refuse an odd length as well, but testing it here gives that case its own
  // message. After this check an empty result can only mean a wrong character.
  if (text.size() % 2 != 0) {
    Fail(pointer, "hex text " + Quoted(text) + " has an odd number of digits (two digits a byte)");
  }
  const std::optional<std::vector<BYTE>> bytes = ParseHex(text);
  if (!bytes) Fail(pointer, "hex text " + Quoted(text) + " holds a character that is not a hex digit");
  return *bytes;
}

// Matches exactly, letter case included, and returns at the first hit. The names passed over are
// collected on the way, so when the loop runs out the list holds the full set for the message.
template <class Enum>
Enum ReadName(const Json& value, const std::string& pointer, const std::vector<std::pair<const char*, Enum>>& names) {
  const std::string text = ReadString(value, pointer);
  std::string list;
  for (const auto& [name, item] : names) {
    if (text == name) return item;
    list += std::string(list.empty() ? "" : ", ") + name;
  }
  Fail(pointer, Quoted(text) + " is not one of " + list);
}

// One table for both users, the pins of adapters and the connectors of endpoints, so that they
// accept the same names. It is built on first use and then shared.
const std::vector<std::pair<const char*, ConnectorType>>& ConnectorTypeNames() {
  static const std::vector<std::pair<const char*, ConnectorType>> names = {
      {"Unknown_Connector", Unknown_Connector}, {"Physical_Internal", Physical_Internal},
      {"Physical_External", Physical_External}, {"Software_IO", Software_IO},
      {"Software_Fixed", Software_Fixed},       {"Network", Network},
  };
  return names;
}

// ---- Registry values -----------------------------------------------------

std::vector<BYTE> LittleEndian(std::uint64_t value, std::size_t size) {
  // Lowest byte first: 0x01020304 in four bytes is 04 03 02 01. The size must not go past 8, as
  // shifting a 64-bit value by 64 or more is undefined.
  std::vector<BYTE> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// Texts one after another, with their terminators, then one more zero unit. {"ab", "c"} is stored
// as the units a, b, 0, c, 0, 0. An empty list is just the two bytes of the final zero unit.
std::vector<BYTE> MultiStringData(const std::vector<std::wstring>& texts) {
  std::vector<BYTE> data;
  for (const std::wstring& text : texts) {
    const std::vector<BYTE> one = StringData(text);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);  // the list ends with an empty text
  data.push_back(0);
  return data;
}

// Turns one of the six file forms into a type and its bytes. RegistryValueJson is the way back, so
// a form added to one needs its counterpart in the other.
RegistryValue ReadRegistryValue(const Json& value, const std::string& pointer) {
  ExpectObject(value, pointer);
  CheckFields(value, pointer, {"sz", "dword", "qword", "binary", "multi_sz", "type", "hex"});
  // Either of the two names marks the raw form, so that a half-given one, or one mixed with "sz",
  // gets the message about the raw form and not the general one.
  const bool raw = value.contains("type") || value.contains("hex");
  if (raw) {
    if (!value.contains("type") || !value.contains("hex") || value.size() != 2) {
      Fail(pointer, "a raw registry value has exactly \"type\" and \"hex\"");
    }
    return {static_cast<DWORD>(ReadNumber(value["type"], Child(pointer, "type"), 0xFFFFFFFFu)),
            ReadHex(value["hex"], Child(pointer, "hex"))};
  }
  // Unknown names are already refused, so one member is left to pick the kind. The empty object is
  // turned away here too, which makes the begin() calls below valid.
  if (value.size() != 1) {
    Fail(pointer,
         "a registry value is one of {\"sz\": text}, {\"dword\": n}, {\"qword\": n}, {\"binary\": hex}, "
         "{\"multi_sz\": [texts]} or {\"type\": n, \"hex\": hex}");
  }
  const std::string kind = value.begin().key();
  const Json& data = value.begin().value();
  const std::string at = Child(pointer, kind);
  if (kind == "sz") return {REG_SZ, StringData(Units(ReadString(data, at)))};
  if (kind == "dword") return {REG_DWORD, LittleEndian(ReadNumber(data, at, 0xFFFFFFFFu), 4)};
  if (kind == "qword") {
    return {REG_QWORD, LittleEndian(ReadNumber(data, at, std::numeric_limits<std::uint64_t>::max()), 8)};
  }
  if (kind == "binary") return {REG_BINARY, ReadHex(data, at)};
  // Only "multi_sz" can reach this point: the other names that CheckFields lets through have
  // returned above. A new kind needs its own branch before this line, or its data would be read as
  // a list of texts.
  ExpectArray(data, at);
  std::vector<std::wstring> texts;
  for (std::size_t i = 0; i < data.size(); ++i) texts.push_back(Units(ReadString(data[i], Child(at, i))));
  return {REG_MULTI_SZ, MultiStringData(texts)};
}

// The code units of string data with its one terminator at the end; nothing
// when the bytes are not exactly that.
std::optional<std::wstring> StringUnits(const std::vector<BYTE>& data) {
  // At least one unit is needed, because the terminator itself is part of the data; this also
  // makes back() valid below.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::wstring units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    // The low byte comes first: 41 00 is the unit 0x0041, "A".
    units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  // Only the last zero unit is taken off. In a multi-string the terminator of its last text
  // therefore stays, and RegistryValueJson counts on it when it splits the list.
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  return units;
}

// The shortest file form that stores exactly these bytes.
Json RegistryValueJson(const RegistryValue& value) {
  // The form that can hold any value, since it repeats type and bytes as they are. The branches
  // below fall back to it whenever their shorter form would not give the same bytes when read
  // again.
  const auto rawForm = [&value] { return Json{{"type", value.type}, {"hex", HexText(value.data)}}; };
  switch (value.type) {
    case REG_SZ: {
      const std::optional<std::wstring> units = StringUnits(value.data);
      // A zero unit inside the text also goes to the raw form, so "sz" is written only for text
      // that ends at its single terminator. The data 00 00 is the empty text and is written as
      // "sz".
      if (!units || units->find(L'\0') != std::wstring::npos) return rawForm();
      const std::optional<std::string> text = Utf8(*units);
      if (!text) return rawForm();
      return Json{{"sz", *text}};
    }
    case REG_DWORD:
    case REG_QWORD: {
      const std::size_t size = value.type == REG_DWORD ? 4 : 8;
      // Data of another length, such as a REG_DWORD with two bytes, cannot be told by a number
      // alone, as the number form always reads back as 4 or 8 bytes.
      if (value.data.size() != size) return rawForm();
      std::uint64_t number = 0;
      // Undoes LittleEndian: the bytes 2C 01 00 00 give 0x2C + 0x100 = 300. The cast to 64 bits
      // comes before the shift, which for a REG_QWORD goes up to 56.
      for (std::size_t i = 0; i < size; ++i) number |= static_cast<std::uint64_t>(value.data[i]) << (8 * i);
      return Json{{value.type == REG_DWORD ? "dword" : "qword", number}};
    }
    case REG_BINARY:
      return Json{{"binary", HexText(value.data)}};
    case REG_MULTI_SZ: {
      std::optional<std::wstring> units = StringUnits(value.data);
      if (!units) return rawForm();
      std::vector<std::wstring> texts;
      std::size_t start = 0;
      // Cuts at the zero units. For the stored units a, 0, b, 0, 0 the last zero is already gone,
      // so the cuts give "a" and "b" and start lands exactly on the end. A text without its own
      // terminator means the data is not a proper list.
      while (start < units->size()) {
        const std::size_t end = units->find(L'\0', start);
        if (end == std::wstring::npos) return rawForm();
        texts.push_back(units->substr(start, end - start));
        start = end + 1;
      }
      Json list = Json::array();
      for (const std::wstring& text : texts) {
        const std::optional<std::string> utf8 = Utf8(text);
        if (!utf8) return rawForm();
        list.push_back(*utf8);
      }
      // Builds the bytes again the way ReadRegistryValue would and compares them, so that a list
      // is written only when loading it gives back what the machine holds.
      if (MultiStringData(texts) != value.data) return rawForm();
      return Json{{"multi_sz", list}};
    }
    default:
      return rawForm();
  }
}

// A value's file form: the one the file already had while the machine still
// holds the same bytes, the shortest one otherwise.
Json KeepOrWrite(const Json* original, const RegistryValue& now) {
  // Keeps the author's choice of form. {"type": 4, "hex": "01000000"} stays as it is while the
  // machine holds REG_DWORD 1, although {"dword": 1} is shorter. The comparison is on type and
  // bytes, so a different spelling of the same value does not count as a change.
  if (original != nullptr) {
    try {
      // The pointer is left empty because a Problem from this read is swallowed below and never
      // shown.
      const RegistryValue before = ReadRegistryValue(*original, "");
      if (before.type == now.type && before.data == now.data) return *original;
    } catch (const Problem&) {
      // Not a valid form any more: write the machine's.
    }
  }
  return RegistryValueJson(now);
}

RegistryValues ReadRegistryValues(const Json& values, const std::string& pointer) {
  ExpectObject(values, pointer);
  RegistryValues read;
  for (const auto& member : values.items()) {
    const std::wstring name = Units(member.key());
    // The parser refuses a name given twice only when the spelling is identical, so "Name" and
    // "NAME" get past it and must be caught here. The values stay in a list, in the order of the
    // file.
    for (const auto& [earlier, value] : read) {
      if (detail::EqualNoCase(earlier, name)) {
        Fail(Child(pointer, member.key()), "value " + Quoted(member.key()) + " is already given as " +
                                               Quoted(Narrow(earlier)) + " (registry names ignore letter case)");
      }
    }
    read.emplace_back(name, ReadRegistryValue(member.value(), Child(pointer, member.key())));
  }
  return read;
}

// ---- The machine a file describes ----------------------------------------

struct SelectionPlan {
  std::string pointer;
  std::wstring adapter;
  UINT node = 0;
  PartRef selected;
};

// One entry of "registry", applied after the endpoints.
struct RegistryPlan {
  std::wstring key;
  RegistryValues values;
  // Unset when the file does not say; BuildMachine then does not touch the key's setting, which is
  // different from setting it to false.
  std::optional<bool> denyRead;
};

// What ReadPlan has read and checked, before a Machine exists. An unset optional means that the
// file is silent and the machine keeps its own default.
struct MachinePlan {
  std::optional<WindowsVersion> version;
  std::optional<bool> policyConfig;
  std::optional<bool> hostManifest;
  bool allowCycles = false;
  std::vector<AdapterDesc> adapters;
  std::vector<SelectionPlan> selections;
  std::vector<EndpointDesc> endpoints;
  std::vector<RegistryPlan> registry;
};

std::string AdapterPointer(std::size_t index) { return Child("/adapters", index); }

// The connectors and subunits of each adapter, by name, for the checks that
// cross from one adapter or endpoint to another.
using PartIndex = std::map<std::wstring, std::set<PartRef>>;

// Checks a reference to another adapter against the index that ReadPlan fills before it reads any
// adapter in full, so the one named may stand later in the file. The lookup is for Pin(pin), so a
// subunit with the same number does not satisfy it.
void RequireConnector(const PartIndex& parts, const std::wstring& adapter, UINT pin, const std::string& pointer,
                      const std::string& role) {
  const auto it = parts.find(adapter);
  if (it == parts.end()) Fail(pointer, role + " adapter " + Quoted(Narrow(adapter)) + ", which the file does not have");
  if (it->second.count(Pin(pin)) == 0) {
    Fail(pointer, role + " pin " + std::to_string(pin) + " of adapter " + Quoted(Narrow(adapter)) +
                      ", which is not one of its connectors");
  }
}

// Fills three things: the adapter's parts in file order, the set of known parts that links and
// connections are checked against, and the selections. A selection stays as text here because it
// may name a part listed further down, and must be a linked one, while links are read only later.
void ReadParts(const Json& parts, const std::string& pointer, AdapterDesc& adapter, std::set<PartRef>& known,
               std::map<UINT, std::pair<std::string, std::string>>& selections) {
  ExpectArray(parts, pointer);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Json& part = parts[i];
    const std::string at = Child(pointer, i);
    ExpectObject(part, at);
    const bool isPin = part.contains("pin");
    const bool isNode = part.contains("node");
    // Equal flags mean that both names are given or neither is.
    if (isPin == isNode) Fail(at, "a part is either a connector (\"pin\") or a subunit (\"node\")");
    PartDesc desc;
    if (isPin) {
      CheckFields(part, at, {"pin", "type", "name"});
      // The number has to fit the lower 16 bits of a local id, as for nodes below.
      desc.ref = Pin(static_cast<UINT>(ReadNumber(part["pin"], Child(at, "pin"), 0xFFFF)));
      if (const Json* type = Member(part, "type")) desc.type = ReadName(*type, Child(at, "type"), ConnectorTypeNames());
      if (const Json* name = Member(part, "name")) desc.name = Units(ReadString(*name, Child(at, "name")));
    } else {
      CheckFields(part, at, {"node", "selector", "selection"});
      desc.ref = Node(static_cast<UINT>(ReadNumber(part["node"], Child(at, "node"), 0xFFFF)));
      if (const Json* selector = Member(part, "selector")) {
        desc.selector = ReadName<Selector>(*selector, Child(at, "selector"),
                                           {{"input", Selector::Input}, {"output", Selector::Output}});
      }
      if (const Json* selection = Member(part, "selection")) {
        // Relies on "selector" having been read just above; without one the part has nothing to
        // select with.
        if (desc.selector == Selector::None) {
          Fail(Child(at, "selection"), "only a selector (\"selector\": \"input\" or \"output\") has a selection");
        }
        selections[desc.ref.id] = {Child(at, "selection"), ReadString(*selection, Child(at, "selection"))};
      }
    }
    // Pins and nodes are numbered separately: pin 1 and node 1 may both exist, two parts with pin
    // 1 may not.
    if (!known.insert(desc.ref).second) Fail(at, PartName(desc.ref) + " is already a part of this adapter");
    adapter.parts.push_back(std::move(desc));
  }
}

// Data flows along links; a KS filter has no cycle, so neither may a file.
void CheckAcyclic(const AdapterDesc& adapter, const std::string& pointer) {
  // The links by the part they leave, with the index of the link in the file, which the message
  // needs for its pointer.
  std::map<PartRef, std::vector<std::pair<PartRef, std::size_t>>> next;
  for (std::size_t i = 0; i < adapter.links.size(); ++i) {
    next[adapter.links[i].first].emplace_back(adapter.links[i].second, i);
  }
  enum class Mark { Unseen, Open, Done };
  std::map<PartRef, Mark> marks;
  // Iterative depth-first search; a link to an open part closes a cycle.
  for (const PartDesc& start : adapter.parts) {
    // A part not yet in the map gets the enum's zero value, which is Unseen; that mark must stay
    // first in the enum.
    if (marks[start.ref] != Mark::Unseen) continue;
    std::vector<std::pair<PartRef, std::size_t>> stack{{start.ref, 0}};
    marks[start.ref] = Mark::Open;
    while (!stack.empty()) {
      // The stack is the path from the start to the current part, with the next link to try for
      // each part on it. Both names refer into the vector, so they must not be used after the
      // emplace_back below, which may move its elements.
      auto& [part, edge] = stack.back();
      const auto& out = next[part];
      // With its links used up, a part is done and leaves the path. Paths that reach it later skip
      // it, so two branches that join again are no cycle and no part is expanded twice.
      if (edge == out.size()) {
        marks[part] = Mark::Done;
        stack.pop_back();
        continue;
      }
      const auto [to, link] = out[edge++];
      // An open part is still on the current path, so this link leads back to it. With pin:0 to
      // node:0, node:0 to pin:1 and pin:1 to pin:0, the third link is the one reported. A link
      // from a part to itself is caught here as well.
      if (marks[to] == Mark::Open) {
        Fail(Child(Child(pointer, "links"), link),
             "this link closes a cycle of data flow through " + PartName(to) + " (data flow never returns to a part)");
      }
      if (marks[to] == Mark::Unseen) {
        marks[to] = Mark::Open;
        stack.emplace_back(to, 0);
      }
    }
  }
}

// Reads the modules of one pin. A module is known by its type and GUID together, and RefreshDsp
// finds it again by that pair when the file is written, so the pair has to be unique on the pin.
void ReadDspModules(const Json& modules, const std::string& pointer, PpPinDesc& pin) {
  ExpectArray(modules, pointer);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const Json& module = modules[i];
    const std::string at = Child(pointer, i);
    ExpectObject(module, at);
    CheckFields(module, at, {"type", "guid", "enabled", "parameters"});
    DspModuleDesc desc;
    if (const Json* type = Member(module, "type")) {
      desc.type = static_cast<std::uint32_t>(ReadNumber(*type, Child(at, "type"), 0xFFFFFFFFu));
    }
    if (const Json* guid = Member(module, "guid")) desc.guid = ReadGuid(*guid, Child(at, "guid"));
    if (const Json* enabled = Member(module, "enabled")) {
      desc.enabled = static_cast<BYTE>(ReadNumber(*enabled, Child(at, "enabled"), 0xFF));
    }
    if (const Json* parameters = Member(module, "parameters")) {
      const std::string paramsAt = Child(at, "parameters");
      ExpectObject(*parameters, paramsAt);
      for (const auto& member : parameters->items()) {
        const std::string& key = member.key();
        // At most ten digits keep std::stoull from overflowing, and the test on the next line
        // calls it only once the key is known to be digits.
        const bool digits = !key.empty() && key.size() <= 10 &&
                            std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoull(key) > 0xFFFFFFFFull) {
          Fail(Child(paramsAt, key), "parameter id " + Quoted(key) + " is not a decimal number from 0 to 4294967295");
        }
        const auto id = static_cast<std::uint32_t>(std::stoull(key));
        // Compares ids and not spellings: "7" and "07" are different JSON names but the same
        // parameter.
        if (desc.parameters.count(id) != 0) {
          Fail(Child(paramsAt, key), "parameter " + std::to_string(id) + " is given twice");
        }
        desc.parameters[id] = ReadHex(member.value(), Child(paramsAt, key));
      }
    }
    // Fields that were left out take part with their defaults, so two modules that give neither
    // type nor GUID also collide.
    for (const DspModuleDesc& earlier : pin.modules) {
      if (earlier.type == desc.type && IsEqualGUID(earlier.guid, desc.guid)) {
        Fail(at, "this pin already has a module of type " + std::to_string(desc.type) + " with this GUID");
      }
    }
    pin.modules.push_back(std::move(desc));
  }
}

// Reads one adapter whose field names and name ReadPlan has already checked. The order matters:
// parts before links, which name them, and links before selections, which must follow one. The
// finished description goes into the plan at the end.
void ReadAdapter(const Json& adapter, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan) {
  AdapterDesc desc;
  if (const Json* name = Member(adapter, "name")) desc.name = Units(ReadString(*name, Child(pointer, "name")));
  if (const Json* deviceId = Member(adapter, "deviceId")) {
    desc.deviceId = Units(ReadString(*deviceId, Child(pointer, "deviceId")));
  }
  std::set<PartRef> known;
  std::map<UINT, std::pair<std::string, std::string>> selections;  // node -> (pointer, part name)
  if (const Json* parts = Member(adapter, "parts")) {
    ReadParts(*parts, Child(pointer, "parts"), desc, known, selections);
  }
  if (const Json* links = Member(adapter, "links")) {
    const std::string linksAt = Child(pointer, "links");
    ExpectArray(*links, linksAt);
    for (std::size_t i = 0; i < links->size(); ++i) {
      const Json& link = (*links)[i];
      const std::string at = Child(linksAt, i);
      if (!link.is_array() || link.size() != 2) {
        Fail(at, "a link is a pair of part names, such as [\"pin:0\", \"node:0\"], found " + Describe(link));
      }
      // Both ends must be parts of this same adapter; a join to another adapter belongs in
      // "connections".
      PartRef ends[2];
      for (std::size_t end = 0; end < 2; ++end) {
        const std::string text = ReadString(link[end], Child(at, end));
        const std::optional<PartRef> part = ParsePartName(text);
        if (!part) Fail(Child(at, end), Quoted(text) + " is not a part name (\"pin:N\" or \"node:N\")");
        if (known.count(*part) == 0) {
          Fail(Child(at, end), "the link names " + Quoted(text) + ", which is not a part of this adapter");
        }
        ends[end] = *part;
      }
      desc.links.emplace_back(ends[0], ends[1]);
    }
    // Runs once all links are known, since a cycle can be closed by any of them. With
    // "allowCycles" the file may describe one on purpose.
    if (!plan.allowCycles) CheckAcyclic(desc, pointer);
  }
  // The texts that ReadParts put aside are resolved here, now that parts and links are complete.
  for (const auto& [node, selection] : selections) {
    const auto& [at, text] = selection;
    const std::optional<PartRef> part = ParsePartName(text);
    if (!part) Fail(at, Quoted(text) + " is not a part name (\"pin:N\" or \"node:N\")");
    const PartRef selector = Node(node);
    // A link in either direction counts, since the selected part may lie before or after the
    // selector in the data flow.
    const bool linked = std::any_of(desc.links.begin(), desc.links.end(), [&](const std::pair<PartRef, PartRef>& l) {
      return (l.first == selector && l.second == *part) || (l.second == selector && l.first == *part);
    });
    if (!linked) Fail(at, "the selector can only select a part linked to it, and " + text + " is not");
    plan.selections.push_back({at, desc.name, node, *part});
  }
  if (const Json* connections = Member(adapter, "connections")) {
    const std::string connectionsAt = Child(pointer, "connections");
    ExpectArray(*connections, connectionsAt);
    // The pins that already have a connection in this adapter's list; a second one from the same
    // pin is refused. Only this side is checked here.
    std::set<UINT> joined;
    for (std::size_t i = 0; i < connections->size(); ++i) {
      const Json& connection = (*connections)[i];
      const std::string at = Child(connectionsAt, i);
      ExpectObject(connection, at);
      CheckFields(connection, at, {"pin", "to"});
      if (!connection.contains("pin") || !connection.contains("to")) Fail(at, "a connection has \"pin\" and \"to\"");
      ConnectionDesc joint;
      joint.pin = static_cast<UINT>(ReadNumber(connection["pin"], Child(at, "pin"), 0xFFFF));
      if (known.count(Pin(joint.pin)) == 0) {
        Fail(Child(at, "pin"), "pin " + std::to_string(joint.pin) + " is not a connector of this adapter");
      }
      if (!joined.insert(joint.pin).second) {
        Fail(Child(at, "pin"), "pin " + std::to_string(joint.pin) + " is already connected");
      }
      const Json& to = connection["to"];
      const std::string toAt = Child(at, "to");
      ExpectObject(to, toAt);
      CheckFields(to, toAt, {"adapter", "pin"});
      if (!to.contains("adapter") || !to.contains("pin")) Fail(toAt, "\"to\" names an \"adapter\" and its \"pin\"");
      joint.toAdapter = Units(ReadString(to["adapter"], Child(toAt, "adapter")));
      joint.toPin = static_cast<UINT>(ReadNumber(to["pin"], Child(toAt, "pin"), 0xFFFF));
      // Must come before RequireConnector, which would find this adapter in the index and accept
      // it. BuildMachine adds an adapter only after those it names, so one that named itself could
      // never be added.
      if (joint.toAdapter == desc.name) Fail(toAt, "a connection joins two different adapters");
      RequireConnector(allParts, joint.toAdapter, joint.toPin, toAt, "the connection names");
      desc.connections.push_back(joint);
    }
  }
  if (const Json* engines = Member(adapter, "audioEngine")) {
    const std::string enginesAt = Child(pointer, "audioEngine");
    ExpectArray(*engines, enginesAt);
    for (std::size_t i = 0; i < engines->size(); ++i) {
      const Json& engine = (*engines)[i];
      const std::string at = Child(enginesAt, i);
      ExpectObject(engine, at);
      CheckFields(engine, at, {"node", "hostPin", "offloadPin", "loopbackPin"});
      AudioEngineDesc descriptor;
      // Fields that are absent leave the descriptor's default in place. The numbers are taken over
      // the full 32-bit range, unlike the part numbers above.
      const auto read = [&](const char* name, UINT& field) {
        if (const Json* v = Member(engine, name))
          field = static_cast<UINT>(ReadNumber(*v, Child(at, name), 0xFFFFFFFFu));
      };
      read("node", descriptor.node);
      read("hostPin", descriptor.hostPin);
      read("offloadPin", descriptor.offloadPin);
      read("loopbackPin", descriptor.loopbackPin);
      // The node number identifies a descriptor, so it may occur once for each adapter; a left-out
      // "node" is compared by its default.
      for (const AudioEngineDesc& earlier : desc.audioEngine) {
        if (earlier.node == descriptor.node) {
          Fail(at, "node " + std::to_string(descriptor.node) + " already has a descriptor");
        }
      }
      desc.audioEngine.push_back(descriptor);
    }
  }
  if (const Json* ppPins = Member(adapter, "ppPins")) {
    const std::string pinsAt = Child(pointer, "ppPins");
    ExpectArray(*ppPins, pinsAt);
    for (std::size_t i = 0; i < ppPins->size(); ++i) {
      const Json& pin = (*ppPins)[i];
      const std::string at = Child(pinsAt, i);
      ExpectObject(pin, at);
      CheckFields(pin, at, {"pin", "version", "modules"});
      PpPinDesc ppPin;
      if (const Json* v = Member(pin, "pin"))
        ppPin.pin = static_cast<UINT>(ReadNumber(*v, Child(at, "pin"), 0xFFFFFFFFu));
      if (const Json* v = Member(pin, "version")) {
        ppPin.version = static_cast<BYTE>(ReadNumber(*v, Child(at, "version"), 0xFF));
      }
      // The pin number is what RefreshDsp looks an entry up by when the machine is written back,
      // so two entries for one pin would not be told apart.
      for (const PpPinDesc& earlier : desc.ppPins) {
        if (earlier.pin == ppPin.pin) Fail(at, "pin " + std::to_string(ppPin.pin) + " is already listed");
      }
      if (const Json* modules = Member(pin, "modules")) ReadDspModules(*modules, Child(at, "modules"), ppPin);
      desc.ppPins.push_back(std::move(ppPin));
    }
  }
  if (const Json* v = Member(adapter, "sizeQuery")) {
    desc.sizeQuery = ReadName<SizeQuery>(*v, Child(pointer, "sizeQuery"),
                                         {{"success", SizeQuery::Success}, {"moreData", SizeQuery::MoreData}});
  }
  plan.adapters.push_back(std::move(desc));
}

// The full key path, such as ...\Audio\Render\{guid}. Refreshing an endpoint needs only its flow
// and GUID for this, not the rest of its description.
std::wstring EndpointKey(const EndpointDesc& endpoint) {
  return std::wstring(kAudioKey) + (endpoint.flow == Flow::Render ? L"Render\\" : L"Capture\\") +
         detail::GuidText(endpoint.guid);
}

// A failed platform result as machine files write it: "0x80004002".
HRESULT ReadResult(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  // The form is checked completely before std::stoul runs, so the conversion cannot throw, and
  // eight hex digits fit 32 bits exactly.
  const bool form = text.size() == 10 && text.compare(0, 2, "0x") == 0 &&
                    std::all_of(text.begin() + 2, text.end(), [](char c) { return HexDigit(c) >= 0; });
  if (!form) Fail(pointer, Quoted(text) + " is not a result (expected 0x and eight hex digits, such as \"0x80004002\")");
  const auto result = static_cast<HRESULT>(std::stoul(text.substr(2), nullptr, 16));
  // FAILED looks at the top bit: 0x80004002 has it set and passes, while 0x00000001 is a success
  // code and is refused.
  if (!FAILED(result)) Fail(pointer, Quoted(text) + " is a success; a recorded answer is a failure");
  return result;
}

// What the policy-configuration object answers for FX values: each one of
// {"empty": true}, {"ui4": n}, {"blob": hex}, {"lpwstr": text} or
// {"failed": result}, for a value that `fxProperties` holds.
FxAnswers ReadFxAnswers(const Json& answers, const std::string& pointer, const std::optional<RegistryValues>& values) {
  ExpectObject(answers, pointer);
  FxAnswers read;
  for (const auto& member : answers.items()) {
    const std::string at = Child(pointer, member.key());
    const std::wstring name = Units(member.key());
    // Without "fxProperties" no value is held, so any answer is refused. ReadEndpoint must
    // therefore read "fxProperties" before it reads the answers.
    const bool held = values && std::any_of(values->begin(), values->end(),
                                            [&](const auto& value) { return detail::EqualNoCase(value.first, name); });
    if (!held) Fail(at, "answers value " + Quoted(member.key()) + ", which \"fxProperties\" does not hold");
    for (const auto& [earlier, answer] : read) {
      if (detail::EqualNoCase(earlier, name)) {
        Fail(at, "value " + Quoted(member.key()) + " is already answered (registry names ignore letter case)");
      }
    }
    const Json& value = member.value();
    ExpectObject(value, at);
    CheckFields(value, at, {"empty", "ui4", "blob", "lpwstr", "failed"});
    if (value.size() != 1) {
      Fail(at, "an answer is one of {\"empty\": true}, {\"ui4\": n}, {\"blob\": hex}, {\"lpwstr\": text} or "
               "{\"failed\": result}");
    }
    const std::string kind = value.begin().key();
    const std::string dataAt = Child(at, kind);
    FxAnswer answer;
    if (kind == "empty") {
      // {"empty": false} would say nothing about what the answer is, so it is refused and not
      // taken as absent.
      if (!ReadBool(value.begin().value(), dataAt)) Fail(dataAt, "\"empty\" is true or left out");
      answer.kind = FxAnswer::Kind::Empty;
    } else if (kind == "ui4") {
      answer.kind = FxAnswer::Kind::Ui4;
      answer.ui4 = static_cast<DWORD>(ReadNumber(value.begin().value(), dataAt, 0xFFFFFFFFu));
    } else if (kind == "blob") {
      answer.kind = FxAnswer::Kind::Blob;
      answer.blob = ReadHex(value.begin().value(), dataAt);
    } else if (kind == "lpwstr") {
      answer.kind = FxAnswer::Kind::Text;
      answer.text = Units(ReadString(value.begin().value(), dataAt));
    } else {
      // Only "failed" is left here, as CheckFields let five names through and four are handled
      // above.
      answer.kind = FxAnswer::Kind::Failed;
      answer.result = ReadResult(value.begin().value(), dataAt);
    }
    read.emplace_back(name, std::move(answer));
  }
  return read;
}

// The "failures" section: platform answers that failed on the machine a
// snapshot was taken of, given again by the devices they failed on.
void ReadFailures(const Json& failures, MachinePlan& plan) {
  // Runs after the adapters and endpoints are in the plan, because each failure is attached to the
  // description of its device there.
  ExpectArray(failures, "/failures");
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const Json& entry = failures[i];
    const std::string at = Child("/failures", i);
    ExpectObject(entry, at);
    CheckFields(entry, at, {"call", "interface", "endpoint", "adapter", "result"});
    for (const char* needed : {"call", "interface", "result"}) {
      if (!entry.contains(needed)) Fail(at, std::string("a recorded failure names its \"") + needed + "\"");
    }
    RecordedFailure failure;
    // The table doubles as the list of calls whose failures can be recorded; its entry maps to
    // itself. A further call or interface has to be added to these tables before a file can name
    // it.
    failure.call = ReadName<std::string>(entry["call"], Child(at, "call"), {{"IMMDevice::Activate", "IMMDevice::Activate"}});
    failure.interfaceId = ReadName<IID>(entry["interface"], Child(at, "interface"),
                                        {{"IDeviceTopology", UuidOf<IDeviceTopology>::value},
                                         {"IKsControl", UuidOf<IKsControl>::value}});
    failure.result = ReadResult(entry["result"], Child(at, "result"));
    // Equal means that the entry names both kinds of device or none.
    if (entry.contains("endpoint") == entry.contains("adapter")) {
      Fail(at, "a recorded failure is on one \"endpoint\" (its GUID) or one \"adapter\" (its name)");
    }
    // Points into a device description inside the plan. That is valid because neither list of
    // devices grows while failures are read.
    std::vector<RecordedFailure>* list = nullptr;
    if (entry.contains("endpoint")) {
      const GUID guid = ReadGuid(entry["endpoint"], Child(at, "endpoint"));
      for (EndpointDesc& endpoint : plan.endpoints) {
        // The loop may run on after a hit, since ReadEndpoint allows a GUID only once. Adapter
        // names below are unique for the same reason, by the check in ReadPlan.
        if (IsEqualGUID(endpoint.guid, guid)) list = &endpoint.failures;
      }
      if (list == nullptr) Fail(Child(at, "endpoint"), "the file has no endpoint " + Narrow(detail::GuidText(guid)));
    } else {
      const std::wstring name = Units(ReadString(entry["adapter"], Child(at, "adapter")));
      for (AdapterDesc& adapter : plan.adapters) {
        if (adapter.name == name) list = &adapter.failures;
      }
      if (list == nullptr) Fail(Child(at, "adapter"), "the file has no adapter " + Quoted(Narrow(name)));
    }
    // A call for one interface on one device can give back a single result, so a second record for
    // it would be ambiguous.
    for (const RecordedFailure& earlier : *list) {
      if (earlier.call == failure.call && IsEqualGUID(earlier.interfaceId, failure.interfaceId)) {
        Fail(at, "this call already has a recorded failure on the same device");
      }
    }
    list->push_back(std::move(failure));
  }
}

// Reads one endpoint and checks it against the adapters and against the endpoints before it.
// Fields that the file leaves out keep the defaults of EndpointDesc.
void ReadEndpoint(const Json& endpoint, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan) {
  ExpectObject(endpoint, pointer);
  CheckFields(
      endpoint, pointer,
      {"guid", "flow", "state", "name", "id", "guidText", "connector", "registryKey", "properties", "fxProperties",
       "fxAnswers"});
  EndpointDesc desc;
  if (const Json* v = Member(endpoint, "guid")) desc.guid = ReadGuid(*v, Child(pointer, "guid"));
  if (const Json* v = Member(endpoint, "flow")) {
    desc.flow = ReadName<Flow>(*v, Child(pointer, "flow"), {{"render", Flow::Render}, {"capture", Flow::Capture}});
  }
  if (const Json* v = Member(endpoint, "state")) {
    desc.state = ReadName<EndpointState>(*v, Child(pointer, "state"),
                                         {{"active", EndpointState::Active},
                                          {"disabled", EndpointState::Disabled},
                                          {"notpresent", EndpointState::NotPresent},
                                          {"unplugged", EndpointState::Unplugged}});
  }
  if (const Json* v = Member(endpoint, "name")) desc.name = Units(ReadString(*v, Child(pointer, "name")));
  if (const Json* v = Member(endpoint, "id")) desc.id = Units(ReadString(*v, Child(pointer, "id")));
  if (const Json* v = Member(endpoint, "guidText")) desc.guidText = Units(ReadString(*v, Child(pointer, "guidText")));
  if (const Json* connector = Member(endpoint, "connector")) {
    const std::string at = Child(pointer, "connector");
    ExpectObject(*connector, at);
    CheckFields(*connector, at, {"type", "to"});
    if (const Json* type = Member(*connector, "type")) {
      desc.connectorType = ReadName(*type, Child(at, "type"), ConnectorTypeNames());
    }
    if (const Json* to = Member(*connector, "to")) {
      const std::string toAt = Child(at, "to");
      ExpectObject(*to, toAt);
      CheckFields(*to, toAt, {"adapter", "pin"});
      if (!to->contains("adapter") || !to->contains("pin")) Fail(toAt, "\"to\" names an \"adapter\" and its \"pin\"");
      const std::wstring adapter = Units(ReadString((*to)["adapter"], Child(toAt, "adapter")));
      const auto pin = static_cast<UINT>(ReadNumber((*to)["pin"], Child(toAt, "pin"), 0xFFFF));
      // The endpoint must be joined to a connector that exists, on any adapter of the file; the
      // adapters section has been indexed by now.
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
    // Passes the FX values read just above, as an answer is allowed only for a value they hold.
    desc.fxAnswers = ReadFxAnswers(*v, Child(pointer, "fxAnswers"), desc.fxProperties);
  }
  // Checked after the fields are read because it concerns their combination. Answers need no
  // mention: without "fxProperties" they have been refused already.
  if (!desc.registryKey && (desc.properties || desc.fxProperties)) {
    Fail(Child(pointer, "registryKey"),
         "an endpoint without its registry key has no \"properties\" or \"fxProperties\"");
  }
  // The GUID is how failures, the registry path and the write-back find an endpoint again. An
  // endpoint that gives none is compared by its default.
  for (const EndpointDesc& earlier : plan.endpoints) {
    if (IsEqualGUID(earlier.guid, desc.guid)) {
      Fail(Child(pointer, "guid"), "another endpoint already has the GUID " + Narrow(detail::GuidText(desc.guid)));
    }
  }
  plan.endpoints.push_back(std::move(desc));
}

MachinePlan ReadPlan(const Json& doc) {
  // Nothing here touches a Machine: a file with a problem is refused as a whole and leaves no
  // half-built machine behind.
  MachinePlan plan;
  ExpectObject(doc, "");
  CheckFields(doc, "", {"windows", "host", "classes", "allowCycles", "adapters", "endpoints", "registry", "failures"});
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
      const std::wstring name = Units(ReadString(adapter["name"], Child(at, "name")));
      if (name.empty()) Fail(Child(at, "name"), "an adapter's name is not empty");
      if (allParts.count(name) != 0)
        Fail(Child(at, "name"), "another adapter is already named " + Quoted(Narrow(name)));
      // Creates the entry even when the adapter lists no parts, so that a reference to it is told
      // that the pin is missing and not the adapter.
      std::set<PartRef>& parts = allParts[name];
      // This pass only collects what is well formed. Anything of the wrong kind is passed over,
      // because ReadParts reports it with its exact pointer in the second pass.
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
    // The second pass reads the adapters in full, with the index complete.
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
      key.key = Units(ReadString(entry["key"], Child(at, "key")));
      // Text that is not empty can still split into no key names, so the parts are tested and not
      // the text.
      if (detail::SplitPath(key.key).empty()) Fail(Child(at, "key"), "the key path is empty");
      if (const Json* v = Member(entry, "values")) key.values = ReadRegistryValues(*v, Child(at, "values"));
      if (const Json* v = Member(entry, "denyRead")) key.denyRead = ReadBool(*v, Child(at, "denyRead"));
      plan.registry.push_back(std::move(key));
    }
  }
  // Last, since it looks up the devices that the sections above have put into the plan.
  if (const Json* failures = Member(doc, "failures")) ReadFailures(*failures, plan);
  return plan;
}

// Turns the checked plan into a machine, in the order in which things depend on each other:
// settings, adapters, selections, endpoints, registry. Refusals by the builders come back as a
// Problem with the pointer of the item that caused them.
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
  // Adds one adapter a round, so as many rounds as adapters are enough. If A connects to B and B
  // to nothing, the first round adds B and the second A. Among those that are ready, the earliest
  // in the file goes first.
  for (std::size_t round = 0; round < plan.adapters.size(); ++round) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < plan.adapters.size() && !next; ++i) {
      const auto& connections = plan.adapters[i].connections;
      // True for an adapter without connections, which is where the order starts.
      const bool ready = std::all_of(connections.begin(), connections.end(),
                                     [&](const ConnectionDesc& c) { return present.count(c.toAdapter) != 0; });
      if (!added[i] && ready) next = i;
    }
    // ReadAdapter has made sure that the adapters named exist in the file, so if none is ready the
    // remaining ones wait for each other. The message points at the first one still waiting.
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
  // The selected part is handed over as a local id, the form in which RefreshSelections later gets
  // it back.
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
  // After the endpoints, so that an entry can add to or replace values in a key that an endpoint
  // has made. The key is created even when the entry has no values, and read access is denied only
  // once they are set.
  for (const RegistryPlan& key : plan.registry) {
    machine->CreateKey(key.key);
    for (const auto& [name, value] : key.values) machine->SetValue(key.key, name, value.type, value.data);
    if (key.denyRead) machine->SetDenyRead(key.key, *key.denyRead);
  }
  return machine;
}

// ---- Parsing -------------------------------------------------------------

// Far deeper than any machine file (a dozen levels); what lies past it is
// refused before it is parsed.
constexpr std::size_t kMaxDepth = 256;

// Refuses text whose arrays and objects nest deeper than kMaxDepth, with the
// line and column of the first bracket too many. Brackets in texts do not
// count; anything else wrong is left to the parser.
void CheckNesting(const std::string& text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool inText = false;
  bool escaped = false;
  for (const char c : text) {
    // Columns count bytes from 1, so a character of several UTF-8 bytes takes several columns. A
    // line break sets the count to 0 and the first byte of the next line becomes column 1.
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (inText) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      // Depth 256 is accepted and bracket 257 refused. OneLine and Pretty call themselves once for
      // each level, so this limit also bounds how deep they can go.
      if (++depth > kMaxDepth) {
        throw Problem{"line " + std::to_string(line) + ", column " + std::to_string(column),
                      "arrays and objects nest deeper than " + std::to_string(kMaxDepth) +
                          " levels; a machine file needs a dozen"};
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Closing brackets beyond the opened ones are ignored, as the unsigned depth would otherwise
      // wrap round to a huge number and trip the limit. The parser reports them.
      --depth;
    }
  }
}

// Builds the document like the library's own parser would, but refuses a
// member given twice (which JSON leaves undefined) with its pointer. Each
// open container keeps only its own name in its parent, so that memory grows
// with the file, never with the square of its depth.
class DocumentBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Add(Json(nullptr)); }
  bool boolean(bool value) override { return Add(Json(value)); }
  bool number_integer(number_integer_t value) override { return Add(Json(value)); }
  // Kept apart from number_integer because ReadNumber accepts only the unsigned kind; the library
  // sends negative numbers to the other one.
  bool number_unsigned(number_unsigned_t value) override { return Add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Add(Json(value)); }
  bool string(string_t& value) override { return Add(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  // The name must be checked before it is used: Slot reaches the member with operator[], which
  // would quietly overwrite an earlier value. Returning false stops the parser, and the first
  // problem is the one reported.
  bool key(string_t& name) override {
    Json& object = *open_.back().value;
    if (object.contains(name)) {
      problem_ = Problem{Child(Pointer(), name), Quoted(name) + " is given twice in this object"};
      return false;
    }
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 2, column 3: what"
    std::string text = error.what();
    std::string position;
    const std::size_t at = text.find(" at line ");
    const std::size_t colon = text.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) {
      position = text.substr(at + 4, colon - at - 4);
      text = text.substr(colon + 2);
    } else if (const std::size_t bracket = text.find("] "); bracket != std::string::npos) {
      text = text.substr(bracket + 2);
    }
    problem_ = Problem{position, "not valid JSON: " + text};
    return false;
  }

  Json& root() { return root_; }
  const std::optional<Problem>& problem() const { return problem_; }

 private:
  struct Container {
    // Points into the parent's storage. Arrays and ordered objects may move their elements when
    // they grow, but a parent gets no new element while this child is open, so the pointer holds
    // until Close drops it.
    Json* value;
    std::string name;  // its key or index in its parent; empty for the root
  };

  // The pointer of the innermost open container, made only for a message.
  std::string Pointer() const {
    // Starts at 1 because the root has no name. Indices are added as they are, names through
    // Child, which escapes them.
    std::string pointer;
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const Json& parent = *open_[i - 1].value;
      pointer = parent.is_array() ? pointer + "/" + open_[i].name : Child(pointer, open_[i].name);
    }
    return pointer;
  }

  // Where the next value goes, and its name in its parent.
  std::pair<Json*, std::string> Slot() {
    // Makes an empty place in the innermost open container, or uses the root when none is open;
    // Add and Open then fill it. In an object the name comes from key_, which the parser has set
    // just before the value.
    if (open_.empty()) return {&root_, ""};
    Container& parent = open_.back();
    if (parent.value->is_array()) {
      const std::size_t index = parent.value->size();
      parent.value->push_back(Json());
      return {&parent.value->back(), std::to_string(index)};
    }
    return {&(*parent.value)[key_], key_};
  }
  bool Add(Json value) {
    *Slot().first = std::move(value);
    return true;
  }
  bool Open(Json value) {
    // The container is moved to its place first and only then pushed, so that open_ points at the
    // copy in the document. The name is kept along with it, as key_ will be overwritten by the
    // names inside.
    auto [slot, name] = Slot();
    *slot = std::move(value);
    open_.push_back({slot, std::move(name)});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Container> open_;
  // One name is enough: a value follows its name directly, and Slot uses it before a nested object
  // can bring the next.
  std::string key_;
  std::optional<Problem> problem_;
};

Json ParseDocument(const std::string& text) {
  // Comes first because the parser itself sets no limit on depth.
  CheckNesting(text);
  DocumentBuilder builder;
  // The last argument asks for the whole text to be one document, so anything but white space
  // after it is an error.
  const bool parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!parsed || builder.problem()) {
    // The builder's own problem has the better position, so it is preferred. The general message
    // is for a parse that stopped without leaving one.
    if (builder.problem()) throw *builder.problem();
    throw Problem{"", "not valid JSON"};
  }
  return std::move(builder.root());
}

// ---- Writing -------------------------------------------------------------

std::string OneLine(const Json& value) {
  // Strict, so that text which is not valid UTF-8 throws and is not altered on its way into the
  // file. Quoted replaces such bytes, which is good enough for a message.
  if (!value.is_structured()) return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  std::string line(value.is_array() ? "[" : "{");
  bool first = true;
  // For an array, items() gives indices as keys; only objects have theirs written. Empty
  // containers come out as [] and {}.
  for (const auto& member : value.items()) {
    if (!first) line += ", ";
    first = false;
    if (value.is_object()) line += Quoted(member.key()) + ": ";
    line += OneLine(member.value());
  }
  return line + (value.is_array() ? "]" : "}");
}

// Small containers of plain values stay on one line, the way people write
// these files by hand; everything else gets a line a member.
void Pretty(std::string& out, const Json& value, std::size_t indent, std::size_t column) {
  // "indent" is where the lines of this value begin, "column" how far its first line is already
  // filled, by the indent and the member's name. The width is compared with the column.
  constexpr std::size_t kWidth = 120;
  if (!value.is_structured() || value.empty()) {
    out += OneLine(value);
    return;
  }
  // Flat means at most one more level of containers inside. {"pin": 1, "to": {"adapter": "x",
  // "pin": 0}} qualifies, while an object around that one does not and is broken into lines.
  bool flat = true;
  for (const Json& child : value) {
    if (!child.is_structured()) continue;
    for (const Json& grandchild : child) flat = flat && !grandchild.is_structured();
  }
  if (flat) {
    const std::string line = OneLine(value);
    if (column + line.size() <= kWidth) {
      out += line;
      return;
    }
  }
  const std::string pad(indent + 2, ' ');
  // A long list of short pairs (links, mostly) fills its lines.
  const bool pairs = value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) {
                       return item.is_array() && item.size() <= 4 &&
                              std::none_of(item.begin(), item.end(), [](const Json& v) { return v.is_structured(); });
                     });
  // Reached only when the list did not fit on one line as a whole.
  if (pairs) {
    out += "[\n" + pad;
    std::size_t at = indent + 2;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string item = OneLine(value[i]) + (i + 1 < value.size() ? "," : "");
      // The added 1 is the space between two items. The first item of a line is placed without a
      // width test, so an item longer than the line goes on a line of its own and does not leave
      // an empty one before it.
      if (at > indent + 2 && at + 1 + item.size() > kWidth) {
        out += "\n" + pad;
        at = indent + 2;
      } else if (at > indent + 2) {
        out += " ";
        ++at;
      }
      out += item;
      at += item.size();
    }
    out += "\n" + std::string(indent, ' ') + "]";
    return;
  }
  out += value.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (const auto& member : value.items()) {
    if (!first) out += ",\n";
    first = false;
    out += pad;
    std::size_t at = indent + 2;
    if (value.is_object()) {
      const std::string key = Quoted(member.key()) + ": ";
      out += key;
      at += key.size();
    }
    // Passes the column after the name, so that the member's value is measured from where it
    // really starts.
    Pretty(out, member.value(), indent + 2, at);
  }
  out += "\n" + std::string(indent, ' ') + (value.is_array() ? "]" : "}");
}

std::string DocumentText(const Json& doc) {
  std::string text;
  Pretty(text, doc, 0, 0);
  return text + "\n";
}

// The machine's disk: the document as loaded, brought up to date with what
// the machine keeps and written back after every change a program asks for.
// The file stays locked for as long as the machine may write it.
class Disk {
 public:
  // What the file says as this writer would put it, so that a change that
  // changes nothing the machine keeps leaves the file alone.
  Disk(std::unique_ptr<detail::LockedMachineFile> file, Json doc)
      : file_(std::move(file)), doc_(std::move(doc)), written_(DocumentText(doc_)) {}

  // S_OK once the file holds what the machine keeps; otherwise the HRESULT
  // that the call which made the change returns after undoing it. The file
  // and the document stay as they were then.
  HRESULT Save(const Machine& machine) {
    // One save at a time: the file, doc_ and written_ must keep describing the same state.
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, so that a failed write leaves doc_ as it was when the change is undone.
    Json next = doc_;
    Refresh(machine, next);
    std::string text = DocumentText(next);
    // Compares finished text with finished text. A change in something the file does not record
    // therefore succeeds without a write.
    if (text == written_) return S_OK;
    try {
      file_->Replace(text);
    } catch (const detail::StoreError& e) {
      std::fprintf(stderr, "winsim: cannot save machine file \"%s\": %s; the change is undone and the call that "
                   "made it fails with 0x%08X\n",
                   file_->path().c_str(), e.what(), static_cast<unsigned>(e.code()));
      return e.code();
    }
    // Only after Replace has succeeded, so that the next comparison is with what the file really
    // holds.
    doc_ = std::move(next);
    written_ = std::move(text);
    return S_OK;
  }

 private:
  // Updates the document in place from the machine. It visits what the file already lists and
  // keeps the author's spelling where the value is the same. The lookups here take fields at their
  // word because ReadPlan checked their kinds at load.
  static void Refresh(const Machine& machine, Json& doc) {
    const std::vector<AdapterDesc> adapters = Adapters(machine);
    if (Json* list = Find(doc, "adapters")) {
      for (Json& adapter : *list) {
        const std::wstring name = adapter.contains("name") ? Units(adapter["name"].get<std::string>()) : L"";
        const auto now =
            std::find_if(adapters.begin(), adapters.end(), [&](const AdapterDesc& desc) { return desc.name == name; });
        // An adapter that the machine does not list is left in the file as it stands.
        if (now == adapters.end()) continue;
        RefreshDsp(adapter, *now);
        RefreshSelections(adapter, SelectorSelections(machine, name));
      }
    }
    // Keys that registry[] entries fill: their values stay with the entry, not
    // also with the endpoint, so that the file keeps saying each thing once.
    std::vector<std::pair<std::wstring, std::wstring>> owned;  // key, value name
    if (Json* registry = Find(doc, "registry")) {
      for (Json& entry : *registry) {
        const std::wstring key = Units(entry["key"].get<std::string>());
        Json* values = Find(entry, "values");
        if (values == nullptr) continue;
        // Rebuilt from the entry's own names, in their order. A value the program has deleted
        // finds no counterpart and drops out.
        Json fresh = Json::object();
        for (const auto& member : values->items()) {
          const std::wstring name = Units(member.key());
          // The registry entries must be done before the endpoints, because RefreshEndpoint needs
          // the complete list of names to leave out.
          owned.emplace_back(key, name);
          if (const std::optional<RegistryValue> now = machine.GetValue(key, name)) {
            fresh[member.key()] = KeepOrWrite(&member.value(), *now);
          }
        }
        *values = std::move(fresh);
      }
    }
    if (Json* endpoints = Find(doc, "endpoints")) {
      for (Json& endpoint : *endpoints) RefreshEndpoint(machine, endpoint, owned);
    }
  }

  static Json* Find(Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  }

  // Brings the module states of one adapter up to date, finding pins by number and modules by type
  // and GUID, the same identities that loading keeps unique.
  static void RefreshDsp(Json& adapter, const AdapterDesc& now) {
    Json* pins = Find(adapter, "ppPins");
    if (pins == nullptr) return;
    for (Json& pin : *pins) {
      const UINT pinId = pin.contains("pin") ? static_cast<UINT>(pin["pin"].get<std::uint64_t>()) : 0;
      const auto nowPin =
          std::find_if(now.ppPins.begin(), now.ppPins.end(), [&](const PpPinDesc& desc) { return desc.pin == pinId; });
      Json* modules = Find(pin, "modules");
      if (nowPin == now.ppPins.end() || modules == nullptr) continue;
      for (Json& module : *modules) {
        const std::uint32_t type =
            module.contains("type") ? static_cast<std::uint32_t>(module["type"].get<std::uint64_t>()) : 0;
        GUID guid{};
        if (module.contains("guid")) detail::ParseGuid(Units(module["guid"].get<std::string>()).c_str(), guid);
        const auto nowModule =
            std::find_if(nowPin->modules.begin(), nowPin->modules.end(),
                         [&](const DspModuleDesc& desc) { return desc.type == type && IsEqualGUID(desc.guid, guid); });
        if (nowModule == nowPin->modules.end()) continue;
        // A module without "enabled" counts as 1, so the field is added only for another value.
        // Where the file already has it, it is kept and set.
        if (module.contains("enabled") || nowModule->enabled != 1) module["enabled"] = nowModule->enabled;
        Json fresh = Json::object();
        std::set<std::uint32_t> listed;
        if (Json* before = Find(module, "parameters")) {
          for (const auto& member : before->items()) {
            // Cannot throw: ReadDspModules accepted only decimal keys in range.
            const auto id = static_cast<std::uint32_t>(std::stoull(member.key()));
            const auto value = nowModule->parameters.find(id);
            if (value == nowModule->parameters.end()) continue;
            listed.insert(id);
            // Compares bytes and not text, so "4F" in the file stays as written while the machine
            // holds 0x4F. A changed value is written in lower case.
            const bool same = ParseHex(member.value().get<std::string>()) == value->second;
            fresh[member.key()] = same ? member.value() : Json(HexText(value->second));
          }
        }
        // Parameters that the program has added come after those the file had.
        for (const auto& [id, bytes] : nowModule->parameters) {
          if (listed.count(id) == 0) fresh[std::to_string(id)] = HexText(bytes);
        }
        // An empty "parameters" object stays if the author wrote one, but is not added to a module
        // that had none.
        if (!fresh.empty() || module.contains("parameters")) module["parameters"] = std::move(fresh);
      }
    }
  }

  static void RefreshSelections(Json& adapter, const std::map<UINT, UINT>& selections) {
    Json* parts = Find(adapter, "parts");
    if (parts == nullptr) return;
    for (Json& part : *parts) {
      // Only nodes with a selector can carry a selection; other parts stay untouched.
      if (!part.contains("node") || !part.contains("selector")) continue;
      const auto it = selections.find(static_cast<UINT>(part["node"].get<std::uint64_t>()));
      if (it == selections.end()) continue;
      const std::optional<PartRef> selected = PartFromLocalId(it->second);
      if (!selected) continue;
      // Compared as parts, so that an unusual spelling such as "node:03" survives while node 3 is
      // still selected.
      if (part.contains("selection") && ParsePartName(part["selection"].get<std::string>()) == selected) continue;
      part["selection"] = PartName(*selected);
    }
  }

  // A value written through the policy-configuration object has no recorded
  // answer any more: its entry goes, and the field with its last entry.
  static void RefreshFxAnswers(const FxAnswers& now, Json& endpoint) {
    Json* answers = Find(endpoint, "fxAnswers");
    if (answers == nullptr) return;
    Json kept = Json::object();
    for (const auto& member : answers->items()) {
      const std::wstring name = Units(member.key());
      const bool held = std::any_of(now.begin(), now.end(), [&](const auto& a) { return detail::EqualNoCase(a.first, name); });
      if (held) kept[member.key()] = member.value();
    }
    // Erasing the field ends the life of what "answers" points to, which is why the other branch
    // alone uses it.
    if (kept.empty()) {
      endpoint.erase("fxAnswers");
    } else {
      *answers = std::move(kept);
    }
  }

  static void RefreshEndpoint(const Machine& machine, Json& endpoint,
                              const std::vector<std::pair<std::wstring, std::wstring>>& owned) {
    EndpointDesc desc;
    // GUID and flow are enough to find the endpoint's key; both fall back to the defaults of
    // EndpointDesc when the file leaves them out.
    if (endpoint.contains("guid")) detail::ParseGuid(Units(endpoint["guid"].get<std::string>()).c_str(), desc.guid);
    if (endpoint.contains("flow") && endpoint["flow"] == "capture") desc.flow = Flow::Capture;
    // Before the test for the key, since the answers belong to the endpoint and have to be
    // refreshed even when it has no key.
    RefreshFxAnswers(EndpointFxAnswers(machine, desc.guid), endpoint);
    const std::wstring key = EndpointKey(desc);
    if (!machine.KeyExists(key)) return;
    // A program may have created the key that the file left out.
    if (endpoint.contains("registryKey")) endpoint.erase("registryKey");
    // The field "registryKey" has to be gone by now: ReadEndpoint refuses a file that says false
    // there and still gives "properties" or "fxProperties".
    for (const auto& [field, subkey] :
         {std::make_pair("properties", L"Properties"), std::make_pair("fxProperties", L"FxProperties")}) {
      const std::wstring path = key + L"\\" + subkey;
      if (!machine.KeyExists(path)) continue;
      Json fresh = Json::object();
      Json* before = Find(endpoint, field);
      for (const auto& [name, value] : machine.Values(path)) {
        // The extra capture gives the lambda an ordinary reference, as a structured binding cannot
        // be captured directly in C++17.
        const bool ownedElsewhere = std::any_of(owned.begin(), owned.end(), [&, &name = name](const auto& item) {
          return detail::EqualNoCase(item.first, path) && detail::EqualNoCase(item.second, name);
        });
        if (ownedElsewhere) continue;
        const std::optional<std::string> utf8 = Utf8(name);
        if (!utf8) continue;  // a name no file can hold
        const Json* original = nullptr;
        // The spelling from the file wins over the machine's when they differ only in letter case,
        // so a rewrite does not rename values.
        std::string fileName = *utf8;
        if (before != nullptr) {
          for (const auto& member : before->items()) {
            if (detail::EqualNoCase(Units(member.key()), name)) {
              original = &member.value();
              fileName = member.key();
            }
          }
        }
        fresh[fileName] = KeepOrWrite(original, value);
      }
      // As with parameters, an empty object is kept where the file had one and not added where it
      // had none.
      if (!fresh.empty() || before != nullptr) endpoint[field] = std::move(fresh);
    }
  }

  std::mutex mutex_;
  // Holds the lock on the file; it is released when the Disk goes away.
  const std::unique_ptr<detail::LockedMachineFile> file_;
  Json doc_;
  // The text of doc_ as this writer formats it. Right after loading it can differ from the file's
  // own bytes, since the author's spacing is not kept.
  std::string written_;
};

bool ReadOnlyByEnvironment() {
  // Unset, empty and "0" leave writing on. Any other value turns it off, the word "false"
  // included.
  const char* value = std::getenv("WINSIM_MACHINE_READONLY");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// The common path of all loading: parse, check, build. "keep" is for a caller that will write the
// document back, and may be null.
std::shared_ptr<Machine> Load(const std::string& text, const std::string& name, Json* keep) {
  try {
    Json doc = ParseDocument(text);
    std::shared_ptr<Machine> machine = BuildMachine(ReadPlan(doc));
    // Handed over only after the machine is built, so a caller's document is not touched by a file
    // that fails.
    if (keep != nullptr) *keep = std::move(doc);
    return machine;
  } catch (const Problem& problem) {
    // An empty position is the JSON pointer of the whole document, which would be invisible in a
    // message.
    throw MachineFileError(name, problem.position.empty() ? "top level" : problem.position, problem.text);
  }
}

std::string Message(const std::string& file, const std::string& position, const std::string& problem) {
  // Gives, for example: machine file "m.json", /adapters/0/name: an adapter's name is not empty.
  // Without a position its comma goes too.
  return "machine file \"" + file + "\"" + (position.empty() ? "" : ", " + position) + ": " + problem;
}

}  // namespace

// The base class is initialised before the members, so Message reads the three texts before they
// are moved from.
MachineFileError::MachineFileError(std::string file, std::string position, std::string problem)
    : std::runtime_error(Message(file, position, problem)),
      file_(std::move(file)),
      position_(std::move(position)),
      problem_(std::move(problem)) {}

std::shared_ptr<Machine> ParseMachineFile(const std::string& text, const std::string& name) {
  // No document is kept and no listener is set, so changes to this machine stay in memory. The
  // name serves only for messages.
  return Load(text, name, nullptr);
}

std::shared_ptr<Machine> LoadMachineFile(const std::string& path, MachineFileAccess access) {
  try {
    // The environment can only take write access away: a caller that asked for ReadOnly gets it
    // either way.
    if (access == MachineFileAccess::ReadOnly || ReadOnlyByEnvironment()) {
      return Load(detail::ReadMachineFileText(path), path, nullptr);
    }
    // Writing through a symbolic link replaces the file it points to, not the link.
    std::string target = path;
    // realpath returns null when it cannot resolve the path; the path as given is then used, and
    // opening it reports what is wrong. The text it returns is allocated with malloc, hence the
    // free.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
    // The lock is taken before the text is used, and the text comes from the locked file, so the
    // machine is built from the content it will later replace.
    auto file = std::make_unique<detail::LockedMachineFile>(target);
    Json doc;
    // Messages name the path the caller gave, not the resolved target.
    std::shared_ptr<Machine> machine = Load(file->text(), path, &doc);
    // Shared and not unique, so that the listener holding it can be copied.
    auto disk = std::make_shared<Disk>(std::move(file), std::move(doc));
    // The machine owns its listener, so the listener holds no owning
    // reference back to it; the lock goes with the machine.
    Machine* self = machine.get();
    // Set only now, so that building the machine does not cause saves. From here on a change that
    // the disk cannot take fails with the HRESULT from Save.
    machine->SetChangeListener([disk, self] { return disk->Save(*self); });
    return machine;
  } catch (const detail::StoreError& e) {
    // Trouble with the file itself has no place in the document, so the position is empty and the
    // message leaves it out.
    throw MachineFileError(path, "", e.what());
  }
}

}  // namespace winsim
