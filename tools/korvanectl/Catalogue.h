// The module catalogue as a host sees it: read back from the dump that Init
// writes to the log, with the module path that names each module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanectl {

struct CatalogueEntry {
  std::wstring moduleGuid;  // braced, lower case, as the dump prints it
  std::wstring deviceId;
  std::wstring endpointName;
  std::wstring endpointGuid;
  int location = 0;  // 0 UNKNOWN, 1 FW, 2 APO
  int level = 0;     // 0 NOT_WRAPPED, 1 WRAPPED
  int type = 3;      // 0 LFX, 1 SFX, 2 MFX, 3 EFX
  int flow = 3;      // 0 Render, 1 Capture, 3 not set
  std::uint32_t propertyPinId = 0;
};

// Whether a logged message is the catalogue dump.
bool IsCatalogueDump(const std::wstring& message);
// The records of a dump in order; nothing when the text is not a whole dump.
std::optional<std::vector<CatalogueEntry>> ParseCatalogueDump(const std::wstring& message);

const char* LocationName(int location);
const char* TypeName(int type);
const char* LevelName(int level);
const char* FlowName(int flow);

// The module path that names a module on this Windows version, or, when no
// path can, why not.
struct ReadyPath {
  std::optional<std::wstring> path;
  std::string whyNone;
};
// `isGuid` tells whether an element would be read as a GUID (the library
// asks the platform's CLSIDFromString), so that a path is only offered when
// the library will read it back as this very module.
ReadyPath ModulePathFor(const CatalogueEntry& entry, bool isWin81OrHigher, bool (*isGuid)(const std::wstring& element));

}  // namespace korvanectl
