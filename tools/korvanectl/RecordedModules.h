// What a machine file (a snapshot, or one written by hand) records of its
// modules, and which module of this machine's catalogue each record is: the
// DSP modules with their enable bytes and parameter blocks, and the FX
// property values of the APO modules, as the policy-configuration object
// answers them. Restore writes them back; the graph marks what Init found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "Library.h"
#include "machinefile/Forms.h"

namespace korvanectl {

using Block = std::vector<std::uint8_t>;

// A DSP module of the file, on a pin of one of its adapters.
struct RecordedFirmwareModule {
  std::string adapter;  // the adapter's name in the file
  std::uint32_t pin = 0;
  std::uint32_t typeCode = 0;                             // the firmware's own number (0 SFX, 1 MFX, 2 EFX)
  std::string guid;                                       // braced, lower case
  unsigned enabled = 1;                                   // the enable byte
  std::vector<std::pair<std::string, Block>> parameters;  // decimal id, block
  // The device ids (as module paths name them) of the file's endpoints whose
  // connectors lead to the module's adapter.
  std::vector<std::string> deviceIds;
};

// An FX property value of one of the file's endpoints whose property-set GUID
// is an APO the endpoint names (in a slot or a wrapped-module list): the
// value a module keeps. Values named by another GUID are the endpoint's
// configuration (which APOs it has), not a module's.
struct RecordedApoValue {
  std::string endpoint;      // the endpoint's friendly name, for messages
  std::string deviceId;      // from its device path
  std::string endpointName;  // from its device path
  std::string name;          // "{guid},n" as the file names it
  std::string moduleGuid;    // braced, lower case
  std::uint32_t propertyId = 0;
  // What the policy-configuration object answers for it: a block (VT_BLOB),
  // a number (VT_UI4), or neither (`unusable` says what it is instead).
  std::optional<Block> block;
  std::optional<std::uint32_t> number;
  std::string unusable;
};

struct RecordedMachine {
  std::vector<RecordedFirmwareModule> firmware;
  std::vector<RecordedApoValue> apoValues;
};

// The document of a machine file's text. Throws UsageError naming `fileName`
// ("-": standard input) and the line and column of text that is not JSON.
nlohmann::ordered_json ReadMachineDocument(const std::string& text, const std::string& fileName);

// Reads the records of a machine-file document. Throws UsageError naming
// `fileName` and the position (a JSON pointer) of a field read here that is
// not of its kind.
RecordedMachine ReadRecordedMachine(const machinefile::Json& document, const std::string& fileName);

// The catalogue type (KORVANE_TYPE_*) of a firmware type code; nothing for a
// code the library does not know.
std::optional<int> CatalogueTypeOf(std::uint32_t typeCode);

// The catalogue's records by module GUID, made once for a catalogue, so that
// finding each recorded module looks at the records of its GUID only (a
// restore of every module of a large machine stays linear in its size).
class CatalogueIndex {
 public:
  // `entries` must outlive the index.
  explicit CatalogueIndex(const std::vector<CatalogueEntry>& entries);

  const std::vector<CatalogueEntry>& entries() const { return entries_; }
  // The records of a module GUID (braced, lower case), in catalogue order.
  const std::vector<std::size_t>& WithGuid(const std::string& guid) const;

 private:
  const std::vector<CatalogueEntry>& entries_;
  std::unordered_map<std::string, std::vector<std::size_t>> byGuid_;
};

// The catalogue records this recorded DSP module is, in catalogue order:
// firmware records of one of its device ids, with its pin, type and GUID.
std::vector<std::size_t> MatchingRecords(const RecordedFirmwareModule& module, const CatalogueIndex& catalogue);

// The catalogue records of APO modules of this GUID on the value's endpoint
// (device id and endpoint name), in catalogue order.
std::vector<std::size_t> MatchingRecords(const RecordedApoValue& value, const CatalogueIndex& catalogue);

// The property id of the FX value that holds an APO module's on/off state:
// that of the slot of its catalogue type; nothing for another type.
std::optional<std::uint32_t> StatusPropertyId(int catalogueType);

// Whether `value` is the on/off status value of the APO module `entry`: the
// module's GUID with the property id of its slot.
bool IsStatusValue(const RecordedApoValue& value, const CatalogueEntry& entry);

}  // namespace korvanectl
