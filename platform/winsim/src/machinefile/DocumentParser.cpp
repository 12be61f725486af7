#include "DocumentParser.h"

#include <utility>
#include <vector>

namespace winsim::detail {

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
        throw FileProblem{"line " + std::to_string(line) + ", column " + std::to_string(column),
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
      problem_ = FileProblem{Child(Pointer(), name), Quoted(name) + " is given twice in this object"};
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
    problem_ = FileProblem{position, "not valid JSON: " + text};
    return false;
  }

  Json& root() { return root_; }
  const std::optional<FileProblem>& problem() const { return problem_; }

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
  std::optional<FileProblem> problem_;
};

}  // namespace

Json ParseDocument(const std::string& text) {
  CheckNesting(text);
  DocumentBuilder builder;
  const bool parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!parsed || builder.problem()) {
    if (builder.problem()) throw *builder.problem();
    throw FileProblem{"", "not valid JSON"};
  }
  return std::move(builder.root());
}

}  // namespace winsim::detail
