/*
 * Reads the text of a catalogue dump back into records and builds the module path for a single
 * record. The parser moves one offset through the text, past the header, the numbered modules and
 * the two closing counts, and gives up with no result at the first mismatch, so a caller never
 * gets half a list. The path builder picks the number of "Subpaths" from type and Windows version,
 * then splits its own result again to prove that it leads back to the same record. The type names
 * serve both for display and as the last path element, so changing one changes the paths.
 */
#include "Catalogue.h"

namespace korvanectl {

namespace {

const std::wstring kRule(39, L'=');
// Has to stay below kRule: globals of one source file are initialised in the order they are
// defined.
const std::wstring kHeader = kRule + L"\nDiscovered audio modules: \n" + kRule + L"\n";

// The order is fixed twice over: it is the order of the lines in the dump, and the parser picks
// its values by these positions, 0 for the module GUID up to 8 for the pin.
const wchar_t* const kLabels[] = {
    L"* Module GUID: ",
    L"* DeviceId: ",
    L"* EndpointName: ",
    L"* Audio Endpoint GUID: ",
    L"* Location (0 = UNKNOWN, 1 = FW, 2 = APO): ",
    L"* Level (0 = NOT_WRAPPED, 1 = WRAPPED): ",
    L"* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): ",
    L"* Flow (0 = Render, 1 = Capture): ",
    L"* Property pin ID (FW modules only): ",
};
constexpr std::size_t kFieldCount = sizeof kLabels / sizeof kLabels[0];

std::optional<unsigned long long> Number(const std::wstring& text) {
  // Nineteen digits are at most 9999999999999999999, which still fits 64 bits
  // (18446744073709551615), so the loop cannot overflow. Signs and spaces are refused, leading
  // zeros are not.
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long long>(c - L'0');
  }
  return value;
}

bool StartsAt(const std::wstring& text, std::size_t at, const std::wstring& what) {
  // compare() clips at the end of the text, so a text that is too short simply does not match. The
  // offset may equal the length, but a larger one throws.
  return text.compare(at, what.size(), what) == 0;
}

// A count line: the label, a number, a line feed.
std::optional<unsigned long long> CountLine(const std::wstring& text, std::size_t& at, const std::wstring& label) {
  if (!StartsAt(text, at, label)) return std::nullopt;
  const std::size_t end = text.find(L'\n', at);
  if (end == std::wstring::npos) return std::nullopt;
  const auto value = Number(text.substr(at + label.size(), end - at - label.size()));
  // The offset moves past the line even when its number is bad; the caller tests both counts
  // before it uses the offset again.
  at = end + 1;
  return value;
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t delimiter) {
  // As the library splits paths: a final delimiter makes no empty element.
  std::vector<std::wstring> elements;
  std::size_t start = 0;
  // Empty elements in the middle are kept: "a//b/" gives "a", "" and "b", and an empty text gives
  // none.
  while (start < text.size()) {
    const std::size_t end = text.find(delimiter, start);
    if (end == std::wstring::npos) {
      elements.push_back(text.substr(start));
      break;
    }
    elements.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

}  // namespace

bool IsCatalogueDump(const std::wstring& message) { return StartsAt(message, 0, kHeader); }

std::optional<std::vector<CatalogueEntry>> ParseCatalogueDump(const std::wstring& message) {
  if (!IsCatalogueDump(message)) return std::nullopt;
  std::vector<CatalogueEntry> entries;
  std::size_t at = kHeader.size();
  while (StartsAt(message, at, L"Module #")) {
    // The number must be the count of records read so far, so a skipped or repeated module number
    // rejects the dump instead of ending the list.
    const std::wstring heading = L"Module #" + std::to_wstring(entries.size()) + L": \n";
    if (!StartsAt(message, at, heading)) return std::nullopt;
    at += heading.size();
    std::wstring values[kFieldCount];
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      const std::wstring label = kLabels[field];
      if (!StartsAt(message, at, label)) return std::nullopt;
      at += label.size();
      // A value runs to the line feed before the next label, so that a name
      // with a line feed of its own is still read whole.
      std::size_t end;
      if (field + 1 < kFieldCount) {
        // The search starts at the value itself, so an empty value is found at once. Stepping over
        // the line feed then puts the offset exactly on the next label, which the next round
        // checks.
        end = message.find(L"\n" + std::wstring(kLabels[field + 1]), at);
      } else {
        end = message.find(L'\n', at);
      }
      if (end == std::wstring::npos) return std::nullopt;
      values[field] = message.substr(at, end - at);
      at = end + 1;
    }
    CatalogueEntry entry;
    entry.moduleGuid = values[0];
    entry.deviceId = values[1];
    entry.endpointName = values[2];
    entry.endpointGuid = values[3];
    const auto location = Number(values[4]);
    const auto level = Number(values[5]);
    const auto type = Number(values[6]);
    const auto flow = Number(values[7]);
    const auto pin = Number(values[8]);
    // The pin must fit 32 bits for the cast below: 4294967295 is taken, 4294967296 is refused.
    if (!location || !level || !type || !flow || !pin || *pin > 0xFFFFFFFFull) return std::nullopt;
    entry.location = static_cast<int>(*location);
    entry.level = static_cast<int>(*level);
    entry.type = static_cast<int>(*type);
    entry.flow = static_cast<int>(*flow);
    entry.propertyPinId = static_cast<std::uint32_t>(*pin);
    entries.push_back(std::move(entry));
  }
  // With no modules the loop above never runs, and a dump whose counts are both zero yields an
  // empty list, which differs from no result.
  if (!StartsAt(message, at, L"\n")) return std::nullopt;
  ++at;
  const auto fw = CountLine(message, at, L"Discovered FW audio module(s) count: ");
  const auto apo = CountLine(message, at, L"Discovered APO audio module(s) count: ");
  if (!fw || !apo || message.compare(at, std::wstring::npos, L"\n") != 0) return std::nullopt;
  unsigned long long fwSeen = 0;
  unsigned long long apoSeen = 0;
  for (const CatalogueEntry& entry : entries) {
    fwSeen += entry.location == 1 ? 1 : 0;
    apoSeen += entry.location == 2 ? 1 : 0;
  }
  // Locations 1, 2, 2 need the counts 1 and 2. A module of unknown location is in neither count.
  if (fwSeen != *fw || apoSeen != *apo) return std::nullopt;
  return entries;
}

const char* LocationName(int location) {
  switch (location) {
    case 1:
      return "FW";
    case 2:
      return "APO";
    default:
      return "UNKNOWN";
  }
}

const char* TypeName(int type) {
  switch (type) {
    case 0:
      return "LFX";
    case 1:
      return "SFX";
    case 2:
      return "MFX";
    case 3:
      return "EFX";
    default:
      return "?";
  }
}

const char* LevelName(int level) { return level == 1 ? "WRAPPED" : level == 0 ? "NOT_WRAPPED" : "?"; }

const char* FlowName(int flow) {
  switch (flow) {
    case 0:
      return "Render";
    case 1:
      return "Capture";
    default:
      return "not set";
  }
}

// Either the path or the reason is filled in, never both. An SFX module gives
// deviceId/endpointName/Subpaths/Subpaths/Modules/moduleGuid/SFX.
ReadyPath ModulePathFor(const CatalogueEntry& entry, bool isWin81OrHigher,
                        bool (*isGuid)(const std::wstring& element)) {
  // The number of "Subpaths" elements names the type, and what it names
  // depends on the Windows version: one means MFX from 8.1 on, LFX before.
  int subpaths = -1;
  ReadyPath ready;
  switch (entry.type) {
    case 0:
      if (isWin81OrHigher) {
        ready.whyNone = "LFX modules have no module path on Windows 8.1 or later (one \"Subpaths\" means MFX there)";
        return ready;
      }
      subpaths = 1;
      break;
    case 1:
      subpaths = 2;
      break;
    case 2:
      if (!isWin81OrHigher) {
        ready.whyNone = "MFX modules have no module path before Windows 8.1 (one \"Subpaths\" means LFX there)";
        return ready;
      }
      subpaths = 1;
      break;
    case 3:
      if (!isWin81OrHigher) {
        ready.whyNone =
            "EFX modules have no module path before Windows 8.1 (a path without \"Subpaths\" is refused "
            "there)";
        return ready;
      }
      subpaths = 0;
      break;
    default:
      ready.whyNone = "the module has no known type";
      return ready;
  }
  std::wstring path = entry.deviceId + L"/" + entry.endpointName;
  for (int i = 0; i < subpaths; ++i) path += L"/Subpaths";
  path += L"/Modules/" + entry.moduleGuid + L"/";
  for (const char* c = TypeName(entry.type); *c != '\0'; ++c) path.push_back(static_cast<wchar_t>(*c));

  // Read the path back as the library will: it must name this module.
  const std::vector<std::wstring> elements = Split(path, L'/');
  int counted = 0;
  // Five is the shortest path, an EFX one without "Subpaths". The test also guards the fixed
  // positions read below.
  bool readable = elements.size() >= 5;
  for (std::size_t i = 0; readable && i < elements.size(); ++i) {
    if (elements[i] == L"Subpaths") {
      ++counted;
    } else if (elements[i] == L"Modules" && i + 1 < elements.size() && !isGuid(elements[i + 1])) {
      readable = false;
    }
  }
  // An endpoint called "Mic/Line" splits in two, so element 1 is only "Mic" and the path is
  // refused; one called "Subpaths" makes the count one too high.
  readable = readable && counted == subpaths && elements[0] == entry.deviceId && elements[1] == entry.endpointName &&
             elements[elements.size() - 2] == entry.moduleGuid;
  if (!readable) {
    ready.whyNone = "the device id or endpoint name holds a '/' or a path keyword, so no module path names this module";
    return ready;
  }
  ready.path = path;
  return ready;
}

}  // namespace korvanectl
