// korvane.dll on the demo laptop, served by the audio stand-in under Wine
// (wine.sh setup-stand-in): the host's view through Korvane.h, as on the
// simulated machine of the Linux build. Init's whole log is held against the
// one the Linux scenario test holds the same machine's log to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GoldenLog.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"

namespace {

// The microphones' firmware stream effect, the first module of the catalogue.
const std::wstring kMicSfx =
    L"func_01&ven_abcd&dev_1234/emicarray/Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/SFX";

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    korvane.SetLogger(&host);
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1) << std::string(error.begin(), error.end());
  }

  RecordingLogger host;
  Korvane korvane;
};

TEST_F(StandIn, InitLogsWhatTheLinuxRunLogs) { ExpectMatchesGolden(host.entries, KORVANE_STANDIN_INIT_LOG); }

TEST_F(StandIn, AFirmwareBlockIsWrittenReadBackAndItsSizeChecked) {
  std::vector<unsigned char> block(24);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(0xA0 + i);
  std::wstring error;
  ASSERT_EQ(korvane.SetParameters(kMicSfx, L"12", block.data(), block.size(), error), 1);
  std::vector<unsigned char> back(block.size());
  ASSERT_EQ(korvane.GetParameters(kMicSfx, L"12", back.data(), back.size(), error), 1);
  EXPECT_EQ(back, block);
  struct Case {
    std::size_t size;
    const wchar_t* error;
  };
  for (const Case& wrong : {Case{8, L"Parameter size mismatch. Expected: 8. Was: 24."},
                            Case{32, L"Parameter size mismatch. Expected: 32. Was: 24."}}) {
    std::vector<unsigned char> buffer(wrong.size);
    EXPECT_EQ(korvane.GetParameters(kMicSfx, L"12", buffer.data(), buffer.size(), error), 0);
    EXPECT_EQ(error, wrong.error);
  }
}

TEST_F(StandIn, AModuleIsSwitchedOffAndOn) {
  std::wstring error;
  for (const unsigned char wanted : {0, 1}) {
    ASSERT_EQ(korvane.SetModuleStatus(kMicSfx, wanted, error), 1);
    unsigned char status = 2;
    ASSERT_EQ(korvane.GetModuleStatus(kMicSfx, status, error), 1);
    EXPECT_EQ(status, wanted);
  }
}

}  // namespace
