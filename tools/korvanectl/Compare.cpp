/*
 * Finds how two recorded machines differ and gives the result as text or as JSON. Compare pairs
 * the firmware modules and FX values of both recordings by a text key and collects what stands on
 * one side alone or is unlike. DifferencesText and AddDifferences each read that result without
 * changing it, so either can be called, in any order. The result points into both recordings and
 * the layout list, which must therefore outlive it and stay unmoved. Where a layout reads both
 * blocks their differing fields are given; otherwise the text falls back to rows of bytes.
 */
#include "Compare.h"

#include <algorithm>
#include <map>

#include "Library.h"
#include "Text.h"
#include "layout/Values.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

// Rows of the bytes side by side, and how many differing rows a block shows
// before the rest is counted only.
constexpr std::size_t kRowBytes = 8;
constexpr std::size_t kMostRows = 8;

// Folds A to Z alone, whatever the locale, and leaves the bytes of other UTF-8 characters as they
// are.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// What names a DSP module on any machine of the same make.
std::string Key(const RecordedFirmwareModule& module) {
  // A sorted copy, so that two recordings listing the same ids in another order still give one
  // key. Ids B and A, pin 3, type code 7 and guid {AB} give "A|B| 3 7 {ab}". The ids keep their
  // letter case; the guid does not.
  std::vector<std::string> ids = module.deviceIds;
  std::sort(ids.begin(), ids.end());
  // Without device ids the adapter has to tell modules apart, or equal modules of two adapters
  // would share a key.
  std::string key = ids.empty() ? "adapter " + module.adapter : "";
  for (const std::string& id : ids) key += id + "|";
  return key + " " + std::to_string(module.pin) + " " + std::to_string(module.typeCode) + " " + Lower(module.guid);
}

// The module guid and the endpoint's own text are not part of the key, so a value is paired even
// when those differ between the recordings.
std::string Key(const RecordedApoValue& value) {
  return value.deviceId + "/" + value.endpointName + " " + Lower(value.name);
}

// Parameter ids are decimal text; "012" and "12" are one id.
bool SameParameter(const std::string& a, const std::string& b) {
  const std::optional<std::uint64_t> x = ParseCount(a);
  const std::optional<std::uint64_t> y = ParseCount(b);
  // When either id is not a number both are compared as text, ignoring letter case. FX value names
  // come through here too, by way of LayoutFor.
  return x && y ? *x == *y : Lower(a) == Lower(b);
}

// The first layout that fits wins, so the order of the list matters. A layout that names no module
// or no parameter fits nothing here. The pointer returned leads into the caller's list.
const layout::Layout* LayoutFor(const std::vector<layout::Layout>& layouts, const std::string& guid,
                                const std::string& parameterId) {
  for (const layout::Layout& layout : layouts) {
    if (layout.module && layout.parameter && Lower(*layout.module) == Lower(guid) &&
        SameParameter(*layout.parameter, parameterId)) {
      return &layout;
    }
  }
  return nullptr;
}

// The four-iterator mismatch stops at the end of the shorter block. When that block is the
// beginning of the longer one, the answer is its length: 4 equal bytes against the same 4 and 2
// more give 4. Nothing is returned just when the blocks are equal.
std::optional<std::size_t> FirstDifference(const Block& a, const Block& b) {
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (x == a.end() && y == b.end()) return std::nullopt;
  return static_cast<std::size_t>(x - a.begin());
}

// Two passes: the first takes a's parameters, changed or missing in b, and the second adds those
// that b alone has. The result thus follows a's order, then b's.
std::vector<BlockDifference> CompareBlocks(const RecordedFirmwareModule& a, const RecordedFirmwareModule& b,
                                           const std::vector<layout::Layout>& layouts) {
  std::vector<BlockDifference> blocks;
  // A linear search rather than a map, because ids match by SameParameter and not by their exact
  // text.
  const auto find = [](const RecordedFirmwareModule& module, const std::string& id) -> const Block* {
    for (const auto& [parameterId, block] : module.parameters) {
      if (SameParameter(parameterId, id)) return &block;
    }
    return nullptr;
  };
  for (const auto& [id, block] : a.parameters) {
    const Block* other = find(b, id);
    if (other != nullptr && *other == block) continue;
    BlockDifference difference{id, block, std::nullopt, std::nullopt, LayoutFor(layouts, a.guid, id)};
    if (other != nullptr) {
      difference.b = *other;
      // The blocks are known to be unequal here, so this holds a value whenever both sides do.
      // DifferencesText relies on that when it reads it unchecked.
      difference.firstDifference = FirstDifference(block, *other);
    }
    blocks.push_back(std::move(difference));
  }
  for (const auto& [id, block] : b.parameters) {
    if (find(a, id) == nullptr) {
      blocks.push_back({id, std::nullopt, block, std::nullopt, LayoutFor(layouts, b.guid, id)});
    }
  }
  return blocks;
}

// Compares the content alone. A block against a number is a difference, since each is empty on the
// other side.
bool SameValue(const RecordedApoValue& a, const RecordedApoValue& b) {
  return a.block == b.block && a.number == b.number && a.unusable == b.unusable;
}

// The high four bits come first: 0x3f gives "3f".
std::string Hex2(std::uint8_t byte) {
  static const char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 15]};
}

// One side of a row: its bytes, blanks where the block has ended.
std::string RowBytes(const Block& block, std::size_t start) {
  // The text is 23 columns wide whatever the block holds (8 pairs and 7 spaces), which keeps the
  // bar between the sides in line.
  std::string text;
  for (std::size_t i = start; i < start + kRowBytes; ++i) {
    text += (i == start ? "" : " ") + (i < block.size() ? Hex2(block[i]) : std::string("  "));
  }
  return text;
}

// Right-aligned in 5 columns, so 16 gets three leading spaces. A longer offset is written whole
// and widens its row.
std::string Offset(std::size_t offset) {
  std::string text = std::to_string(offset);
  return std::string(text.size() < 5 ? 5 - text.size() : 0, ' ') + text;
}

// The rows that differ, side by side, bounded.
void BytesSideBySide(const Block& a, const Block& b, std::string& out) {
  std::size_t shown = 0;
  std::size_t more = 0;
  // Runs to the end of the longer block, so its tail counts as differing. With 10 and 20 bytes the
  // rows start at 0, 8 and 16, and at 16 the left side is blank.
  for (std::size_t start = 0; start < std::max(a.size(), b.size()); start += kRowBytes) {
    const auto slice = [&](const Block& block) {
      // Both ends are clamped to the block's size. At row 16 of a 10-byte block both become 10 and
      // the slice is empty, where unclamped iterators would pass the end.
      const std::size_t from = std::min(start, block.size());
      return Block(block.begin() + static_cast<std::ptrdiff_t>(from),
                   block.begin() + static_cast<std::ptrdiff_t>(std::min(start + kRowBytes, block.size())));
    };
    if (slice(a) == slice(b)) continue;
    if (shown == kMostRows) {
      // The loop goes on past the limit to count the rest: 20 differing rows print 8 and then
      // report 12 more.
      ++more;
      continue;
    }
    ++shown;
    std::string row = "    " + Offset(start) + "  " + RowBytes(a, start) + " | " + RowBytes(b, start);
    // Drops the blanks of a right side that has ended. The bar is in each row, so a last non-blank
    // character is found.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
  if (more > 0) out += "    ... and " + std::to_string(more) + " more row(s) of " + std::to_string(kRowBytes) + " bytes differ\n";
}

// The fields that differ, when the layout reads both blocks; false when it
// cannot (the reason then in `out`).
bool FieldsSideBySide(const layout::Layout& layout, const Block& a, const Block& b, std::string& out) {
  std::vector<layout::FieldValues> x;
  std::vector<layout::FieldValues> y;
  try {
    // Both blocks are read before any field line is added, so a failure leaves just its reason in
    // the text, ahead of the byte rows the caller then prints.
    x = layout::ReadBlock(layout, a);
    y = layout::ReadBlock(layout, b);
  } catch (const layout::LayoutError& e) {
    out += "    (the layout does not read these blocks: " + std::string(e.what()) + ")\n";
    return false;
  }
  // Goes through both lists by one index, which needs the two reads of the layout to give the same
  // fields in the same order.
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::string left = layout::FieldLine(x[i]);
    const std::string right = layout::FieldLine(y[i]);
    if (left == right) continue;
    // FieldLine has to begin with the field's name and " = ", which is cut from both sides so that
    // the name is printed once. FieldsJson counts on the same form.
    const std::string prefix = x[i].field->name + " = ";
    out += "    " + x[i].field->name + ": " + left.substr(prefix.size()) + " | " + right.substr(prefix.size()) + "\n";
  }
  // True says that the layout read both blocks, not that a line was added.
  return true;
}

// Every value but 0 is on; the number is kept, so that 1 and 2 can be told apart: "on (1)" and "on
// (2)".
std::string Status(unsigned enabled) {
  return (enabled == 0 ? "off" : "on") + std::string(" (") + std::to_string(enabled) + ")";
}

}  // namespace

// Modules and values are handled alike: index b by key, walk a for what changed or is missing in
// b, then walk b for what a lacks. Entries of a come first, in recorded order.
Differences Compare(const RecordedMachine& a, const RecordedMachine& b, const std::vector<layout::Layout>& layouts) {
  Differences differences;
  std::map<std::string, const RecordedFirmwareModule*> firmwareB;
  // emplace keeps the first module of a key, so a repeat in b is ignored, as the loop below
  // ignores one in a.
  for (const RecordedFirmwareModule& module : b.firmware) firmwareB.emplace(Key(module), &module);
  std::map<std::string, bool> seen;
  for (const RecordedFirmwareModule& module : a.firmware) {
    const std::string key = Key(module);
    if (seen[key]) continue;  // a module listed twice counts once
    seen[key] = true;
    const auto other = firmwareB.find(key);
    if (other == firmwareB.end()) {
      differences.firmware.push_back({&module, nullptr, false, {}});
      continue;
    }
    FirmwareDifference difference{&module, other->second, module.enabled != other->second->enabled,
                                  CompareBlocks(module, *other->second, layouts)};
    // A pair with the same status and no differing block is left out altogether.
    if (difference.statusDiffers || !difference.blocks.empty()) differences.firmware.push_back(std::move(difference));
  }
  for (const RecordedFirmwareModule& module : b.firmware) {
    const std::string key = Key(module);
    // A key is already marked when a has the module or when this loop has reported it, so a repeat
    // in b is not reported twice.
    if (!seen[key]) differences.firmware.push_back({nullptr, &module, false, {}});
    seen[key] = true;
  }

  std::map<std::string, const RecordedApoValue*> valuesB;
  for (const RecordedApoValue& value : b.apoValues) valuesB.emplace(Key(value), &value);
  std::map<std::string, bool> seenValue;
  for (const RecordedApoValue& value : a.apoValues) {
    const std::string key = Key(value);
    if (seenValue[key]) continue;
    seenValue[key] = true;
    const auto other = valuesB.find(key);
    if (other == valuesB.end()) {
      differences.apoValues.push_back({&value, nullptr, nullptr});
    } else if (!SameValue(value, *other->second)) {
      // A layout is looked up just for a pair; a value on one side has nothing to be compared with
      // field by field.
      differences.apoValues.push_back({&value, other->second, LayoutFor(layouts, value.moduleGuid, value.name)});
    }
  }
  for (const RecordedApoValue& value : b.apoValues) {
    const std::string key = Key(value);
    if (!seenValue[key]) differences.apoValues.push_back({nullptr, &value, nullptr});
    seenValue[key] = true;
  }
  return differences;
}

std::string Describe(const RecordedFirmwareModule& module) {
  const std::optional<int> type = CatalogueTypeOf(module.typeCode);
  const std::string where = module.deviceIds.empty() ? "adapter " + module.adapter : module.deviceIds.front();
  // A type code without a catalogue type is shown as its number, so the module can still be
  // recognised.
  return "FW " + module.guid + " (" + (type ? TypeName(*type) : "type " + std::to_string(module.typeCode)) +
         ") on pin " + std::to_string(module.pin) + " of " + where;
}

std::string Describe(const RecordedApoValue& value) {
  return value.name + " of " + value.endpoint + " (" + value.deviceId + "/" + value.endpointName + ")";
}

// The block is tried first, then the number; what remains is the text saying why the value could
// not be used.
std::string ValueText(const RecordedApoValue& value) {
  if (value.block) return std::to_string(value.block->size()) + " bytes " + HexString(*value.block);
  if (value.number) return "dword " + std::to_string(*value.number);
  return value.unusable;
}

std::string DifferencesText(const Differences& differences, const std::string& nameA, const std::string& nameB) {
  if (differences.Empty()) return "";
  std::string out = "left: " + nameA + ", right: " + nameB + "\n";
  for (const FirmwareDifference& module : differences.firmware) {
    if (module.b == nullptr) {
      out += "only in " + nameA + ": " + Describe(*module.a) + "\n";
      continue;
    }
    if (module.a == nullptr) {
      out += "only in " + nameB + ": " + Describe(*module.b) + "\n";
      continue;
    }
    out += Describe(*module.a) + ":\n";
    if (module.statusDiffers) out += "  status: " + Status(module.a->enabled) + " | " + Status(module.b->enabled) + "\n";
    for (const BlockDifference& block : module.blocks) {
      // CompareBlocks fills at least one side, so whichever is present can be read here.
      if (!block.b || !block.a) {
        const Block& only = block.a ? *block.a : *block.b;
        out += "  parameter " + block.parameterId + ": only in " + (block.a ? nameA : nameB) + " (" +
               std::to_string(only.size()) + " bytes)\n";
        continue;
      }
      out += "  parameter " + block.parameterId + ": " + std::to_string(block.a->size()) + " | " +
             std::to_string(block.b->size()) + " bytes, first difference at byte " +
             std::to_string(*block.firstDifference) + "\n";
      // The order of the tests matters: without a layout FieldsSideBySide is not called, and when
      // it fails the byte rows follow its reason.
      if (!block.layout || !FieldsSideBySide(*block.layout, *block.a, *block.b, out)) {
        BytesSideBySide(*block.a, *block.b, out);
      }
    }
  }
  for (const ApoValueDifference& value : differences.apoValues) {
    if (value.b == nullptr) {
      out += "only in " + nameA + ": FX value " + Describe(*value.a) + " = " + ValueText(*value.a) + "\n";
    } else if (value.a == nullptr) {
      out += "only in " + nameB + ": FX value " + Describe(*value.b) + " = " + ValueText(*value.b) + "\n";
    } else if (value.a->block && value.b->block) {
      out += "FX value " + Describe(*value.a) + ": " + std::to_string(value.a->block->size()) + " | " +
             std::to_string(value.b->block->size()) + " bytes, first difference at byte " +
             std::to_string(FirstDifference(*value.a->block, *value.b->block).value_or(0)) + "\n";
      if (!value.layout || !FieldsSideBySide(*value.layout, *value.a->block, *value.b->block, out)) {
        BytesSideBySide(*value.a->block, *value.b->block, out);
      }
    } else {
      // At least one side is no block here, such as a number against a block, so each is written
      // whole on one line.
      out += "FX value " + Describe(*value.a) + ": " + ValueText(*value.a) + " | " + ValueText(*value.b) + "\n";
    }
  }
  return out;
}

namespace {

Json BlockJson(const std::optional<Block>& block) {
  if (!block) return nullptr;
  return Json{{"size", block->size()}, {"hex", HexString(*block)}};
}

Json ValueJson(const RecordedApoValue* value) {
  if (value == nullptr) return nullptr;
  if (value->block) return BlockJson(value->block);
  if (value->number) return Json{{"dword", *value->number}};
  return Json{{"unusable", value->unusable}};
}

// The fields of both blocks, when the layout reads them.
Json FieldsJson(const layout::Layout* layout, const Block& a, const Block& b) {
  // Null means that no fields can be given, and callers then leave "fields" out. An empty list is
  // different: the layout read both blocks and found their fields alike, and it is kept.
  if (layout == nullptr) return nullptr;
  try {
    const std::vector<layout::FieldValues> x = layout::ReadBlock(*layout, a);
    const std::vector<layout::FieldValues> y = layout::ReadBlock(*layout, b);
    Json fields = Json::array();
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::string left = layout::FieldLine(x[i]);
      const std::string right = layout::FieldLine(y[i]);
      if (left == right) continue;
      // The 3 is the length of " = ": for a field named gain, 7 characters go and "gain = 5"
      // leaves "5".
      const std::size_t skip = x[i].field->name.size() + 3;
      fields.push_back(Json{{"name", x[i].field->name}, {"a", left.substr(skip)}, {"b", right.substr(skip)}});
    }
    return fields;
  } catch (const layout::LayoutError&) {
    return nullptr;
  }
}

}  // namespace

// Writes "modules" and "fxValues" into the result, replacing values already under those names.
// Both are written even when empty, so a reader can count on finding them.
void AddDifferences(const Differences& differences, Json& result) {
  Json modules = Json::array();
  for (const FirmwareDifference& module : differences.firmware) {
    // One of the two pointers may be null, but not both. For a pair the shared members are taken
    // from a.
    const RecordedFirmwareModule& either = module.a != nullptr ? *module.a : *module.b;
    const std::optional<int> type = CatalogueTypeOf(either.typeCode);
    Json item{{"location", "FW"},
              {"moduleGuid", either.guid},
              {"type", type ? Json(TypeName(*type)) : Json(nullptr)},
              {"typeCode", either.typeCode},
              {"pin", either.pin},
              {"deviceIds", either.deviceIds},
              {"only", module.a == nullptr ? Json("b") : module.b == nullptr ? Json("a") : Json(nullptr)}};
    // Both pointers are set when this flag is, since Compare gives one-sided entries false.
    if (module.statusDiffers) item["status"] = Json{{"a", module.a->enabled}, {"b", module.b->enabled}};
    Json parameters = Json::array();
    for (const BlockDifference& block : module.blocks) {
      Json entry{{"parameterId", block.parameterId}, {"a", BlockJson(block.a)}, {"b", BlockJson(block.b)}};
      if (block.firstDifference) entry["firstDifference"] = *block.firstDifference;
      if (block.a && block.b) {
        if (Json fields = FieldsJson(block.layout, *block.a, *block.b); !fields.is_null()) entry["fields"] = fields;
      }
      parameters.push_back(std::move(entry));
    }
    item["parameters"] = std::move(parameters);
    modules.push_back(std::move(item));
  }
  Json values = Json::array();
  for (const ApoValueDifference& value : differences.apoValues) {
    const RecordedApoValue& either = value.a != nullptr ? *value.a : *value.b;
    Json item{{"name", either.name},
              {"moduleGuid", either.moduleGuid},
              {"endpoint", either.endpoint},
              {"deviceId", either.deviceId},
              {"endpointName", either.endpointName},
              {"only", value.a == nullptr ? Json("b") : value.b == nullptr ? Json("a") : Json(nullptr)},
              {"a", ValueJson(value.a)},
              {"b", ValueJson(value.b)}};
    if (value.a && value.b && value.a->block && value.b->block) {
      item["firstDifference"] = FirstDifference(*value.a->block, *value.b->block).value_or(0);
      if (Json fields = FieldsJson(value.layout, *value.a->block, *value.b->block); !fields.is_null()) {
        item["fields"] = fields;
      }
    }
    values.push_back(std::move(item));
  }
  result["modules"] = std::move(modules);
  result["fxValues"] = std::move(values);
}

}  // namespace korvanectl
