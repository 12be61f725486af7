// A host logger that calls back into the object it logs for, as a GUI host's
// logger may: through the public header only, on the demo laptop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/DemoMachines.h"

namespace {

const std::wstring kCodec = L"func_01&ven_abcd&dev_1234";
const std::wstring kApoEfx = kCodec + L"/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/Efx";
const std::wstring kNowhere = kCodec + L"/espeakers/Modules/{00000000-0000-0000-0000-00000000abcd}/X";
const std::wstring kFromLogger = L"Korvane DLL: a call from inside the logger is not allowed";

// Keeps every message and, at each message equal to `trigger`, runs
// `callBack` (not for messages logged while it runs).
class CallingBackLogger : public RecordingLogger {
 public:
  void Log(unsigned char level, const std::wstring& message) override {
    RecordingLogger::Log(level, message);
    if (message != trigger || inCallBack) return;
    inCallBack = true;
    ++callBacks;
    callBack();
    inCallBack = false;
  }

  std::wstring trigger;
  std::function<void()> callBack;
  bool inCallBack = false;
  int callBacks = 0;
};

enum class Outer { Init, Hit, Miss };

struct ReentryCase {
  const char* name;
  const wchar_t* trigger;
  Outer outer;
  friend std::ostream& operator<<(std::ostream& out, const ReentryCase& c) { return out << c.name; }
};

// The outer call and what it returns; `error` receives its text.
unsigned char RunOuter(Korvane& korvane, Outer outer, std::wstring& error) {
  unsigned char status = 0;
  switch (outer) {
    case Outer::Init:
      return korvane.Init(error);
    case Outer::Hit:
      return korvane.GetModuleStatus(kApoEfx, status, error);
    case Outer::Miss:
      return korvane.GetModuleStatus(kNowhere, status, error);
  }
  return 0xFF;
}

class ReentrantLoggerTest : public PlatformTest, public ::testing::WithParamInterface<ReentryCase> {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    Use(winsim::BuildDemoLaptop());
  }

  // The log and the result of the outer call on a fresh object after Init,
  // with a logger that only keeps messages.
  std::vector<LogEntry> QuietLog(Outer outer, unsigned char& result, std::wstring& error) {
    RecordingLogger quiet;
    Korvane korvane;
    std::wstring initError;
    if (outer != Outer::Init) {
      EXPECT_EQ(korvane.Init(initError), 1);
    }
    korvane.SetLogger(&quiet);
    result = RunOuter(korvane, outer, error);
    return quiet.entries;
  }
};

// Every call back, an operation that misses (which would rediscover and
// replace the catalogue under the walk) and Init, is refused with its text;
// the outer call goes on as if the logger had only listened.
TEST_P(ReentrantLoggerTest, NestedCallsAreRefusedAndTheOuterCallIsUndisturbed) {
  const ReentryCase& c = GetParam();
  unsigned char quietResult = 0;
  std::wstring quietError;
  const std::vector<LogEntry> quiet = QuietLog(c.outer, quietResult, quietError);

  Korvane korvane;
  std::wstring error;
  if (c.outer != Outer::Init) {
    ASSERT_EQ(korvane.Init(error), 1);
  }
  CallingBackLogger host;
  host.trigger = c.trigger;
  std::vector<std::pair<unsigned char, std::wstring>> nested;
  host.callBack = [&] {
    std::wstring nestedError;
    unsigned char status = 0x55;
    nested.emplace_back(korvane.GetModuleStatus(kNowhere, status, nestedError), nestedError);
    EXPECT_EQ(status, 0x55);
    nestedError.clear();
    nested.emplace_back(korvane.Init(nestedError), nestedError);
    const unsigned char block[4] = {1, 2, 3, 4};
    nestedError.clear();
    nested.emplace_back(korvane.SetParameters(kApoEfx, L"{a1b2c3d4-0000-4000-8000-000000000003},20", block, 4,
                                              nestedError),
                        nestedError);
  };
  korvane.SetLogger(&host);
  error.clear();
  EXPECT_EQ(RunOuter(korvane, c.outer, error), quietResult);
  EXPECT_EQ(error, quietError);

  ASSERT_GT(host.callBacks, 0) << "the trigger never came";
  ASSERT_EQ(nested.size(), 3u * static_cast<std::size_t>(host.callBacks));
  for (const auto& [result, text] : nested) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, kFromLogger);
  }
  EXPECT_EQ(host.entries, quiet);
  // The object is whole afterwards: a path that exists still resolves.
  unsigned char status = 0;
  EXPECT_EQ(korvane.GetModuleStatus(kApoEfx, status, error), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, ReentrantLoggerTest,
    ::testing::Values(ReentryCase{"NoMatchDuringAHit", L"NO MATCH", Outer::Hit},
                      ReentryCase{"NoMatchDuringAMiss", L"NO MATCH", Outer::Miss},
                      ReentryCase{"DiscoveryOfInit", L"****** NEXT DEVICE ******", Outer::Init},
                      ReentryCase{"ComStartOfInit", L"Korvane DLL: CoInitializeEx() starting...", Outer::Init},
                      ReentryCase{"DumpOfInit", L"Korvane DLL: Init() completed successfully.", Outer::Init},
                      ReentryCase{"RediscoveryOfAMiss", L"AudioModulesUtils: DiscoverAudioModules() starting...",
                                  Outer::Miss}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReentrantLoggerTest, LoggerMaySwitchTheLoggerAndCallAnotherObject) {
  Korvane other;
  std::wstring error;
  ASSERT_EQ(other.Init(error), 1);

  Korvane korvane;
  RecordingLogger next;
  CallingBackLogger host;
  host.trigger = L"Korvane DLL: CoInitializeEx() completed successfully.";
  unsigned char otherResult = 0;
  host.callBack = [&] {
    korvane.SetLogger(&next);
    unsigned char status = 0;
    std::wstring otherError;
    otherResult = other.GetModuleStatus(kApoEfx, status, otherError);
  };
  korvane.SetLogger(&host);
  ASSERT_EQ(korvane.Init(error), 1);
  EXPECT_EQ(otherResult, 1);
  EXPECT_EQ(host.entries.back().message, host.trigger);
  ASSERT_FALSE(next.entries.empty());
  EXPECT_EQ(next.entries.back().message, L"Korvane DLL: Init() completed successfully.");
}

}  // namespace
