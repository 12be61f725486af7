// korvane.dll as a host sees it: through Korvane.h and the import library,
// on Wine's COM, registry and audio devices, in a program whose manifest
// declares Windows 8.1 and later (KORVANE_TEST_HOST_MANIFEST 1) or in one
// without a manifest (0). Suites by the prefix they need: KorvaneDll and
// NoEndpoint with no audio device, NullEndpoint with ALSA's null device.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmptyMachineLog.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"

namespace {

const std::wstring kPathNowhere = L"hdaudio/Speakers/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/Params";

TEST(KorvaneDll, CarriesTheProjectVersion) {
  const HMODULE module = GetModuleHandleW(L"korvane.dll");
  ASSERT_NE(module, nullptr);
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(KORVANE_VERSION_MAJOR << 16 | KORVANE_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KORVANE_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(NoEndpoint, InitLogsEveryStepAndTheEmptyDump) {
  RecordingLogger host;
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error = L"untouched";
  ASSERT_EQ(korvane.Init(error), 1);
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(host.Messages(), kFirstInitLog);
  for (const LogEntry& entry : host.entries) EXPECT_EQ(entry.level, 0);
}

// What a thread of the host reports back.
struct StaOutcome {
  HRESULT apartment = E_FAIL;
  unsigned char result = 2;
  std::wstring error;
  std::vector<std::wstring> log;
};

DWORD WINAPI InitInSingleThreadedApartment(void* parameter) {
  auto& outcome = *static_cast<StaOutcome*>(parameter);
  outcome.apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(outcome.apartment)) return 1;
  {
    RecordingLogger host;
    Korvane korvane;
    korvane.SetLogger(&host);
    outcome.result = korvane.Init(outcome.error);
    outcome.log = host.Messages();
  }
  CoUninitialize();
  return 0;
}

TEST(NoEndpoint, InitInASingleThreadedApartmentFailsWithTheComCode) {
  StaOutcome outcome;
  const HANDLE thread = CreateThread(nullptr, 0, InitInSingleThreadedApartment, &outcome, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  ASSERT_EQ(outcome.apartment, S_OK);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.error, L"Failed to initialize COM! Result: 0x80010106");  // RPC_E_CHANGED_MODE
  EXPECT_EQ(outcome.log,
            (std::vector<std::wstring>{L"Korvane DLL: Init() starting...", L"Korvane DLL: CoInitializeEx() starting..."}));
}

// The host's thread in a single-threaded apartment destroys an object whose
// Init ran on a worker: on Wine's COM, as in winsim, the destroying thread
// keeps its apartment and the worker's entry is left to it.
TEST(NoEndpoint, DestroyedOnAnotherThreadLeavesThatThreadsApartmentAlone) {
  struct Shared {
    Korvane* korvane = nullptr;
    HANDLE initDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unsigned char result = 2;
    HRESULT workerAfterDestruction = E_FAIL;
  } shared;
  const auto worker = [](void* parameter) -> DWORD {
    auto& state = *static_cast<Shared*>(parameter);
    std::wstring error;
    state.result = state.korvane->Init(error);
    SetEvent(state.initDone);
    WaitForSingleObject(state.destroyed, INFINITE);
    // Still in the multithreaded apartment that Init entered.
    state.workerAfterDestruction = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(state.workerAfterDestruction)) CoUninitialize();
    if (state.result == 1) CoUninitialize();  // the host leaves what Init entered
    return 0;
  };
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  shared.korvane = new Korvane();
  const HANDLE thread = CreateThread(nullptr, 0, worker, &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(shared.initDone, INFINITE);
  delete shared.korvane;
  // Still single-threaded: entering the multithreaded apartment is refused.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  SetEvent(shared.destroyed);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(shared.initDone);
  CloseHandle(shared.destroyed);
  CoUninitialize();
  EXPECT_EQ(shared.result, 1);
  EXPECT_EQ(shared.workerAfterDestruction, S_FALSE);
}

struct Operation {
  const char* name;
  std::function<unsigned char(Korvane&, std::wstring&)> call;
};

class OperationOnAPathNowhere : public ::testing::TestWithParam<Operation> {};

TEST_P(OperationOnAPathNowhere, FailsAfterOneRediscovery) {
  RecordingLogger host;
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  host.entries.clear();

  EXPECT_EQ(GetParam().call(korvane, error), 0);
  EXPECT_EQ(error, L"Could not find a matching audio module for path: " + kPathNowhere);
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 1u);
#if KORVANE_TEST_HOST_MANIFEST
  // The manifest makes the version test answer as Windows 10 does, and the
  // path names an EFX module, which is not there.
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: YES"), 2u);
  EXPECT_EQ(host.Count(L"Matching module not found on the list"), 2u);
#else
  // Without it Wine, as Windows, answers as Windows 8: a path without
  // "Subpaths" names no module type there, and is refused as such.
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: NO"), 2u);
  EXPECT_EQ(host.Count(L"Invalid module path - invalid module type"), 2u);
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: YES"), 0u);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    NoEndpoint, OperationOnAPathNowhere,
    ::testing::Values(
        Operation{"SetParameters",
                  [](Korvane& korvane, std::wstring& error) {
                    const unsigned char block[4] = {1, 2, 3, 4};
                    return korvane.SetParameters(kPathNowhere, L"12", block, sizeof(block), error);
                  }},
        Operation{"GetParameters",
                  [](Korvane& korvane, std::wstring& error) {
                    unsigned char block[4] = {};
                    return korvane.GetParameters(kPathNowhere, L"12", block, sizeof(block), error);
                  }},
        Operation{"SetModuleStatus",
                  [](Korvane& korvane, std::wstring& error) { return korvane.SetModuleStatus(kPathNowhere, 1, error); }},
        Operation{"GetModuleStatus",
                  [](Korvane& korvane, std::wstring& error) {
                    unsigned char status = 0;
                    return korvane.GetModuleStatus(kPathNowhere, status, error);
                  }}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// Wine's endpoints have no device topology: firmware discovery's activation
// fails, and Init hands the exception to the host as it is.
TEST(NullEndpoint, InitPassesTheTopologyActivationFailureToTheHost) {
  RecordingLogger host;
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error = L"untouched";
  try {
    korvane.Init(error);
    FAIL() << "Init returned instead of throwing";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Device activation failed! Result: 0x80004002");  // E_NOINTERFACE
  }
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(host.Count(L"Devices count: 2"), 1u);
  EXPECT_EQ(host.Count(L"****** NEXT DEVICE ******"), 1u);
  EXPECT_FALSE(host.Contains(L"Korvane DLL: Init() completed successfully."));
}

}  // namespace
