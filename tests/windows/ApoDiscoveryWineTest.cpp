// APO discovery on Wine's registry: slot values and a wrapped-module list
// planted under the null device's endpoints with reg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingLogger.h"
#include "WinePrefix.h"
#include "discovery/AudioModulesUtils.h"

namespace {

using korvane::AudioEndpointInfo;
using korvane::AudioModule;
using korvane::ModuleCatalogue;
using korvane::ModuleLevel;
using korvane::ModuleLocation;
using korvane::ModuleType;
namespace discovery = korvane::AudioModulesUtils;

constexpr const wchar_t* kModule1 = L"{a1b2c3d4-0000-4000-8000-000000000001}";
constexpr const wchar_t* kModule2 = L"{a1b2c3d4-0000-4000-8000-000000000002}";
constexpr const wchar_t* kModule3 = L"{a1b2c3d4-0000-4000-8000-000000000003}";
constexpr const wchar_t* kModule4 = L"{a1b2c3d4-0000-4000-8000-000000000004}";
constexpr const wchar_t* kModule5 = L"{a1b2c3d4-0000-4000-8000-000000000005}";

// Both endpoints are cleared before and after each test, because the test compares the whole
// catalogue: a value left by an earlier run would add a module and shift every later row.
class ApoDiscoveryOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.SetInner(&host);
    wineprefix::ClearFxProperties(render);
    wineprefix::ClearFxProperties(capture);
    // The opening quote and the key's GUID with its comma; each use appends the number and closes
    // the quote. Adding 7 gives the value name "{d04e05a6-...},7", which the test expects to be
    // read as the EFX slot, with 5 as SFX and 1 as LFX.
    const std::wstring slot = L"\"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
    // A failed import is fatal here, so the test body is skipped, while TearDown still clears the
    // keys. In the list value, entries are split by semicolons and each is a module GUID, a comma
    // and a number: ",1" is expected back as LFX and ",6" as MFX.
    ASSERT_TRUE(wineprefix::ImportRegistry(
        L"[HKEY_LOCAL_MACHINE\\" + wineprefix::FxPropertiesKey(render) + L"]\r\n" +  //
        slot + L"7\"=\"" + kModule1 + L"\"\r\n" +                                     //
        slot + L"5\"=\"" + kModule2 + L"\"\r\n" +                                     //
        L"\"{bac22de4-cf4d-4c1e-8ad6-2ba11e3b7c47},5\"=\"" + kModule3 + L",1;" + kModule4 + L",6\"\r\n" +
        L"\r\n[HKEY_LOCAL_MACHINE\\" + wineprefix::FxPropertiesKey(capture) + L"]\r\n" +  //
        slot + L"1\"=\"" + kModule5 + L"\"\r\n"));
  }
  void TearDown() override {
    wineprefix::ClearFxProperties(render);
    wineprefix::ClearFxProperties(capture);
  }

  const AudioEndpointInfo render = wineprefix::RenderEndpoint();
  const AudioEndpointInfo capture = wineprefix::CaptureEndpoint();
  RecordingLogger host;
  // Declared after host, so it is destroyed first and its pointer to host never dangles.
  KorvaneLogger logger;
};

// One row of the catalogue; endpoint points at the fixture's render or capture member.
struct Expected {
  const wchar_t* guid;
  ModuleType type;
  ModuleLevel level;
  const AudioEndpointInfo* endpoint;
};

// Slot 7 is planted before slot 5 yet expected after it, so the order checked is not that of the
// import text.
TEST_F(ApoDiscoveryOnWine, FindsSlotModulesThenWrappedModulesOfEachEndpoint) {
  const ModuleCatalogue modules = discovery::DiscoverApoModules(logger);

  // Capture first; per endpoint the slots in type order, then the list.
  const std::vector<Expected> expected{
      {kModule5, ModuleType::LFX, ModuleLevel::NOT_WRAPPED, &capture},
      {kModule2, ModuleType::SFX, ModuleLevel::NOT_WRAPPED, &render},
      {kModule1, ModuleType::EFX, ModuleLevel::NOT_WRAPPED, &render},
      {kModule3, ModuleType::LFX, ModuleLevel::WRAPPED, &render},
      {kModule4, ModuleType::MFX, ModuleLevel::WRAPPED, &render},
  };
  // Fatal, so that the loop can't index past a shorter catalogue.
  ASSERT_EQ(modules.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const AudioModule& module = modules[i];
    EXPECT_EQ(korvane::addressing::GuidToString(module.moduleGuid), expected[i].guid) << i;
    EXPECT_EQ(module.location, ModuleLocation::APO) << i;
    EXPECT_EQ(module.type, expected[i].type) << i;
    EXPECT_EQ(module.level, expected[i].level) << i;
    EXPECT_TRUE(module.endpoint.endpointGuid == expected[i].endpoint->endpointGuid) << i;
    EXPECT_EQ(module.endpoint.flow, expected[i].endpoint->flow) << i;
    EXPECT_FALSE(module.ksControl) << i;
    EXPECT_EQ(module.propertyPinId, 0u) << i;
  }
  // Only the first and last messages are fixed; what is logged between them is left open.
  EXPECT_EQ(host.Messages().front(), L"AudioModulesUtils: DiscoverApoModules() starting...");
  EXPECT_EQ(host.Messages().back(), L"AudioModulesUtils: DiscoverApoModules() completed successfully.");
}

}  // namespace
