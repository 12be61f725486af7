#include "Layout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "unicode/Unicode.h"

namespace korvanectl::layout {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxFields = 4096;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxUnitBytes = 16;
// A layout nests three deep; far more is not a layout.
constexpr std::size_t kMaxDepth = 64;

// Letters, digits, '_', '.' and '-', a letter or '_' first: a name that a
// shell passes as is and that name=value splits without doubt.
bool IsFieldName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!unicode::NextFromUtf8(text, at)) return false;
  }
  return true;
}

// Line and column (from 1) of a byte offset, for a text that is not JSON.
std::string Position(const std::string& text, std::size_t at) {
  at = std::min(at, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t column = lineStart == std::string::npos || at == 0 ? at + 1 : at - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Where the first array or object nested deeper than kMaxDepth opens, or
// nothing. Where the text is not JSON this may be wrong, but only past the
// point where the parser stops.
std::optional<std::size_t> TooDeep(const std::string& text) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      // A text, skipped with what it escapes.
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
    } else if (c == '[' || c == '{') {
      if (depth == kMaxDepth) return at;
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// A whole number in [0, limit], or nothing.
std::optional<std::size_t> Count(const Json& value, std::size_t limit) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  const auto number = value.get<std::uint64_t>();
  if (number > limit) return std::nullopt;
  return static_cast<std::size_t>(number);
}

// Which member of a layout holds a number beyond a double's range: the JSON
// parser stops there without saying where, so the text is read again with
// only the way to each value kept.
class MemberTracker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    open_.back().key = name;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override {
    stop_ = position;
    return false;
  }

  // The bytes read when the parser stopped.
  std::size_t Stop() const { return stop_; }

  // "field #1: 'max' ", "'size' " or nothing (the document itself), for the
  // value being read when the parser stopped.
  std::string Member() const {
    if (open_.empty() || open_[0].array) return "";
    if (open_[0].key == "fields" && open_.size() >= 2 && open_[1].array) {
      const std::size_t index = open_.size() == 2 ? open_[1].items : open_[1].items - 1;
      const bool inField = open_.size() >= 3 && !open_[2].array;
      return "field #" + std::to_string(index + 1) + ": " + (inField ? "'" + open_[2].key + "' " : "");
    }
    return "'" + open_[0].key + "' ";
  }

 private:
  struct Level {
    bool array;
    std::size_t items = 0;  // of an array: the values begun in it
    std::string key;        // of an object: the latest key
  };

  bool Value() {
    if (!open_.empty() && open_.back().array) ++open_.back().items;
    return true;
  }
  bool Open(bool array) {
    Value();
    open_.push_back({array, 0, ""});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::vector<Level> open_;
  std::size_t stop_ = 0;
};

class FieldReader {
 public:
  FieldReader(const Json& item, std::size_t position) : item_(item) {
    prefix_ = "field #" + std::to_string(position + 1) + ": ";
  }

  Field Read() {
    if (!item_.is_object()) throw Problem("is not an object");
    const auto name = item_.find("name");
    if (name == item_.end()) throw Problem("has no name");
    if (!name->is_string() || !IsFieldName(name->get<std::string>())) {
      throw Problem("name " + name->dump() + " is not a field name (letters, digits, '_', '.', '-', at most " +
                    std::to_string(kMaxNameBytes) + " bytes, a letter or '_' first)");
    }
    prefix_ = "field '" + name->get<std::string>() + "': ";
    for (const auto& [key, value] : item_.items()) {
      static const char* const kKeys[] = {"name", "offset", "type", "count", "unit", "min", "max"};
      if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ==
          std::end(kKeys)) {
        throw Problem("unknown key '" + key + "' (a field takes name, offset, type, count, unit, min, max)");
      }
    }
    Field field{name->get<std::string>(), Offset(), Type()};
    if (const auto count = item_.find("count"); count != item_.end()) {
      const std::optional<std::size_t> n = Count(*count, kMaxBlockBytes);
      if (!n || *n == 0) throw Problem("count must be a whole number from 1 to " + std::to_string(kMaxBlockBytes));
      field.count = *n;
      field.array = true;
    }
    if (field.offset + field.type.Bytes() * field.count > kMaxBlockBytes) {
      throw Problem(field.Span() + " runs past the largest block a layout describes (" +
                    std::to_string(kMaxBlockBytes) + " bytes)");
    }
    if (const auto unit = item_.find("unit"); unit != item_.end()) {
      if (!unit->is_string() || unit->get<std::string>().size() > kMaxUnitBytes) {
        throw Problem("unit must be a text of at most " + std::to_string(kMaxUnitBytes) + " bytes");
      }
      field.unit = unit->get<std::string>();
    }
    field.min = Limit("min");
    field.max = Limit("max");
    if (field.min && field.max && *field.min > *field.max) throw Problem("min is above max");
    return field;
  }

 private:
  LayoutError Problem(const std::string& what) const { return LayoutError(prefix_ + what); }

  std::size_t Offset() const {
    const auto offset = item_.find("offset");
    if (offset == item_.end()) throw Problem("has no offset");
    const std::optional<std::size_t> n = Count(*offset, kMaxBlockBytes);
    if (!n) throw Problem("offset must be a whole number of bytes, at most " + std::to_string(kMaxBlockBytes));
    return *n;
  }

  FieldType Type() const {
    const auto type = item_.find("type");
    if (type == item_.end()) throw Problem("has no type");
    if (!type->is_string()) throw Problem("type must be a text such as \"u16\" or \"q1.15\"");
    std::string problem;
    std::optional<FieldType> parsed = FieldType::Parse(type->get<std::string>(), problem);
    if (!parsed) throw Problem(problem);
    return *parsed;
  }

  std::optional<double> Limit(const char* key) const {
    const auto limit = item_.find(key);
    if (limit == item_.end()) return std::nullopt;
    if (!limit->is_number()) throw Problem(std::string(key) + " must be a number (in the shown unit)");
    return limit->get<double>();
  }

  const Json& item_;
  std::string prefix_;
};

void CheckOverlaps(const Layout& layout) {
  std::vector<const Field*> byOffset;
  for (const Field& field : layout.fields) byOffset.push_back(&field);
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [](const Field* a, const Field* b) { return a->offset < b->offset; });
  for (std::size_t i = 1; i < byOffset.size(); ++i) {
    const Field& before = *byOffset[i - 1];
    const Field& after = *byOffset[i];
    if (after.offset < before.End()) {
      throw LayoutError("fields '" + before.name + "' (" + before.Span() + ") and '" + after.name + "' (" +
                        after.Span() + ") overlap");
    }
  }
}

std::optional<std::string> Text(const Json& document, const char* key) {
  const auto value = document.find(key);
  if (value == document.end()) return std::nullopt;
  if (!value->is_string()) throw LayoutError(std::string("'") + key + "' must be a text");
  return value->get<std::string>();
}

}  // namespace

std::string Field::Span() const {
  return End() - offset == 1 ? "byte " + std::to_string(offset)
                             : "bytes " + std::to_string(offset) + " to " + std::to_string(End() - 1);
}

const Field* Layout::Find(const std::string& name) const {
  const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
  return found == fields.end() ? nullptr : &*found;
}

std::string Layout::Names() const {
  std::string names;
  for (const Field& field : fields) names += (names.empty() ? "" : ", ") + field.name;
  return names;
}

Layout ParseLayout(const std::string& text) {
  // Text that is not UTF-8 is refused whole, before anything in it is read.
  if (!IsUtf8(text)) throw LayoutError("is not UTF-8 text");
  // Whatever is wrong first in the text is what is said.
  const std::optional<std::size_t> deep = TooDeep(text);
  const auto tooDeep = [&] {
    return LayoutError("nests deeper than " + std::to_string(kMaxDepth) + " levels (" + Position(text, *deep) + ")");
  };
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& e) {
    const std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    if (deep && *deep < at) throw tooDeep();
    throw LayoutError("is not JSON (" + Position(text, at) + ")");
  } catch (const Json::out_of_range&) {
    // The only range the parser checks: a number too large for a double.
    MemberTracker tracker;
    Json::sax_parse(text, &tracker);
    if (deep && *deep < tracker.Stop()) throw tooDeep();
    throw LayoutError(tracker.Member() + "holds a number beyond a double's range");
  }
  if (deep) throw tooDeep();
  if (!document.is_object()) throw LayoutError("is not a layout: a layout is a JSON object with \"fields\"");
  for (const auto& [key, value] : document.items()) {
    if (key != "description" && key != "module" && key != "parameter" && key != "size" && key != "fields") {
      throw LayoutError("unknown key '" + key + "' (a layout takes description, module, parameter, size, fields)");
    }
  }
  Layout layout;
  layout.description = Text(document, "description").value_or("");
  layout.module = Text(document, "module");
  layout.parameter = Text(document, "parameter");
  if (const auto size = document.find("size"); size != document.end()) {
    layout.size = Count(*size, kMaxBlockBytes);
    if (!layout.size) throw LayoutError("size must be a whole number of bytes, at most " + std::to_string(kMaxBlockBytes));
  }
  const auto fields = document.find("fields");
  if (fields == document.end() || !fields->is_array() || fields->empty()) {
    throw LayoutError("has no fields: \"fields\" is a list of at least one field");
  }
  if (fields->size() > kMaxFields) throw LayoutError("has more than " + std::to_string(kMaxFields) + " fields");
  for (std::size_t i = 0; i < fields->size(); ++i) {
    Field field = FieldReader((*fields)[i], i).Read();
    if (layout.Find(field.name)) throw LayoutError("field '" + field.name + "' is named twice");
    layout.fields.push_back(std::move(field));
  }
  CheckOverlaps(layout);
  if (layout.size) {
    for (const Field& field : layout.fields) {
      if (field.End() > *layout.size) {
        throw LayoutError("field '" + field.name + "' (" + field.Span() + ") runs past the layout's size of " +
                          std::to_string(*layout.size) + " bytes");
      }
    }
  }
  return layout;
}

Layout ReadLayoutFile(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error) throw LayoutError("cannot be read: " + error.message());
  if (!std::filesystem::is_regular_file(status)) throw LayoutError("is not a regular file");
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  if (error) throw LayoutError("cannot be read: " + error.message());
  if (bytes > kMaxFileBytes) {
    throw LayoutError("holds " + std::to_string(bytes) + " bytes, more than a layout's " +
                      std::to_string(kMaxFileBytes));
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LayoutError("cannot be read: " + std::generic_category().message(errno != 0 ? errno : EIO));
  std::ostringstream text;
  if (bytes > 0) text << in.rdbuf();
  if (in.bad()) throw LayoutError("cannot be read");
  // The file may have grown since its size was asked.
  if (text.str().size() > kMaxFileBytes) throw LayoutError("holds more than a layout's " + std::to_string(kMaxFileBytes) + " bytes");
  return ParseLayout(text.str());
}

std::optional<std::string> OtherBlock(const Layout& layout, const std::string& path, const std::string& parameterId) {
  const std::string marker = "/Modules/";
  const std::size_t at = path.rfind(marker);
  std::string guid;
  if (at != std::string::npos) {
    const std::size_t start = at + marker.size();
    guid = path.substr(start, path.find('/', start) - start);
  }
  const bool otherModule = layout.module && !guid.empty() && Lower(*layout.module) != Lower(guid);
  const bool otherParameter = layout.parameter && Lower(*layout.parameter) != Lower(parameterId);
  if (!otherModule && !otherParameter) return std::nullopt;
  return "describes parameter " + layout.parameter.value_or("(any)") + " of module " + layout.module.value_or("(any)") +
         ", not parameter " + parameterId + " of " + (guid.empty() ? path : guid);
}

void CheckBlockSize(const Layout& layout, std::size_t size) {
  if (layout.size && *layout.size != size) {
    throw LayoutError("size mismatch: the block holds " + std::to_string(size) + " bytes, the layout describes " +
                      std::to_string(*layout.size));
  }
  for (const Field& field : layout.fields) {
    if (field.End() > size) {
      throw LayoutError("field '" + field.name + "' (" + field.Span() + ") runs past the block's " +
                        std::to_string(size) + " bytes");
    }
  }
}

}  // namespace korvanectl::layout
