/*
 * Turns decoded layout values into JSON or text, and turns layout problems into usage errors that
 * name the layout's file. FieldsJson and FieldsText take the same list of field values and keep
 * its order when they walk it.
 */
#include "FieldsOption.h"

#include <cmath>

#include "Errors.h"
#include "Files.h"

namespace korvanectl {

namespace {

// JSON has no notation for infinity or NaN, so those go out as their text. The integer cast makes
// a whole 3 print as 3, not 3.0.
Json Number(const layout::Shown& shown) {
  if (!std::isfinite(shown.number)) return shown.text;
  if (shown.whole) return static_cast<std::int64_t>(shown.number);
  return shown.number;
}

}  // namespace

UsageError LayoutUsageError(const std::string& file, const std::string& what) {
  return UsageError("layout '" + file + "': " + what);
}

layout::Layout ReadLayoutOption(const std::string& file) {
  return WithLayout(file, [&] { return layout::ReadLayoutFile(FilePath(file)); });
}

void CheckLayoutFor(const layout::Layout& layout, const std::string& file, const std::string& path,
                    const std::string& parameterId) {
  if (const std::optional<std::string> other = layout::OtherBlock(layout, path, parameterId)) {
    throw LayoutUsageError(file, "it " + *other);
  }
}

Json FieldsJson(const std::vector<layout::FieldValues>& values) {
  Json fields = Json::object();
  for (const layout::FieldValues& field : values) {
    // A field without a count gives a bare value, so its list must hold at least one entry.
    if (!field.field->array) {
      fields[field.field->name] = Number(field.values.front());
      continue;
    }
    Json list = Json::array();
    for (const layout::Shown& shown : field.values) list.push_back(Number(shown));
    fields[field.field->name] = std::move(list);
  }
  return fields;
}

std::string FieldsText(const std::vector<layout::FieldValues>& values) {
  std::string text;
  for (const layout::FieldValues& field : values) text += layout::FieldLine(field) + "\n";
  return text;
}

}  // namespace korvanectl
