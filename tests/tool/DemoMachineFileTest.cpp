// The demo laptop's machine file describes the machine built in code: the
// library logs the same Init on both, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/DemoMachines.h"
#include "winsim/MachineFile.h"

namespace {

class DemoMachineFileTest : public PlatformTest {
 protected:
  std::vector<LogEntry> InitLog(std::shared_ptr<winsim::Machine> laptop) {
    Use(std::move(laptop));
    RecordingLogger logger;
    {
      Korvane korvane;
      korvane.SetLogger(&logger);
      std::wstring error;
      EXPECT_EQ(korvane.Init(error), 1) << std::string(error.begin(), error.end());
    }
    return logger.entries;
  }
};

TEST_F(DemoMachineFileTest, InitLogsTheSameOnTheFileAsOnTheMachineBuiltInCode) {
  const std::vector<LogEntry> fromCode = InitLog(winsim::BuildDemoLaptop());
  const std::vector<LogEntry> fromFile =
      InitLog(winsim::LoadMachineFile(WINSIM_MACHINES_DIR "/demo-laptop.json", winsim::MachineFileAccess::ReadOnly));
  ASSERT_EQ(fromFile.size(), fromCode.size());
  for (std::size_t i = 0; i < fromCode.size(); ++i) {
    EXPECT_EQ(fromFile[i].level, fromCode[i].level) << i;
    EXPECT_EQ(fromFile[i].message, fromCode[i].message) << i;
  }
  // The dump is among them, with every module.
  bool dumped = false;
  for (const LogEntry& entry : fromFile) {
    dumped = dumped || entry.message.find(L"Discovered FW audio module(s) count: 7\n") != std::wstring::npos;
  }
  EXPECT_TRUE(dumped);
}

}  // namespace
