// The parameter and status operations on an APO module of the null device's
// render endpoint, through our stand-in policy-configuration server: what a
// host writes lands in the endpoint's FX store and reads back.
#include <gtest/gtest.h>

#include <string>

#include "RecordingLogger.h"
#include "WinePrefix.h"
#include "control/ModuleOperations.h"
#include "discovery/AudioModulesUtils.h"

namespace {

using korvane::AudioModule;
using korvane::addressing::Bytes;
namespace control = korvane::control;
namespace discovery = korvane::AudioModulesUtils;

constexpr const wchar_t* kPath = L"hdaudio/Speakers/Modules/{a1b2c3d4-0000-4000-8000-000000000001}/Params";
constexpr const wchar_t* kParameterId = L"{c0ffee00-2222-4000-8000-000000000001},2";

class ApoOperationsOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.SetInner(&host);
    wineprefix::ClearFxProperties(wineprefix::RenderEndpoint());
    // The record discovery makes of an EFX slot module, named as a device
    // path would name it on Windows; the stored catalogue holds it, so no
    // operation needs to rediscover.
    AudioModule module;
    module.location = korvane::ModuleLocation::APO;
    module.type = korvane::ModuleType::EFX;
    module.moduleGuid = korvane::addressing::StringToGuid(L"{a1b2c3d4-0000-4000-8000-000000000001}");
    module.endpoint = wineprefix::RenderEndpoint();
    module.endpoint.deviceId = L"hdaudio";
    module.endpoint.endpointName = L"Speakers";
    impl.isWin81OrHigher = true;
    impl.modules = {module};
  }
  void TearDown() override { wineprefix::ClearFxProperties(wineprefix::RenderEndpoint()); }

  Bytes Stored(const std::wstring& valueName) {
    KorvaneLogger silent;
    return discovery::GetEndpointRegistryValue(wineprefix::RenderEndpoint(),
                                               discovery::EndpointPropertyStore::FxProperties, valueName, silent);
  }

  KorvaneImpl impl;
  RecordingLogger host;
  KorvaneLogger logger;
  std::wstring error = L"untouched";
};

TEST_F(ApoOperationsOnWine, AParameterBlockWrittenReadsBack) {
  const unsigned char block[6] = {0xde, 0xad, 0x00, 0xbe, 0xef, 0x01};
  ASSERT_EQ(control::SetParameters(impl, logger, kPath, kParameterId, block, sizeof(block), error), 1) << error;
  EXPECT_EQ(Stored(kParameterId), Bytes(block, block + sizeof(block)));

  unsigned char read[6] = {};
  ASSERT_EQ(control::GetParameters(impl, logger, kPath, kParameterId, read, sizeof(read), error), 1) << error;
  EXPECT_EQ(Bytes(read, read + sizeof(read)), Bytes(block, block + sizeof(block)));
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(host.Count(L"Korvane DLL: SetParameters() completed successfully."), 1u);
  EXPECT_EQ(host.Count(L"Korvane DLL: GetParameters() completed successfully."), 1u);
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 0u);

  unsigned char tooSmall[4] = {};
  EXPECT_EQ(control::GetParameters(impl, logger, kPath, kParameterId, tooSmall, sizeof(tooSmall), error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 4. Was: 6.");
}

TEST_F(ApoOperationsOnWine, TheStatusIsKeptUnderTheModulesOwnKey) {
  const std::wstring statusKey = L"{a1b2c3d4-0000-4000-8000-000000000001},7";
  for (const unsigned char status : {1, 0}) {
    ASSERT_EQ(control::SetModuleStatus(impl, logger, kPath, status, error), 1) << error;
    EXPECT_EQ(Stored(statusKey), (Bytes{status, 0, 0, 0}));
    unsigned char read = 2;
    ASSERT_EQ(control::GetModuleStatus(impl, logger, kPath, read, error), 1) << error;
    EXPECT_EQ(read, status);
  }
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."), 0u);
}

TEST_F(ApoOperationsOnWine, AStatusNeverWrittenCannotBeRead) {
  unsigned char read = 2;
  EXPECT_EQ(control::GetModuleStatus(impl, logger, kPath, read, error), 0);
  EXPECT_EQ(error, L"Call to GetApoPropertyDword() failed");
  EXPECT_EQ(read, 2);
}

}  // namespace
