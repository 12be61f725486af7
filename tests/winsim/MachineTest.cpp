// The installed machine of the process.
#include <gtest/gtest.h>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

class MachineTest : public PlatformTest {};

TEST_F(MachineTest, WithoutAnInstalledMachineThePlatformIsAnEmptyWindows10) {
  // Installing null takes away the current machine, so the next Installed call has to supply one
  // of its own.
  winsim::Install(nullptr);
  const std::shared_ptr<winsim::Machine> fallback = winsim::Installed();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(winsim::Installed(), fallback);  // made once, then kept
  // The fixture's machine still exists but must not come back as the fallback.
  EXPECT_NE(fallback, machine);
  EXPECT_EQ(fallback->GetWindowsVersion().major, 10u);
  EXPECT_EQ(fallback->GetWindowsVersion().minor, 0u);
  EXPECT_EQ(fallback->GetWindowsVersion().servicePack, 0u);
  // Empty does not mean bare: both audio device keys are there before anything has been added.
  for (const wchar_t* flow : {L"Render", L"Capture"}) {
    EXPECT_TRUE(fallback->KeyExists(std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") +
                                    flow));
  }
}

}  // namespace
