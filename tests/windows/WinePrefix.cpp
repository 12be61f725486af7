#include "WinePrefix.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace wineprefix {

namespace {

// The stand-in's two record functions.
struct StandInRecordFunctions {
  StandInRecordedCallsFunction recordedCalls = nullptr;
  StandInClearCallsFunction clearCalls = nullptr;
};

// GetProcAddress hands out a generic function pointer: it passes through the
// one function type that converts to any other without a warning.
template <class Function>
Function Lookup(HMODULE module, const char* name) {
  const auto generic = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
  // Checked before the cast, so a missing export throws here by name instead of becoming a null
  // call later.
  if (generic == nullptr) throw std::runtime_error(std::string("the stand-in does not export ") + name);
  return reinterpret_cast<Function>(generic);
}

const StandInRecordFunctions& StandIn() {
  // Initialised once, even with several threads calling. If the lambda throws, the next call tries
  // again. The module is never freed, which keeps the stored pointers valid.
  static const StandInRecordFunctions functions = [] {
    const HMODULE module = LoadLibraryW(L"korvane_policy_standin.dll");
    if (module == nullptr) throw std::runtime_error("korvane_policy_standin.dll cannot be loaded");
    return StandInRecordFunctions{Lookup<StandInRecordedCallsFunction>(module, "StandInRecordedCalls"),
                                  Lookup<StandInClearCallsFunction>(module, "StandInClearCalls")};
  }();
  return functions;
}

korvane::AudioEndpointInfo Endpoint(const wchar_t* guidText, korvane::EndpointFlow flow) {
  korvane::AudioEndpointInfo endpoint;
  if (FAILED(CLSIDFromString(guidText, &endpoint.endpointGuid))) throw std::runtime_error("bad endpoint GUID");
  endpoint.flow = flow;
  return endpoint;
}

}  // namespace

korvane::AudioEndpointInfo RenderEndpoint() { return Endpoint(KORVANE_WINE_RENDER_GUID, korvane::EndpointFlow::Render); }
korvane::AudioEndpointInfo CaptureEndpoint() {
  return Endpoint(KORVANE_WINE_CAPTURE_GUID, korvane::EndpointFlow::Capture);
}

std::wstring GuidText(const GUID& guid) {
  // 32 hex digits, 4 hyphens, 2 braces and the terminator make 39.
  wchar_t text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

std::wstring FxPropertiesKey(const korvane::AudioEndpointInfo& endpoint) {
  const wchar_t* flow = endpoint.flow == korvane::EndpointFlow::Capture ? L"Capture" : L"Render";
  return std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") + flow + L"\\" +
         GuidText(endpoint.endpointGuid) + L"\\FxProperties";
}

void ClearFxProperties(const korvane::AudioEndpointInfo& endpoint) {
  // Deletes subkeys too. A key that is already absent counts as cleared, so this can run before
  // anything was planted.
  const LONG result = RegDeleteTreeW(HKEY_LOCAL_MACHINE, FxPropertiesKey(endpoint).c_str());
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    throw std::runtime_error("cannot clear an FxProperties key");
  }
}

bool ImportRegistry(const std::wstring& lines) {
  wchar_t folder[MAX_PATH] = {};
  wchar_t file[MAX_PATH] = {};
  // Passing 0 makes Windows pick an unused name and create the file.
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"kvr", 0, file) == 0) return false;
  {
    // A version 5 .reg file is UTF-16LE with its byte order mark.
    const std::wstring text = L"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n" + lines + L"\r\n";
    // The inner block closes the stream before reg.exe opens the file.
    std::ofstream out(file, std::ios::binary);
    for (wchar_t c : text) {
      const auto unit = static_cast<unsigned>(c);
      // Low byte first: 0xFEFF is written as FF FE.
      out.put(static_cast<char>(unit & 0xFF));
      out.put(static_cast<char>((unit >> 8) & 0xFF));
    }
    if (!out) return false;
  }
  // CreateProcessW may modify its command line, hence a writable string. The quotes keep a path
  // with spaces whole.
  std::wstring command = std::wstring(L"reg.exe import \"") + file + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  bool imported = false;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 1;
    imported = GetExitCodeProcess(process.hProcess, &exitCode) && exitCode == 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  DeleteFileW(file);
  return imported;
}

std::vector<StandInCall> StandInCalls() {
  // The first call only asks for the count. If the second reports fewer, the surplus empty entries
  // are cut; if more, the vector keeps its size.
  std::vector<StandInCall> calls(StandIn().recordedCalls(nullptr, 0));
  const UINT copied = StandIn().recordedCalls(calls.data(), static_cast<UINT>(calls.size()));
  if (copied < calls.size()) calls.resize(copied);
  return calls;
}

void ClearStandInCalls() { StandIn().clearCalls(); }

}  // namespace wineprefix
