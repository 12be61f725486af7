#include "FieldsOption.h"

#include <algorithm>
#include <cmath>

#include "Errors.h"
#include "Files.h"

namespace korvanectl {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The module GUID a module path names: the part after "Modules/".
std::string ModuleGuidOf(const std::string& path) {
  const std::string marker = "/Modules/";
  const std::size_t at = path.rfind(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  return path.substr(start, path.find('/', start) - start);
}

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
  const std::string guid = ModuleGuidOf(path);
  const bool otherModule = layout.module && !guid.empty() && Lower(*layout.module) != Lower(guid);
  const bool otherParameter = layout.parameter && Lower(*layout.parameter) != Lower(parameterId);
  if (otherModule || otherParameter) {
    throw LayoutUsageError(file, "it describes parameter " + layout.parameter.value_or("(any)") + " of module " +
                                     layout.module.value_or("(any)") + ", not parameter " + parameterId + " of " +
                                     (guid.empty() ? path : guid));
  }
}

Json FieldsJson(const std::vector<layout::FieldValues>& values) {
  Json fields = Json::object();
  for (const layout::FieldValues& field : values) {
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
