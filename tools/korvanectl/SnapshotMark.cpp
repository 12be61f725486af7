/*
 * Writes and reads the mark at the head of a snapshot, and refuses documents that cannot be
 * restored. The parameter text that MarkedSnapshot stores is what RecordedParameterIds later
 * returns, unparsed.
 */
#include "SnapshotMark.h"

#include <algorithm>
#include <vector>

#include "Errors.h"
#include "machinefile/Vocabulary.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

const std::string kMark(machinefile::kSnapshotMark);

}  // namespace

Json MarkedSnapshot(const Json& document, const std::string& parameters) {
  Json marked{{kMark, Json{{"by", std::string("korvanectl ") + KORVANECTL_VERSION}, {"parameters", parameters}}}};
  // ordered_json keeps insertion order, so the mark stays first; a document field of the same name
  // would replace the mark's value in place.
  for (const auto& [name, value] : document.items()) marked[name] = value;
  return marked;
}

std::optional<std::string> RecordedParameterIds(const Json& document) {
  const auto mark = document.find(kMark);
  // find gives end() for a document that is not an object, so that case also returns nothing
  // instead of throwing.
  if (mark == document.end() || !mark->is_object()) return std::nullopt;
  const auto ids = mark->find("parameters");
  if (ids == mark->end() || !ids->is_string()) return std::nullopt;
  return ids->get<std::string>();
}

void CheckRestorable(const Json& document, const RecordedMachine& recorded, const std::string& named) {
  const std::string why = named + " is not a snapshot (korvanectl snapshot writes one): ";
  std::vector<std::string> strangers;
  for (const auto& [name, value] : document.items()) {
    const auto& known = machinefile::kTopLevelFields;
    if (std::find(known.begin(), known.end(), name) == known.end()) strangers.push_back("\"" + name + "\"");
  }
  if (!strangers.empty()) {
    std::string list;
    // At most five names are listed: seven unknown fields give five names and "and 2 more".
    for (std::size_t i = 0; i < strangers.size() && i < 5; ++i) list += (i == 0 ? "" : ", ") + strangers[i];
    if (strangers.size() > 5) list += " and " + std::to_string(strangers.size() - 5) + " more";
    throw UsageError(why + "it has " + (strangers.size() == 1 ? "a field" : "fields") + " no machine file has (" +
                     list + ")");
  }
  if (recorded.firmware.empty() && recorded.apoValues.empty()) {
    // A document with the mark is a snapshot, so its message says only that it is empty.
    throw UsageError((document.contains(kMark) ? named + " holds nothing to restore: "
                                               : why) +
                     "it records no DSP module and no FX property value of an APO module");
  }
}

}  // namespace korvanectl
