// How a machine file writes what it holds: hex text, the shortest form that
// stores a registry value's exact bytes, and the layout of the whole document.
// Shared by winsim's write-back and the snapshot tool, so that a file written
// by either reads the same way and looks the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "machinefile/Hex.h"
#include "machinefile/Vocabulary.h"
#include "unicode/Unicode.h"

namespace machinefile {

// Ordered, so that a document keeps the order its author chose.
using Json = nlohmann::ordered_json;

// The registry types a machine file names.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// UTF-16 code units to UTF-8; nothing for text with a lone surrogate, which
// has no UTF-8 form.
inline std::optional<std::string> Utf8(const std::wstring& units) {
  std::string out;
  for (std::size_t at = 0; at < units.size();) {
    const std::optional<std::uint32_t> point = unicode::NextFromUtf16(units, at);
    if (!point) return std::nullopt;
    unicode::AppendUtf8(out, *point);
  }
  return out;
}

// UTF-16LE bytes of a text as a registry string stores it, with its terminator.
inline Bytes StringData(const std::wstring& text) {
  Bytes data;
  data.reserve((text.size() + 1) * 2);
  for (const wchar_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(unit) & 0xFF));
    data.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(unit) >> 8) & 0xFF));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

inline Bytes MultiStringData(const std::vector<std::wstring>& texts) {
  Bytes data;
  for (const std::wstring& text : texts) {
    const Bytes one = StringData(text);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);  // the list ends with an empty text
  data.push_back(0);
  return data;
}

// The code units of string data with its one terminator at the end; nothing
// when the bytes are not exactly that.
inline std::optional<std::wstring> StringUnits(const Bytes& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::wstring units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  }
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  return units;
}

// The shortest file form that stores exactly these bytes with this type.
inline Json RegistryValueJson(std::uint32_t type, const Bytes& data) {
  const auto rawForm = [&] { return Json{{kRawType, type}, {kRawHex, HexText(data)}}; };
  const auto form = [](RegistryForm kind, Json value) { return Json{{Name(kRegistryForms, kind), std::move(value)}}; };
  switch (type) {
    case kRegSz: {
      const std::optional<std::wstring> units = StringUnits(data);
      if (!units || units->find(L'\0') != std::wstring::npos) return rawForm();
      const std::optional<std::string> text = Utf8(*units);
      if (!text) return rawForm();
      return form(RegistryForm::Sz, *text);
    }
    case kRegDword:
    case kRegQword: {
      const std::size_t size = type == kRegDword ? 4 : 8;
      if (data.size() != size) return rawForm();
      std::uint64_t number = 0;
      for (std::size_t i = 0; i < size; ++i) number |= static_cast<std::uint64_t>(data[i]) << (8 * i);
      return form(type == kRegDword ? RegistryForm::Dword : RegistryForm::Qword, number);
    }
    case kRegBinary:
      return form(RegistryForm::Binary, HexText(data));
    case kRegMultiSz: {
      const std::optional<std::wstring> units = StringUnits(data);
      if (!units) return rawForm();
      std::vector<std::wstring> texts;
      std::size_t start = 0;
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
      if (MultiStringData(texts) != data) return rawForm();
      return form(RegistryForm::MultiSz, std::move(list));
    }
    default:
      return rawForm();
  }
}

// ---- Layout ----------------------------------------------------------------

// A text as JSON writes it, quotes included.
inline std::string Quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace layout {

// Whether JSON writes a text as it is between its quotes: printable ASCII
// without quote or backslash, which is nearly every text of a machine file.
inline bool Plain(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

// A member's name; a name that is not UTF-8 is written with replacement
// characters, as Quoted does.
inline void AppendName(std::string& out, const std::string& name) {
  if (Plain(name)) {
    out += '"';
    out += name;
    out += '"';
  } else {
    out += Quoted(name);
  }
}

// A value that holds no other; a text that is not UTF-8 is refused.
inline void AppendScalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (Plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
      }
      break;
    }
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    default:
      break;
  }
  out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// Appends `value` on one line; false, with `out` left longer than `most`
// bytes, as soon as the line makes it so.
inline bool AppendOneLine(std::string& out, const Json& value, std::size_t most) {
  if (!value.is_structured()) {
    AppendScalar(out, value);
    return out.size() <= most;
  }
  out += value.is_array() ? '[' : '{';
  bool first = true;
  for (const auto& member : value.items()) {
    if (!first) out += ", ";
    first = false;
    if (value.is_object()) {
      AppendName(out, member.key());
      out += ": ";
    }
    if (!AppendOneLine(out, member.value(), most)) return false;
  }
  out += value.is_array() ? ']' : '}';
  return out.size() <= most;
}

}  // namespace layout

inline std::string OneLine(const Json& value) {
  std::string line;
  layout::AppendOneLine(line, value, std::string::npos);
  return line;
}

// Small containers of plain values stay on one line, the way people write
// these files by hand; everything else gets a line a member. Everything is
// written straight into `out`: a line that turns out too long is taken back
// as soon as it is, so no part of the document is laid out twice over.
inline void Pretty(std::string& out, const Json& value, std::size_t indent, std::size_t column) {
  constexpr std::size_t kWidth = 120;
  if (!value.is_structured() || value.empty()) {
    layout::AppendOneLine(out, value, std::string::npos);
    return;
  }
  bool flat = true;
  for (const Json& child : value) {
    if (!child.is_structured()) continue;
    for (const Json& grandchild : child) flat = flat && !grandchild.is_structured();
  }
  if (flat && column < kWidth) {
    const std::size_t start = out.size();
    if (layout::AppendOneLine(out, value, start + (kWidth - column))) return;
    out.resize(start);
  }
  // A long list of short pairs (links, mostly) fills its lines.
  const bool pairs = value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) {
                       return item.is_array() && item.size() <= 4 &&
                              std::none_of(item.begin(), item.end(), [](const Json& v) { return v.is_structured(); });
                     });
  if (pairs) {
    out += "[\n";
    out.append(indent + 2, ' ');
    std::size_t at = indent + 2;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
      item.clear();
      layout::AppendOneLine(item, value[i], std::string::npos);
      if (i + 1 < value.size()) item += ',';
      if (at > indent + 2 && at + 1 + item.size() > kWidth) {
        out += '\n';
        out.append(indent + 2, ' ');
        at = indent + 2;
      } else if (at > indent + 2) {
        out += ' ';
        ++at;
      }
      out += item;
      at += item.size();
    }
    out += '\n';
    out.append(indent, ' ');
    out += ']';
    return;
  }
  out += value.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (const auto& member : value.items()) {
    if (!first) out += ",\n";
    first = false;
    out.append(indent + 2, ' ');
    std::size_t at = indent + 2;
    if (value.is_object()) {
      const std::size_t start = out.size();
      layout::AppendName(out, member.key());
      out += ": ";
      at += out.size() - start;
    }
    Pretty(out, member.value(), indent + 2, at);
  }
  out += '\n';
  out.append(indent, ' ');
  out += value.is_array() ? ']' : '}';
}

// The whole document as a machine file holds it, ending in a line feed.
inline std::string DocumentText(const Json& doc) {
  std::string text;
  Pretty(text, doc, 0, 0);
  text += '\n';
  return text;
}

}  // namespace machinefile
