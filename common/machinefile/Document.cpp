#include "machinefile/Document.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "unicode/Unicode.h"

namespace machinefile {

void Fail(const std::string& pointer, std::string text) { throw Problem{pointer, std::move(text)}; }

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

std::string Child(const std::string& pointer, std::size_t index) { return pointer + "/" + std::to_string(index); }

std::wstring Utf16FromUtf8(const std::string& utf8) {
  std::wstring units;
  for (std::size_t at = 0; at < utf8.size();) {
    unicode::AppendUtf16(units, unicode::NextFromUtf8(utf8, at).value_or(unicode::kReplacement));
  }
  return units;
}

// ---- Parsing -------------------------------------------------------------------

namespace {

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
      if (++depth > kMaxDepth) {
        throw Problem{"line " + std::to_string(line) + ", column " + std::to_string(column),
                      "arrays and objects nest deeper than " + std::to_string(kMaxDepth) +
                          " levels; a machine file needs a dozen"};
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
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
  bool number_unsigned(number_unsigned_t value) override { return Add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Add(Json(value)); }
  bool string(string_t& value) override { return Add(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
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
    Json* value;
    std::string name;  // its key or index in its parent; empty for the root
  };

  // The pointer of the innermost open container, made only for a message.
  std::string Pointer() const {
    std::string pointer;
    for (std::size_t i = 1; i < open_.size(); ++i) {
      const Json& parent = *open_[i - 1].value;
      pointer = parent.is_array() ? pointer + "/" + open_[i].name : Child(pointer, open_[i].name);
    }
    return pointer;
  }

  // Where the next value goes, and its name in its parent.
  std::pair<Json*, std::string> Slot() {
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
  std::string key_;
  std::optional<Problem> problem_;
};

}  // namespace

Json ParseDocument(const std::string& text) {
  CheckNesting(text);
  DocumentBuilder builder;
  const bool parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!parsed || builder.problem()) {
    if (builder.problem()) throw *builder.problem();
    throw Problem{"", "not valid JSON"};
  }
  return std::move(builder.root());
}

// ---- Typed readers ---------------------------------------------------------------

std::string Describe(const Json& value) {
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

void CheckFields(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed) {
  CheckFields(object, pointer, std::vector<std::string_view>(allowed.begin(), allowed.end()));
}

void CheckFields(const Json& object, const std::string& pointer, const std::vector<std::string_view>& allowed) {
  for (const auto& member : object.items()) {
    const bool known = std::find(allowed.begin(), allowed.end(), member.key()) != allowed.end();
    if (known) continue;
    std::string list;
    for (const std::string_view name : allowed) list += std::string(list.empty() ? "" : ", ") + std::string(name);
    Fail(Child(pointer, member.key()), "unknown field " + Quoted(member.key()) + " (known here: " + list + ")");
  }
}

const Json* Member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const Json& ArrayMember(const Json& object, const char* name, const std::string& pointer) {
  static const Json none = Json::array();
  const Json* member = Member(object, name);
  if (member == nullptr) return none;
  ExpectArray(*member, Child(pointer, name));
  return *member;
}

const Json& ObjectMember(const Json& object, const char* name, const std::string& pointer) {
  static const Json none = Json::object();
  const Json* member = Member(object, name);
  if (member == nullptr) return none;
  ExpectObject(*member, Child(pointer, name));
  return *member;
}

std::uint64_t ReadNumber(const Json& value, const std::string& pointer, std::uint64_t max) {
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

Bytes ReadHex(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  if (text.size() % 2 != 0) {
    Fail(pointer, "hex text " + Quoted(text) + " has an odd number of digits (two digits a byte)");
  }
  std::optional<Bytes> bytes = BytesFromHex(text);
  if (!bytes) Fail(pointer, "hex text " + Quoted(text) + " holds a character that is not a hex digit");
  return std::move(*bytes);
}

std::string ReadGuidText(const Json& value, const std::string& pointer) {
  std::string text = ReadString(value, pointer);
  if (!IsGuidText(text)) {
    Fail(pointer, Quoted(text) + " is not a GUID (expected the braced form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx})");
  }
  return text;
}

std::uint32_t ReadResult(const Json& value, const std::string& pointer) {
  const std::string text = ReadString(value, pointer);
  const std::optional<std::uint32_t> result = ResultFromText(text);
  if (!result) {
    Fail(pointer, Quoted(text) + " is not a result (expected 0x and eight hex digits, such as \"0x80004002\")");
  }
  // A result with its top bit clear is a success.
  if ((*result & 0x80000000u) == 0) Fail(pointer, Quoted(text) + " is a success; a recorded answer is a failure");
  return *result;
}

std::uint32_t ReadParameterId(const std::string& key, const std::string& pointer) {
  const bool digits = !key.empty() && key.size() <= 10 &&
                      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoull(key) > 0xFFFFFFFFull) {
    Fail(pointer, "parameter id " + Quoted(key) + " is not a decimal number from 0 to 4294967295");
  }
  return static_cast<std::uint32_t>(std::stoull(key));
}

namespace {

Bytes LittleEndian(std::uint64_t value, std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

RegistryData ReadRegistryValue(const Json& value, const std::string& pointer) {
  ExpectObject(value, pointer);
  CheckFields(value, pointer, kRegistryForms, {kRawType, kRawHex});
  const bool raw = value.contains(kRawType) || value.contains(kRawHex);
  if (raw) {
    if (!value.contains(kRawType) || !value.contains(kRawHex) || value.size() != 2) {
      Fail(pointer, "a raw registry value has exactly \"type\" and \"hex\"");
    }
    return {static_cast<std::uint32_t>(ReadNumber(value[kRawType], Child(pointer, kRawType), 0xFFFFFFFFu)),
            ReadHex(value[kRawHex], Child(pointer, kRawHex))};
  }
  if (value.size() != 1) {
    Fail(pointer,
         "a registry value is one of {\"sz\": text}, {\"dword\": n}, {\"qword\": n}, {\"binary\": hex}, "
         "{\"multi_sz\": [texts]} or {\"type\": n, \"hex\": hex}");
  }
  const std::string& kind = value.begin().key();
  const Json& data = value.begin().value();
  const std::string at = Child(pointer, kind);
  switch (*ValueOf(kRegistryForms, kind)) {
    case RegistryForm::Sz:
      return {kRegSz, StringData(Utf16FromUtf8(ReadString(data, at)))};
    case RegistryForm::Dword:
      return {kRegDword, LittleEndian(ReadNumber(data, at, 0xFFFFFFFFu), 4)};
    case RegistryForm::Qword:
      return {kRegQword, LittleEndian(ReadNumber(data, at, std::numeric_limits<std::uint64_t>::max()), 8)};
    case RegistryForm::Binary:
      return {kRegBinary, ReadHex(data, at)};
    case RegistryForm::MultiSz:
      break;
  }
  ExpectArray(data, at);
  std::vector<std::wstring> texts;
  for (std::size_t i = 0; i < data.size(); ++i) texts.push_back(Utf16FromUtf8(ReadString(data[i], Child(at, i))));
  return {kRegMultiSz, MultiStringData(texts)};
}

FxAnswerForm ReadFxAnswer(const Json& value, const std::string& pointer) {
  ExpectObject(value, pointer);
  CheckFields(value, pointer, kFxAnswerKinds);
  if (value.size() != 1) {
    Fail(pointer, "an answer is one of {\"empty\": true}, {\"ui4\": n}, {\"blob\": hex}, {\"lpwstr\": text} or "
                  "{\"failed\": result}");
  }
  const std::string& kind = value.begin().key();
  const Json& data = value.begin().value();
  const std::string at = Child(pointer, kind);
  FxAnswerForm answer;
  answer.kind = *ValueOf(kFxAnswerKinds, kind);
  switch (answer.kind) {
    case FxAnswerKind::Empty:
      if (!ReadBool(data, at)) Fail(at, "\"empty\" is true or left out");
      break;
    case FxAnswerKind::Ui4:
      answer.number = static_cast<std::uint32_t>(ReadNumber(data, at, 0xFFFFFFFFu));
      break;
    case FxAnswerKind::Blob:
      answer.blob = ReadHex(data, at);
      break;
    case FxAnswerKind::Text:
      answer.text = ReadString(data, at);
      break;
    case FxAnswerKind::Failed:
      answer.number = ReadResult(data, at);
      answer.text = data.get<std::string>();
      break;
  }
  return answer;
}

}  // namespace machinefile
