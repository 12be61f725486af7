// A block's bytes as the values of its layout's fields, and back: a value is
// stored as the representable value nearest to it. Fixed point is shown
// exactly; floating point and dB levels as the shortest text that stores the
// same bits again. Either way, what `get` shows `set` takes back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Layout.h"

namespace korvanectl::layout {

// One stored value as shown.
struct Shown {
  std::string text;    // "-6.0206", "17", "-inf" (a dB field holding 0), "nan" (f32)
  double number = 0;   // the text as a number (not finite for "-inf", "inf", "nan")
  bool whole = false;  // of a whole-number field: an integer, in JSON too
};

struct FieldValues {
  const Field* field = nullptr;
  std::vector<Shown> values;  // `count` of them
};

// The stored bits nearest to a value in the field's shown unit, or nothing
// when the form cannot hold it. min and max are not looked at.
std::optional<std::uint32_t> Encode(const Field& field, double shown);
// The stored bits as shown. Throws LayoutError for a dB field holding a
// value below zero, which has no level in dB.
Shown Show(const Field& field, std::uint32_t raw);

// Every field of the block. Throws LayoutError when the layout does not
// describe a block of this size, or a value cannot be shown.
std::vector<FieldValues> ReadBlock(const Layout& layout, const std::vector<std::uint8_t>& block);
// "name = value" (with the unit after the value, arrays comma-separated).
std::string FieldLine(const FieldValues& values);

// The block with the named fields changed, each assignment "name=value" (an
// array: "name=v1,v2,..."). Throws LayoutError, naming the field, for an
// unknown field, a field named twice, a value that is not a number, outside
// min/max or outside what the field's type holds, and for a block the layout
// does not describe; `block` itself is never changed.
std::vector<std::uint8_t> Assign(const Layout& layout, const std::vector<std::uint8_t>& block,
                                 const std::vector<std::string>& assignments);

}  // namespace korvanectl::layout
