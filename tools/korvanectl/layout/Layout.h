// A layout: what the bytes of one parameter block mean, field by field, as a
// JSON file describes them. Read and checked whole before any block is
// touched, so that a layout that cannot be right is refused up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FieldType.h"

namespace korvanectl::layout {

// A layout, a value or a block that does not fit; the text names the field.
struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest block and the largest layout file this reads: far beyond any
// module's block, small enough that a wrong file costs nothing.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 20;
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 20;

struct Field {
  Field(std::string fieldName, std::size_t at, FieldType form)
      : name(std::move(fieldName)), offset(at), type(std::move(form)) {}

  std::string name;
  std::size_t offset = 0;
  FieldType type;
  std::size_t count = 1;  // more than one: an array, its values comma-separated
  bool array = false;     // `count` was given
  std::string unit;       // "dB": shown and taken as 20*log10 of the stored value
  std::optional<double> min;  // in the shown unit
  std::optional<double> max;

  bool Decibels() const { return unit == "dB"; }
  std::size_t End() const { return offset + type.Bytes() * count; }
  // "bytes 4 to 7", for messages.
  std::string Span() const;
};

struct Layout {
  std::string description;
  std::optional<std::string> module;     // the module GUID the layout is for, as written
  std::optional<std::string> parameter;  // and the parameter id
  std::optional<std::size_t> size;       // the block's size, when the layout fixes it
  std::vector<Field> fields;             // in the file's order

  const Field* Find(const std::string& name) const;
  // The names, in the file's order, comma-separated.
  std::string Names() const;
};

// Reads a layout from its JSON text. Throws LayoutError naming what is wrong.
Layout ParseLayout(const std::string& text);
// Reads a layout file (a regular file of at most kMaxFileBytes). Throws
// LayoutError, whose text does not name the file: the caller does.
Layout ReadLayoutFile(const std::filesystem::path& file);

// Why the layout is not for the block a module path and parameter id name
// ("describes parameter 12 of module (any), not parameter 3 of {...}"), or
// nothing when it may be: the module GUID, the part of the path after
// "/Modules/", and the parameter id compare without regard to letter case;
// of a path without a module GUID only the parameter is compared.
std::optional<std::string> OtherBlock(const Layout& layout, const std::string& path, const std::string& parameterId);

// Whether a block of `size` bytes is one the layout describes: the size it
// fixes, or large enough for every field. Throws LayoutError otherwise.
void CheckBlockSize(const Layout& layout, std::size_t size);

}  // namespace korvanectl::layout
