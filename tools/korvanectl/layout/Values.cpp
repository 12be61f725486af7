#include "Values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "NumberText.h"

namespace korvanectl::layout {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The fewest decimals in fixed notation that store the same bits.
std::string FewestDecimals(const Field& field, double value, std::uint32_t raw) {
  for (int decimals = 0; decimals <= std::numeric_limits<double>::max_digits10; ++decimals) {
    const std::string text = Fixed(value, decimals);
    const std::optional<double> back = ParseNumber(text);
    if (back && Encode(field, *back) == raw) return text;
  }
  return Shortest(value);
}

// The stored bits as shown without a unit: whole numbers and fixed point
// exactly (N fraction bits take at most N decimals), floats as their
// shortest text.
std::string PlainText(const FieldType& type, std::uint32_t raw) {
  const double stored = type.Value(raw);
  if (!std::isfinite(stored)) return Shortest(stored);
  if (type.IsWhole()) return Fixed(stored, 0);
  if (type.IsFloat()) return ShortestFloat(raw, [&](double back) { return type.Nearest(back); });
  std::string text = Fixed(stored, static_cast<int>(type.FractionBits()));
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string ShownText(const Field& field, std::uint32_t raw) {
  const double stored = field.type.Value(raw);
  if (field.Decibels()) {
    if (std::isnan(stored)) return "nan";
    if (stored < 0) {
      throw LayoutError("field '" + field.name + "' holds " + PlainText(field.type, raw) +
                        ", below zero, which has no level in dB");
    }
    if (stored == 0 || std::isinf(stored)) return Shortest(stored == 0 ? -kInfinity : stored);
    return FewestDecimals(field, 20 * std::log10(stored), raw);
  }
  return PlainText(field.type, raw);
}

// "0 to 255", what a field's type holds.
std::string Holds(const FieldType& type) {
  return Shortest(type.Lowest()) + " to " + Shortest(type.Highest());
}

std::string WithUnit(const std::string& value, const Field& field) {
  return field.unit.empty() ? value : value + " " + field.unit;
}

// The bits of one value as typed, checked against min, max and the type.
std::uint32_t Parse(const Field& field, const std::string& text, const std::string& prefix) {
  std::optional<double> value = ParseNumber(text);
  if (!value && field.Decibels() && text == "-inf") value = -kInfinity;
  if (!value) {
    throw LayoutError(prefix + "'" + text + "' is not a number" +
                      (field.Decibels() ? " (a level in dB, or -inf for a linear 0)" : ""));
  }
  if (field.min && *value < *field.min) {
    throw LayoutError(prefix + text + " is below the field's min of " + WithUnit(Shortest(*field.min), field));
  }
  if (field.max && *value > *field.max) {
    throw LayoutError(prefix + text + " is above the field's max of " + WithUnit(Shortest(*field.max), field));
  }
  const std::optional<std::uint32_t> raw = Encode(field, *value);
  if (!raw) {
    const std::string what = field.Decibels() ? text + " dB (linear " + Shortest(std::pow(10.0, *value / 20)) + ")" : text;
    throw LayoutError(prefix + what + " is not representable in " + field.type.Name() + ", which holds " +
                      Holds(field.type));
  }
  return *raw;
}

std::vector<std::string> SplitValues(const std::string& text) {
  std::vector<std::string> values;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    values.push_back(text.substr(start, comma - start));
  }
  values.push_back(text.substr(start));
  return values;
}

}  // namespace

std::optional<std::uint32_t> Encode(const Field& field, double shown) {
  if (!field.Decibels()) return field.type.Nearest(shown);
  if (std::isnan(shown)) return std::nullopt;
  return field.type.Nearest(shown == -kInfinity ? 0.0 : std::pow(10.0, shown / 20));
}

Shown Show(const Field& field, std::uint32_t raw) {
  Shown shown;
  shown.text = ShownText(field, raw);
  shown.whole = field.type.IsWhole() && !field.Decibels();
  const std::optional<double> number = ParseNumber(shown.text);
  shown.number = number ? *number
                 : shown.text == "nan" ? std::numeric_limits<double>::quiet_NaN()
                 : shown.text == "-inf" ? -kInfinity
                                        : kInfinity;
  return shown;
}

std::vector<FieldValues> ReadBlock(const Layout& layout, const std::vector<std::uint8_t>& block) {
  CheckBlockSize(layout, block.size());
  std::vector<FieldValues> all;
  for (const Field& field : layout.fields) {
    FieldValues values{&field, {}};
    for (std::size_t i = 0; i < field.count; ++i) {
      values.values.push_back(Show(field, field.type.Load(block.data() + field.offset + i * field.type.Bytes())));
    }
    all.push_back(std::move(values));
  }
  return all;
}

std::string FieldLine(const FieldValues& values) {
  std::string joined;
  for (const Shown& shown : values.values) joined += (joined.empty() ? "" : ",") + shown.text;
  return values.field->name + " = " + WithUnit(joined, *values.field);
}

std::vector<std::uint8_t> Assign(const Layout& layout, const std::vector<std::uint8_t>& block,
                                 const std::vector<std::string>& assignments) {
  CheckBlockSize(layout, block.size());
  std::vector<std::uint8_t> changed = block;
  std::vector<const Field*> done;
  for (const std::string& assignment : assignments) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
      throw LayoutError("'" + assignment + "' is not name=value (the layout's fields: " + layout.Names() + ")");
    }
    const std::string name = assignment.substr(0, equals);
    const Field* field = layout.Find(name);
    if (!field) throw LayoutError("unknown field '" + name + "' (the layout's fields: " + layout.Names() + ")");
    if (std::find(done.begin(), done.end(), field) != done.end()) {
      throw LayoutError("field '" + name + "' is given twice");
    }
    done.push_back(field);
    const std::vector<std::string> values = SplitValues(assignment.substr(equals + 1));
    if (values.size() != field->count) {
      throw LayoutError("field '" + name + "' takes " + std::to_string(field->count) +
                        (field->count == 1 ? " value" : " comma-separated values") + "; got " +
                        std::to_string(values.size()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string prefix = field->array ? "field '" + name + "' value " + std::to_string(i + 1) + ": "
                                              : "field '" + name + "': ";
      field->type.Store(Parse(*field, values[i], prefix), changed.data() + field->offset + i * field->type.Bytes());
    }
  }
  return changed;
}

}  // namespace korvanectl::layout
