// korvanectl params PATH [--ids RANGES]: the parameter blocks a module holds,
// each with its size. A firmware module is asked id after id (the library's
// read answers the size it holds); an APO module's blocks are the values
// under its GUID in its endpoint's FX store.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "Errors.h"
#include "RecordedModules.h"
#include "Session.h"
#include "Snapshot.h"
#include "Text.h"
#include "commands/Table.h"

namespace korvanectl::commands {

namespace {

struct Options {
  std::string path;
  std::optional<std::string> ids;
};

struct Found {
  std::string parameterId;
  std::optional<std::size_t> size;  // nothing: a value that is no block
  std::string notABlock;            // what it is instead
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// The ids asked, checked before the machine is touched.
korvane::snapshot::ParameterIds CheckedIds(const Options& options) {
  if (!options.ids) return korvane::snapshot::ParameterIds::Auto();
  std::string problem;
  const auto ids = korvane::snapshot::ParameterIds::Parse(*options.ids, problem);
  if (!ids) throw UsageError("--ids: " + problem);
  return *ids;
}

// The listed module a path is: the row of the listing, for its location.
const Row& RowOf(Session& session, const std::string& path) {
  const std::vector<Row>& rows = session.Rows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.entry.path == path; });
  if (row == rows.end()) {
    throw UsageError("no module that 'korvanectl modules' lists has the path " + path +
                     " (params takes a listed path, or @N)");
  }
  return *row;
}

Json IdsJson(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  Json list = Json::array();
  for (const auto& [first, last] : ranges) list.push_back(Json::array({first, last}));
  return list;
}

std::string RangesText(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::string text;
  for (const auto& [first, last] : ranges) {
    text += (text.empty() ? "" : ",") + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
  }
  return text;
}

// Firmware: every id asked in turn; a failed read is an id the module does
// not hold. What the failures said is counted, to be shown once.
std::vector<Found> FirmwareBlocks(const Invocation& call, Session& session, const std::string& path,
                                  const korvane::snapshot::ParameterIds& ids, Json& result) {
  std::vector<Found> found;
  std::map<std::string, std::size_t> misses;
  const auto asked = ids.Probe([&](std::uint32_t id) {
    std::vector<std::uint8_t> block;
    const Outcome read = session.library().ReadParameters(path, std::to_string(id), block);
    if (read.exception()) session.Failed(read.error);
    if (!read.ok()) {
      ++misses[read.error];
      return false;
    }
    found.push_back({std::to_string(id), block.size(), ""});
    return true;
  });
  result["ids"] = IdsJson(asked);
  std::string note = "asked parameter ids " + RangesText(asked) + (ids.IsAuto() ? " (" + ids.Description() + ")" : "");
  for (const auto& [text, count] : misses) note += "; " + std::to_string(count) + " gave no block: " + text;
  call.err << "korvanectl: " << note << "\n";
  return found;
}

// APO: the values this machine's FX store holds under the module's GUID, as
// a snapshot reads them; the library's read gives each block's size.
std::vector<Found> ApoBlocks(Session& session, const Row& row, Json& result) {
  const korvane::snapshot::Snapshot snapshot = korvane::snapshot::TakeSnapshot(korvane::snapshot::Options{});
  const RecordedMachine recorded = ReadRecordedMachine(snapshot.document, "this machine");
  std::vector<Found> found;
  for (const RecordedApoValue& value : recorded.apoValues) {
    if (Lower(value.moduleGuid) != Lower(row.entry.moduleGuid) || value.deviceId != row.entry.deviceId ||
        value.endpointName != row.entry.endpointName) {
      continue;
    }
    std::vector<std::uint8_t> block;
    const Outcome read = session.library().ReadParameters(*row.entry.path, value.name, block);
    if (read.exception()) session.Failed(read.error);
    if (read.ok()) {
      found.push_back({value.name, block.size(), ""});
    } else {
      found.push_back({value.name, std::nullopt,
                       value.number ? "a number (" + std::to_string(*value.number) + "), not a block"
                                    : value.unusable.empty() ? read.error : value.unusable});
    }
  }
  result["ids"] = nullptr;
  return found;
}

int Run(const Invocation& call, const Options& options) {
  const korvane::snapshot::ParameterIds ids = CheckedIds(options);
  call.PrepareMachine();
  Session session(call);
  return session.Run([&](Json& result) {
    const std::string path = session.ResolvePath(options.path, result);
    const Row& row = RowOf(session, path);
    const bool firmware = row.entry.location == 1;
    if (!firmware && options.ids) {
      throw UsageError("--ids asks a firmware module's numbered blocks; an APO module's blocks are the values "
                       "under its GUID in the FX store, which params lists whole");
    }
    result["path"] = path;
    result["location"] = LocationName(row.entry.location);
    const std::vector<Found> found =
        firmware ? FirmwareBlocks(call, session, path, ids, result) : ApoBlocks(session, row, result);
    Json list = Json::array();
    for (const Found& block : found) {
      Json item{{"parameterId", block.parameterId}, {"size", block.size ? Json(*block.size) : Json(nullptr)}};
      if (!block.size) item["notABlock"] = block.notABlock;
      list.push_back(std::move(item));
    }
    result["parameters"] = std::move(list);
    if (call.json) return;
    if (found.empty()) {
      call.out << "no parameter block\n";
      return;
    }
    std::size_t width = 2;
    for (const Found& block : found) width = std::max(width, block.parameterId.size());
    call.out << "ID" << std::string(width, ' ') << "SIZE\n";
    for (const Found& block : found) {
      call.out << block.parameterId << std::string(width + 2 - block.parameterId.size(), ' ')
               << (block.size ? std::to_string(*block.size) + " bytes" : block.notABlock) << "\n";
    }
  });
}

}  // namespace

Command Params() {
  return {"params", "List the parameter blocks a module holds, with their sizes", true, [](CLI::App& command) {
            auto options = std::make_shared<Options>();
            AddPathArgument(command, options->path);
            command
                .add_option("--ids", options->ids,
                            "Firmware: the ids to ask, e.g. 0-63,100 (default: auto, from 0 until 256 in a row after "
                            "the last that answered give no block)")
                ->type_name("RANGES");
            return RunFunction([options](const Invocation& call) { return Run(call, *options); });
          }};
}

}  // namespace korvanectl::commands
