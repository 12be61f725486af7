// The parameter and status operations on an APO module of the null device's
// render endpoint, through our stand-in policy-configuration server: what a
// host writes lands in the endpoint's FX store and reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

PROPERTYKEY Key(const wchar_t* fmtid, DWORD pid) {
  PROPERTYKEY key{};
  EXPECT_EQ(CLSIDFromString(fmtid, &key.fmtid), S_OK);
  key.pid = pid;
  return key;
}

// Our stand-in's method table follows the interface's public layout, not the
// library's declaration: the four operations reach the property read (slot
// 10) and write (slot 11) and nothing else, each time with the BOOL that
// chooses the FX property store set, and the key of the value.
TEST_F(ApoOperationsOnWine, OnlyThePropertyReadAndWriteAreCalledAndOnTheFxStore) {
  wineprefix::ClearStandInCalls();
  const unsigned char block[3] = {1, 2, 3};
  ASSERT_EQ(control::SetParameters(impl, logger, kPath, kParameterId, block, sizeof(block), error), 1) << error;
  unsigned char read[3] = {};
  ASSERT_EQ(control::GetParameters(impl, logger, kPath, kParameterId, read, sizeof(read), error), 1) << error;
  ASSERT_EQ(control::SetModuleStatus(impl, logger, kPath, 1, error), 1) << error;
  unsigned char status = 0;
  ASSERT_EQ(control::GetModuleStatus(impl, logger, kPath, status, error), 1) << error;

  const PROPERTYKEY parameter = Key(L"{c0ffee00-2222-4000-8000-000000000001}", 2);
  const PROPERTYKEY onOff = Key(L"{a1b2c3d4-0000-4000-8000-000000000001}", 7);
  struct Expected {
    UINT slot;
    PROPERTYKEY key;
  };
  const Expected expected[] = {{11, parameter}, {10, parameter}, {11, onOff}, {10, onOff}};
  const std::vector<StandInCall> calls = wineprefix::StandInCalls();
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].slot, expected[i].slot) << "call " << i;
    EXPECT_EQ(calls[i].fxStore, TRUE) << "call " << i;
    EXPECT_TRUE(IsEqualGUID(calls[i].key.fmtid, expected[i].key.fmtid)) << "call " << i;
    EXPECT_EQ(calls[i].key.pid, expected[i].key.pid) << "call " << i;
  }
}

// The record is the stand-in's, not a restatement of the library: a call of
// any slot of its table shows, with what the read and write were given.
TEST(StandInPolicyConfigOnWine, EverySlotOfItsTableRecordsItsCall) {
  // {294935ce-f637-4e7c-a41b-ab255460b862} and its interface {568b9108-44bf-40b4-9006-86afe5b5a620}
  const GUID server = Key(L"{294935ce-f637-4e7c-a41b-ab255460b862}", 0).fmtid;
  const GUID table = Key(L"{568b9108-44bf-40b4-9006-86afe5b5a620}", 0).fmtid;
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(server, nullptr, CLSCTX_INPROC_SERVER, table, reinterpret_cast<void**>(&object)), S_OK);
  wineprefix::ClearStandInCalls();
  // Every method after IUnknown's takes the endpoint id first and at most
  // four further arguments of a register's width: called with nothing, each
  // refuses, after it has recorded the call.
  using AnyMethod = HRESULT(STDMETHODCALLTYPE*)(void* self, LPCWSTR deviceId, UINT_PTR, UINT_PTR, UINT_PTR);
  void* const* methods = *reinterpret_cast<void* const* const*>(object);
  for (UINT slot = 3; slot <= 13; ++slot) {
    const auto method = reinterpret_cast<AnyMethod>(methods[slot]);
    EXPECT_LT(method(object, nullptr, 0, 0, 0), 0) << "slot " << slot;
  }
  object->Release();
  const std::vector<StandInCall> calls = wineprefix::StandInCalls();
  ASSERT_EQ(calls.size(), 11u);
  for (UINT slot = 3; slot <= 13; ++slot) {
    const StandInCall& call = calls[slot - 3];
    EXPECT_EQ(call.slot, slot);
    EXPECT_EQ(call.fxStore, FALSE) << "slot " << slot;
    EXPECT_EQ(call.key.pid, 0u) << "slot " << slot;
  }
}

}  // namespace
