// The exported class on a simulated machine, through the public header only.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "EmptyMachineLog.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/Machine.h"

namespace winsim {
// Test parameters print by their fields: the padding after servicePack holds
// no value, and printing the object's bytes would read it.
static void PrintTo(const WindowsVersion& version, std::ostream* out) {
  *out << version.major << '.' << version.minor << " SP" << version.servicePack;
}
}  // namespace winsim

namespace {

// Well formed, but no module on the empty machine has it, so each lookup misses.
const std::wstring kPath = L"D/E/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/X";

// These tests keep the machine that PlatformTest provides. The logger lives in the fixture, so it
// outlives the Korvane object local to each test body, which holds a pointer to it.
class InitTest : public PlatformTest {
 protected:
  RecordingLogger host;
};

TEST_F(InitTest, LogsEachStepAndTheDump) {
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error = L"untouched";
  ASSERT_EQ(korvane.Init(error), 1);
  EXPECT_EQ(error, L"untouched");
  // Compares the whole list, so an extra, missing or reordered message fails the test.
  EXPECT_EQ(host.Messages(), kFirstInitLog);
  for (const LogEntry& entry : host.entries) EXPECT_EQ(entry.level, 0);
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
}

// The second log has no CoInitializeEx() message: it goes from the start message straight to
// discovery, the dump and the completion message. The thread's COM count stays at 1 instead of
// rising to 2.
TEST_F(InitTest, SecondInitSkipsComAndDumpsAgain) {
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  host.entries.clear();
  ASSERT_EQ(korvane.Init(error), 1);
  std::vector<std::wstring> expected{L"Korvane DLL: Init() starting..."};
  expected.insert(expected.end(), kEmptyDiscoveryLog.begin(), kEmptyDiscoveryLog.end());
  expected.push_back(kEmptyDump);
  expected.push_back(L"Korvane DLL: Init() completed successfully.");
  EXPECT_EQ(host.Messages(), expected);
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);  // COM entered once per object
}

TEST_F(InitTest, FailsOnAThreadInASingleThreadedApartment) {
  // Puts the thread in a single-threaded apartment first. A later request for the multithreaded
  // model is then refused with 0x80010106, since a thread cannot change its model while it is
  // initialized.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    Korvane korvane;
    korvane.SetLogger(&host);
    std::wstring error;
    EXPECT_EQ(korvane.Init(error), 0);
    EXPECT_EQ(error, L"Failed to initialize COM! Result: 0x80010106");
    const std::vector<std::wstring> expected{L"Korvane DLL: Init() starting...",
                                             L"Korvane DLL: CoInitializeEx() starting..."};
    // The log stops at the attempt; the failure itself is reported only through the return value
    // and error.
    EXPECT_EQ(host.Messages(), expected);
  }
  // The destructor must not leave an apartment it never entered.
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
  // Balances the test's own CoInitializeEx() above.
  CoUninitialize();
}

TEST_F(InitTest, RetriesComAfterAFailedStart) {
  // The fault hits only the first call. The second Init() must therefore try COM again rather than
  // remember the failure, and it ends with one entry, not two.
  winsim::InjectFault({"CoInitializeEx", 1, winsim::FaultKind::Fail, E_OUTOFMEMORY});
  Korvane korvane;
  std::wstring error;
  EXPECT_EQ(korvane.Init(error), 0);
  EXPECT_EQ(error, L"Failed to initialize COM! Result: 0x8007000e");
  EXPECT_EQ(korvane.Init(error), 1);
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
}

TEST_F(InitTest, WithoutALoggerSucceedsSilently) {
  Korvane korvane;
  std::wstring error;
  EXPECT_EQ(korvane.Init(error), 1);
  EXPECT_TRUE(error.empty());
}

// S_FALSE still counts as an entry that needs its own CoUninitialize(). The count goes from 1 to 2
// in Init() and back to 1 when the object is destroyed, leaving the host's entry in place.
TEST_F(InitTest, AlreadyMultithreadedCountsAsSuccessAndIsBalanced) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  {
    Korvane korvane;
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1);  // S_FALSE from the platform
    EXPECT_EQ(winsim::ThreadComInitCount(), 2);
  }
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
  CoUninitialize();
}

// Leaving COM depends on having entered it: an unmatched CoUninitialize() in the destructor would
// take away an entry that belongs to the host.
TEST_F(InitTest, DestroyingWithoutInitLeavesComAlone) {
  { Korvane korvane; }
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
}

TEST_F(InitTest, NullLoggerSilencesLaterMessages) {
  Korvane korvane;
  korvane.SetLogger(&host);
  korvane.SetLogger(nullptr);
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  EXPECT_TRUE(host.entries.empty());
}

// COM entries are counted per thread. The object is created, initialized and destroyed inside the
// lambda, so both entry and exit happen on that thread and this one stays at 0.
TEST_F(InitTest, InitOnAnotherThreadIsIndependentOfThisOne) {
  std::thread([] {
    Korvane korvane;
    std::wstring error;
    EXPECT_EQ(korvane.Init(error), 1);
  }).join();
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
}

class RefreshTest : public PlatformTest {
 protected:
  RecordingLogger host;
};

TEST_F(RefreshTest, OperationBeforeInitDiscoversOnceAndReadsPathsAsOldWindows) {
  Korvane korvane;
  korvane.SetLogger(&host);
  // A thread that never entered COM is served by the implicit apartment of a
  // host that did.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Unlike on success, a failed lookup replaces the text already in error, while status keeps its
  // 7.
  std::wstring error = L"earlier";
  unsigned char status = 7;
  EXPECT_EQ(korvane.GetModuleStatus(L"D/E/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/X", status, error),
            0);
  EXPECT_EQ(error,
            L"Could not find a matching audio module for path: "
            L"D/E/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/X");
  EXPECT_EQ(status, 7);
  // One call searches, misses, discovers once and searches again, hence two version messages and
  // two misses around a single discovery. The answer is NO because Init() has not run; after
  // Init() on the same default machine, the next test gets YES.
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: NO"), 2u);
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 1u);
  EXPECT_EQ(host.Count(L"Matching module not found on the list"), 2u);
  EXPECT_EQ(host.entries.front().message,
            L"Korvane DLL: GetModuleStatus() called\r\nmodulePath="
            L"D/E/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/X");
  // A refresh writes no dump.
  for (const LogEntry& entry : host.entries) EXPECT_EQ(entry.message.find(L"Discovered audio modules"), std::wstring::npos);
  CoUninitialize();
}

TEST_F(RefreshTest, EveryMissCostsOneDiscoveryAndTheCallMessageCarriesItsArguments) {
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  host.entries.clear();
  const unsigned char block[4] = {1, 2, 3, 4};
  EXPECT_EQ(korvane.SetParameters(kPath, L"12", block, sizeof(block), error), 0);
  EXPECT_EQ(error, L"Could not find a matching audio module for path: " + kPath);
  // The call message names the path and the parameter id, but not the block or its size.
  EXPECT_EQ(host.entries.front().message,
            L"Korvane DLL: SetParameters() called\r\nmodulePath=" + kPath + L"\r\nparameterId=12");
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: YES"), 2u);
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 1u);

  unsigned char out[4] = {};
  EXPECT_EQ(korvane.GetParameters(kPath, L"12", out, sizeof(out), error), 0);
  EXPECT_EQ(korvane.SetModuleStatus(kPath, 1, error), 0);
  // The log was not cleared after SetParameters(), so its one discovery and one for each of the
  // two calls above make 3. A miss is not remembered, even for the same path.
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 3u);
}

// Q stands where kPath has its braced GUID. A path that cannot be parsed throws, whereas a valid
// path without a match returns 0 and fills error.
TEST_F(RefreshTest, MalformedModuleGuidReachesTheHostAsAnException) {
  Korvane korvane;
  std::wstring error = L"kept";
  ASSERT_EQ(korvane.Init(error), 1);
  try {
    unsigned char status = 0;
    korvane.GetModuleStatus(L"D/E/Y/Q/X", status, error);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid module path: invalid module GUID format");
  }
  EXPECT_EQ(error, L"kept");
}

// The first two fields set up the machine, and win81OrLater is the answer expected from the
// library.
struct VersionCase {
  winsim::WindowsVersion version;
  bool manifest;  // the host declares Windows 8.1 and later
  bool win81OrLater;
  friend void PrintTo(const VersionCase& c, std::ostream* out) {
    winsim::PrintTo(c.version, out);
    *out << (c.manifest ? " with" : " without") << " the manifest";
  }
};

// PlatformTest is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second ::testing::Test base.
class VersionTest : public PlatformTest, public ::testing::WithParamInterface<VersionCase> {};

// Windows answers by the host's manifest: without it, every version after 8
// is told as 8.
TEST_P(VersionTest, TellsWindows81OrLaterApart) {
  // Version and manifest must be set before Init(), which is where the library learns the answer
  // it later logs.
  machine->SetWindowsVersion(GetParam().version);
  machine->SetHostManifest(GetParam().manifest);
  Korvane korvane;
  RecordingLogger host;
  korvane.SetLogger(&host);
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  host.entries.clear();
  unsigned char status = 0;
  // Called only for the version message it logs; the lookup itself misses, and its result does not
  // matter here.
  korvane.GetModuleStatus(kPath, status, error);
  EXPECT_TRUE(
      host.Contains(GetParam().win81OrLater ? L"Is Windows 8.1 or higher: YES" : L"Is Windows 8.1 or higher: NO"));
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{{6, 1, 1}, true, false}, VersionCase{{6, 2, 0}, true, false},
                                           VersionCase{{6, 3, 0}, true, true}, VersionCase{{10, 0, 0}, true, true},
                                           VersionCase{{6, 1, 1}, false, false}, VersionCase{{6, 3, 0}, false, false},
                                           VersionCase{{10, 0, 0}, false, false}));

}  // namespace
