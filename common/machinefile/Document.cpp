#include "machinefile/Document.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <cstdint>
#include <limits>
#include <optional>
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

void AppendMember(Json& object, std::string name, Json value) {
  object.get_ptr<Json::object_t*>()->emplace_back(std::move(name), std::move(value));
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

// A parser for the well-formed document, in one pass over the bytes: strings
// are scanned a run at a time and members appended without the ordered map's
// search, so that the time grows with the bytes and the members, never with
// their square. It gives up (nothing) at anything it does not take as the
// standard parser does: any error, a duplicate member, nesting past the
// bound, a fraction or an exponent, an integer beyond 64 bits, an escape it
// does not know, a byte-order mark. The standard parser then reads the text
// again and says what is wrong, where.
class FastParser {
 public:
  explicit FastParser(const std::string& text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> Document() {
    Json value;
    SkipBlanks();
    if (!Value(value, 0)) return std::nullopt;
    SkipBlanks();
    if (at_ != end_) return std::nullopt;
    return value;
  }

 private:
  void SkipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool Literal(const char* word, std::size_t size) {
    if (static_cast<std::size_t>(end_ - at_) < size || std::memcmp(at_, word, size) != 0) return false;
    at_ += size;
    return true;
  }

  bool Value(Json& value, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return Object(value, depth + 1);
      case '[':
        return Array(value, depth + 1);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        value = Json(std::move(text));
        return true;
      }
      case 't':
        value = Json(true);
        return Literal("true", 4);
      case 'f':
        value = Json(false);
        return Literal("false", 5);
      case 'n':
        value = Json(nullptr);
        return Literal("null", 4);
      default:
        return Number(value);
    }
  }

  bool Object(Json& value, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    value = Json::object();
    const Json::object_t& members = *value.get_ptr<Json::object_t*>();
    std::unordered_set<std::string> names;  // once the object is past a few members
    SkipBlanks();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      std::string name;
      if (at_ == end_ || *at_ != '"' || !String(name)) return false;
      if (members.size() < 8) {
        for (const auto& member : members) {
          if (member.first == name) return false;
        }
      } else {
        if (names.empty()) {
          for (const auto& member : members) names.insert(member.first);
        }
        if (!names.insert(name).second) return false;
      }
      SkipBlanks();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      SkipBlanks();
      Json member;
      if (!Value(member, depth)) return false;
      AppendMember(value, std::move(name), std::move(member));
      SkipBlanks();
      if (at_ == end_) return false;
      if (*at_ == '}') {
        ++at_;
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  bool Array(Json& value, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    value = Json::array();
    SkipBlanks();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      Json element;
      if (!Value(element, depth)) return false;
      value.push_back(std::move(element));
      SkipBlanks();
      if (at_ == end_) return false;
      if (*at_ == ']') {
        ++at_;
        return true;
      }
      if (*at_++ != ',') return false;
    }
  }

  // A text: runs of plain ASCII copied whole, other UTF-8 checked as the
  // standard parser checks it, the short escapes and \u of the BMP outside
  // the surrogates.
  bool String(std::string& text) {
    ++at_;
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && static_cast<unsigned char>(*at_) >= 0x20 && static_cast<unsigned char>(*at_) < 0x80 &&
             *at_ != '"' && *at_ != '\\') {
        ++at_;
      }
      text.append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
        std::size_t next = 0;
        if (!unicode::NextFromUtf8(rest, next)) return false;
        text.append(at_, next);
        at_ += next;
        continue;
      }
      if (++at_ == end_) return false;  // the backslash
      const char escaped = *at_++;
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          text.push_back(escaped);
          break;
        case 'b':
          text.push_back('\b');
          break;
        case 'f':
          text.push_back('\f');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 'r':
          text.push_back('\r');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'u': {
          if (end_ - at_ < 4) return false;
          std::uint32_t point = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(*at_++);
            if (digit < 0) return false;
            point = point << 4 | static_cast<std::uint32_t>(digit);
          }
          if (unicode::IsSurrogate(point)) return false;
          unicode::AppendUtf8(text, point);
          break;
        }
        default:
          return false;
      }
    }
  }

  // A whole number that fits in 64 bits, as the standard parser types it:
  // unsigned when it has no sign, signed when negative.
  bool Number(Json& value) {
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    if (*at_ == '0' && at_ + 1 != end_ && at_[1] >= '0' && at_[1] <= '9') return false;
    std::uint64_t number = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      const auto digit = static_cast<std::uint64_t>(*at_++ - '0');
      if (number > (UINT64_MAX - digit) / 10) return false;
      number = number * 10 + digit;
    }
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    if (!negative) {
      value = Json(number);
    } else {
      if (number > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
      value = Json(number == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                       : -static_cast<std::int64_t>(number));
    }
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

Json ParseDocument(const std::string& text) {
  if (std::optional<Json> document = FastParser(text).Document()) return std::move(*document);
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
  if (!value.is_string()) ReadString(value, pointer);  // refuses it
  const std::string& text = value.get_ref<const std::string&>();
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
