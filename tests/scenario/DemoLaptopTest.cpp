// Discovery on the demo laptop, through the public header only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GoldenLog.h"
#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/DemoMachines.h"

namespace {

// The microphones' firmware stream effect.
const std::wstring kMicSfx =
    L"func_01&ven_abcd&dev_1234/emicarray/Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/X";
// A well-formed path that matches no module on the demo laptop, so looking it up misses and makes
// the library discover again.
const std::wstring kNowhere =
    L"func_01&ven_abcd&dev_1234/emicarray/Modules/{00000000-0000-0000-0000-00000000abcd}/X";

// Only the first field varies, so different arguments give different GUIDs: 0xdead for the module
// and 0xd0c for the endpoint below.
GUID GuidOf(std::uint32_t data1) { return GUID{data1, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 1}}; }

class DemoLaptopTest : public PlatformTest {
 protected:
  // The fixture's members are built before this runs, so the Korvane object already exists when
  // the demo machine is put in place. The tests rely on discovery starting later, from Init() or
  // an operation.
  void SetUp() override {
    PlatformTest::SetUp();
    Use(winsim::BuildDemoLaptop());
    korvane.SetLogger(&host);
  }
  void TearDown() override {
    owned.reset();  // leaves COM and releases the catalogue before the ledger is read
    PlatformTest::TearDown();
  }

  // A second codec whose DSP reports a module type the library has no name for.
  void AddCodecWithUnknownModuleType() {
    winsim::AdapterDesc codec;
    codec.name = L"usb";
    codec.deviceId = L"{2}.\\\\?\\usb#vid_1234&pid_5678#0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo";
    // The parts form one chain, pin 0 to node 0 to pin 1, from the software end to the external
    // connector.
    codec.parts = {{winsim::Pin(0), Software_IO, L"", winsim::Selector::None},
                   {winsim::Pin(1), Physical_External, L"Out", winsim::Selector::None},
                   {winsim::Node(0), Unknown_Connector, L"", winsim::Selector::None}};
    codec.links = {{winsim::Pin(0), winsim::Node(0)}, {winsim::Node(0), winsim::Pin(1)}};
    codec.audioEngine = {{0, 0, 0, 0}};
    winsim::PpPinDesc pin;
    pin.pin = 0;
    pin.modules = {{3, GuidOf(0xdead), 1, {}}};
    codec.ppPins = {pin};
    winsim::AddAdapter(*machine, codec);
    winsim::EndpointDesc dock;
    dock.guid = GuidOf(0xd0c);
    dock.name = L"Dock";
    // Ties the dock to pin 1 of the usb adapter, the external end of that chain.
    dock.connectedTo = std::make_pair(std::wstring(L"usb"), UINT{1});
    winsim::AddEndpoint(*machine, dock);
  }

  RecordingLogger host;
  // Declared after host, because the library keeps a pointer to that logger, and before korvane,
  // which binds to the object held here. Once owned is reset, korvane dangles and must not be
  // used.
  std::unique_ptr<Korvane> owned = std::make_unique<Korvane>();
  Korvane& korvane = *owned;
};

TEST_F(DemoLaptopTest, InitLogsTheWholeDiscoveryAndTheDump) {
  std::wstring error = L"untouched";
  ASSERT_EQ(korvane.Init(error), 1);
  EXPECT_EQ(error, L"untouched");
  ExpectMatchesGolden(host.entries, KORVANE_SCENARIO_DATA "/demo-laptop-init.log");
}

// Discovery changes the machine: the selector positions it needed stay set after Init() returns,
// and this test pins that side effect.
TEST_F(DemoLaptopTest, DiscoveryLeavesTheSelectorsOnThePathsItWalked) {
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  // Each selector now passes the branch the walk came from.
  EXPECT_EQ(winsim::SelectorSelection(*machine, L"hda", 9), 0x00010006u);
  EXPECT_EQ(winsim::SelectorSelection(*machine, L"hda", 5), 0x00010003u);
}

TEST_F(DemoLaptopTest, FailedRediscoveryInInitKeepsTheCatalogue) {
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  // Added only after the first Init(), so that one builds a good catalogue and the second one
  // meets the unknown type.
  AddCodecWithUnknownModuleType();
  host.entries.clear();
  error = L"untouched";
  try {
    korvane.Init(error);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported Vorn module type");
  }
  EXPECT_EQ(error, L"untouched");
  EXPECT_FALSE(host.Contains(L"Korvane DLL: Init() completed successfully."));
  // The exception ends Init() in the audio module stage, so the APO stage, the dump and the
  // completion message are not reached.
  EXPECT_FALSE(host.Contains(L"AudioModulesUtils: DiscoverApoModules() starting..."));
  for (const LogEntry& entry : host.entries) EXPECT_EQ(entry.message.find(L"Discovered audio modules"), std::wstring::npos);

  // The earlier catalogue still answers, without another discovery.
  host.entries.clear();
  // 7 is neither on nor off, so reading 1 below proves that the call wrote the value.
  unsigned char status = 7;
  EXPECT_EQ(korvane.GetModuleStatus(kMicSfx, status, error), 1) << std::string(error.begin(), error.end());
  EXPECT_EQ(status, 1);
  // A miss would have started a discovery, which would throw on the added codec. No start message
  // means the old catalogue answered.
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 0u);
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);
}

TEST_F(DemoLaptopTest, FailedRefreshInAnOperationKeepsTheCatalogue) {
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  AddCodecWithUnknownModuleType();
  host.entries.clear();
  unsigned char status = 7;
  error = L"untouched";
  // The miss on kNowhere triggers the refresh, and the refresh throws. The exception passes
  // through the operation without touching error.
  EXPECT_THROW(korvane.GetModuleStatus(kNowhere, status, error), std::runtime_error);
  EXPECT_EQ(error, L"untouched");

  host.entries.clear();
  EXPECT_EQ(korvane.GetModuleStatus(kMicSfx, status, error), 1);
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 0u);
}

// The catalogue's firmware records hold the adapters' control interfaces: the
// object lets go of them while its thread is still in COM, then leaves it.
TEST_F(DemoLaptopTest, DestroyingReleasesTheRecordsBeforeLeavingCom) {
  std::wstring error;
  ASSERT_EQ(korvane.Init(error), 1);
  unsigned char status = 7;
  ASSERT_EQ(korvane.GetModuleStatus(kMicSfx, status, error), 1);  // a firmware record answers
  // Makes the zero after the reset meaningful: there must be interfaces held for the destructor to
  // release.
  ASSERT_GT(winsim::Ledger().comObjects, 0);
  owned.reset();
  EXPECT_EQ(winsim::Ledger().comObjects, 0);
  EXPECT_EQ(winsim::ThreadComInitCount(), 0);
  EXPECT_EQ(winsim::Ledger().callsOutsideCom, 0);
  EXPECT_EQ(winsim::CallsOutsideCom(), std::vector<std::string>{});
}

}  // namespace
