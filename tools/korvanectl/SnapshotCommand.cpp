/*
 * Takes a snapshot of the machine and delivers it as machine-file text, either on standard output
 * or in a file that is replaced whole. The options are parsed and checked for conflicts before the
 * snapshot is taken. Notes go to the error stream, as does the summary when the machine file
 * itself is on standard output, so that output can be piped as it is. Failures recorded in the
 * snapshot are only counted and do not change the exit status.
 */
#include "SnapshotCommand.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Errors.h"
#include "Snapshot.h"

namespace korvanectl {

namespace {

using Json = nlohmann::ordered_json;

// A section the document lacks counts as 0 instead of being an error.
std::size_t Count(const Json& document, const char* section) {
  const auto it = document.find(section);
  return it == document.end() ? 0 : it->size();
}

// Writes `text` to a temporary file beside `path` and renames it over `path`,
// so that a file already there (an earlier snapshot) is replaced whole or
// stays as it was.
void WriteWhole(const std::filesystem::path& path, const std::string& text, const std::string& shown) {
  // Being in the target's own folder keeps the rename from having to move data between volumes.
  // For "a/m.json" the name is "a/m.json.snapshot-part".
  const std::filesystem::path temporary = path.parent_path() / (path.filename().u8string() + ".snapshot-part");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing here flushes the buffer while the stream state can still be checked; a failure in
    // the destructor would go unnoticed.
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw UsageError("cannot write --out file '" + shown + "'");
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    // A separate code, so that the clean-up does not overwrite the rename error reported below.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw UsageError("cannot write --out file '" + shown + "': " + error.message());
  }
}

}  // namespace

int RunSnapshot(const Invocation& call, std::ostream& out, std::ostream& err) {
  korvane::snapshot::Options options;
  if (call.parameters) {
    std::string problem;
    const auto ids = korvane::snapshot::ParameterIds::Parse(*call.parameters, problem);
    if (!ids) throw UsageError("--parameters: " + problem);
    options.parameters = *ids;
  }
  const bool toStandardOutput = !call.out || *call.out == "-";
  if (call.json && toStandardOutput) {
    throw UsageError("the machine file goes to standard output, where --json writes the result; give --out a file, "
                     "or leave out --json");
  }
  const korvane::snapshot::Snapshot snapshot = korvane::snapshot::TakeSnapshot(options);
  const std::string text = korvane::snapshot::MachineFileText(snapshot.document);
  for (const std::string& note : snapshot.notes) err << "korvanectl: note: " << note << "\n";

  const std::string summary = std::to_string(Count(snapshot.document, "endpoints")) + " endpoint(s), " +
                              std::to_string(Count(snapshot.document, "adapters")) + " adapter(s), " +
                              std::to_string(Count(snapshot.document, "failures")) + " recorded failure(s)";
  if (toStandardOutput) {
    out << text;
    // Without the flush, text could still be in the buffer when the stream is checked, and a later
    // write error would be missed.
    out.flush();
    if (!out) throw std::runtime_error("korvanectl: cannot write the machine file to standard output");
    err << "snapshot: " << summary << "\n";
    return kSuccess;
  }
  std::error_code error;
  const std::filesystem::path path = std::filesystem::u8path(*call.out);
  if (std::filesystem::is_directory(path, error)) throw UsageError("--out '" + *call.out + "' is a folder");
  WriteWhole(path, text, *call.out);
  if (call.json) {
    Json result{{"ok", true},
                {"command", call.command},
                {"out", *call.out},
                {"endpoints", Count(snapshot.document, "endpoints")},
                {"adapters", Count(snapshot.document, "adapters")},
                {"failures", Count(snapshot.document, "failures")},
                {"notes", snapshot.notes}};
    out << result.dump(2) << "\n";
  } else {
    out << "wrote " << *call.out << ": " << summary << "\n";
  }
  return kSuccess;
}

}  // namespace korvanectl
