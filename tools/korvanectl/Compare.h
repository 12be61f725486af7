// What differs between two machines as their snapshots record them: modules
// found on one side only, parameter blocks, on/off states, FX values. Each
// module and value is matched by what names it on any machine of the same
// make (device ids, pin, type and GUID; endpoint and property key), never by
// where a file happens to list it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "RecordedModules.h"
#include "layout/Layout.h"

namespace korvanectl {

// One parameter block of a module found on both sides.
struct BlockDifference {
  std::string parameterId;
  std::optional<Block> a;  // absent: the side has no such block
  std::optional<Block> b;
  std::optional<std::size_t> firstDifference;  // both present: the first byte that differs
  const layout::Layout* layout = nullptr;      // the layout that describes it, if one was given
};

struct FirmwareDifference {
  const RecordedFirmwareModule* a = nullptr;  // null: only on side b
  const RecordedFirmwareModule* b = nullptr;  // null: only on side a
  bool statusDiffers = false;
  std::vector<BlockDifference> blocks;
};

struct ApoValueDifference {
  const RecordedApoValue* a = nullptr;
  const RecordedApoValue* b = nullptr;
  const layout::Layout* layout = nullptr;  // for a block value, the layout that describes it
};

struct Differences {
  std::vector<FirmwareDifference> firmware;
  std::vector<ApoValueDifference> apoValues;
  bool Empty() const { return firmware.empty() && apoValues.empty(); }
};

// The differences, in side a's order and then side b's. A layout applies to
// the blocks of the module and parameter it names; the layouts outlive the
// result, as do both machines.
Differences Compare(const RecordedMachine& a, const RecordedMachine& b, const std::vector<layout::Layout>& layouts);

// "FW {guid} (SFX) on pin 1 of func_01&ven_abcd&dev_1234", for people.
std::string Describe(const RecordedFirmwareModule& module);
// "{guid},7 of Speakers (func_01&ven_abcd&dev_1234/espeakers)".
std::string Describe(const RecordedApoValue& value);
// "16 bytes 00112233...", "dword 1", or what the value is instead.
std::string ValueText(const RecordedApoValue& value);

// The differences as lines for people: nothing when there are none.
// `nameA` and `nameB` are the sides as given on the command line.
std::string DifferencesText(const Differences& differences, const std::string& nameA, const std::string& nameB);
// The same as JSON: "modules" and "fxValues", added to `result`.
void AddDifferences(const Differences& differences, nlohmann::ordered_json& result);

}  // namespace korvanectl
