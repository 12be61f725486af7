// The endpoint registry reader on Wine's registry: the endpoints Wine keeps
// under MMDevices, and values of each type planted with reg.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingLogger.h"
#include "WinePrefix.h"
#include "discovery/AudioModulesUtils.h"

namespace {

using korvane::AudioEndpointInfo;
using korvane::EndpointFlow;
using korvane::addressing::Bytes;
namespace discovery = korvane::AudioModulesUtils;

class EndpointRegistryOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.SetInner(&host);
    // The store is emptied before the import, so it holds just the four values planted below.
    wineprefix::ClearFxProperties(render);
    // The text is in .reg form: dword:000000ff is the number 255, and hex(b) is a REG_QWORD, here
    // 1 with its low byte first. A fatal failure in SetUp keeps the test body from running, so no
    // test reads a store that was not planted.
    ASSERT_TRUE(wineprefix::ImportRegistry(L"[HKEY_LOCAL_MACHINE\\" + wineprefix::FxPropertiesKey(render) +
                                           L"]\r\n"
                                           L"\"Text\"=\"Speaker tuning\"\r\n"
                                           L"\"Blob\"=hex:00,11,22,ff\r\n"
                                           L"\"Flags\"=dword:000000ff\r\n"
                                           L"\"Wide\"=hex(b):01,00,00,00,00,00,00,00\r\n"));
  }
  void TearDown() override { wineprefix::ClearFxProperties(render); }

  const AudioEndpointInfo render = wineprefix::RenderEndpoint();
  // host stands before logger because members are destroyed in reverse order and the logger points
  // to it.
  RecordingLogger host;
  KorvaneLogger logger;
};

// Wine stores the endpoint's GUID text where Windows keeps its device path,
// so neither a device id nor an endpoint name can be cut out of it.
TEST_F(EndpointRegistryOnWine, ListsCaptureThenRenderWithWhatTheirDevicePathValueHolds) {
  const std::vector<AudioEndpointInfo> endpoints = discovery::GetAllAudioEndpoints(logger);

  ASSERT_EQ(endpoints.size(), 2u);
  // The order matters: the loop compares by index, with capture at 0 and render at 1.
  const AudioEndpointInfo expected[2] = {wineprefix::CaptureEndpoint(), render};
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(endpoints[i].endpointGuid == expected[i].endpointGuid) << i;
    EXPECT_EQ(endpoints[i].flow, expected[i].flow) << i;
    EXPECT_EQ(endpoints[i].deviceId, L"") << i;
    EXPECT_EQ(endpoints[i].endpointName, L"") << i;
    // The log carries the raw text of the value, which shows that it was read although both fields
    // taken from it are empty.
    EXPECT_TRUE(host.Contains(L"[REG_SZ] Registry key value name: {233164c8-1b2c-4c7d-bc68-b671687a2567},1\n"
                              L"Value get: " +
                              wineprefix::GuidText(expected[i].endpointGuid)))
        << i;
  }
}

// log is the complete list of messages the read must produce; an empty list means that it must log
// nothing.
struct ValueCase {
  const char* name;
  const wchar_t* valueName;
  Bytes bytes;
  std::vector<std::wstring> log;
};

// EndpointRegistryOnWine already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class PlantedValueOnWine : public EndpointRegistryOnWine, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PlantedValueOnWine, ReadsAsItsBytesAndIsLogged) {
  const Bytes bytes =
      discovery::GetEndpointRegistryValue(render, discovery::EndpointPropertyStore::FxProperties,
                                          GetParam().valueName, logger);
  EXPECT_EQ(bytes, GetParam().bytes);
  // SetUp's helpers are not given the logger, so the messages here come from this one read.
  EXPECT_EQ(host.Messages(), GetParam().log);
}

// Worked values: the appended L'\0' is a real character of the std::wstring, so the 14 of "Speaker
// tuning" become 15 before the conversion to bytes. Flags, 0xff, reads as ff 00 00 00 and is
// logged as 255 (0xff). A missing value gives no bytes, no message and no exception.
INSTANTIATE_TEST_SUITE_P(
    Wine, PlantedValueOnWine,
    ::testing::Values(
        // Text comes with the terminator Windows stores and one more.
        ValueCase{"String", L"Text",
                  korvane::addressing::WideStringToBytes(std::wstring(L"Speaker tuning") + L'\0'),
                  {L"[REG_SZ] Registry key value name: Text\nValue get: Speaker tuning"}},
        ValueCase{"Binary", L"Blob", Bytes{0x00, 0x11, 0x22, 0xff},
                  {L"[REG_BINARY] Registry key value name: Blob\nBinary value get:\n"
                   L"0x0 0x11 0x22 0xff Value size in bytes: 4\n"}},
        ValueCase{"Dword", L"Flags", Bytes{0xff, 0x00, 0x00, 0x00},
                  {L"[REG_DWORD] Registry key value name: Flags\nValue get: 255 (0xff)\nValue size in bytes: 4"}},
        ValueCase{"Missing", L"Absent", Bytes{}, {}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(EndpointRegistryOnWine, RefusesAValueOfAnotherType) {
  try {
    // Wide does exist, so this is not the missing-value case: a type the reader does not handle
    // throws instead of giving an empty result.
    discovery::GetEndpointRegistryValue(render, discovery::EndpointPropertyStore::FxProperties, L"Wide", logger);
    FAIL() << "no exception";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Unsupported registry value type");
  }
}

TEST_F(EndpointRegistryOnWine, AnFxStoreThatDoesNotExistReadsAsNoValue) {
  const AudioEndpointInfo capture = wineprefix::CaptureEndpoint();
  // SetUp plants values for the render endpoint only and TearDown clears only that one, so the
  // capture store is cleared here. "Text" exists under render, so a reader that opened the wrong
  // endpoint's store would return bytes.
  wineprefix::ClearFxProperties(capture);
  EXPECT_TRUE(discovery::GetEndpointRegistryValue(capture, discovery::EndpointPropertyStore::FxProperties, L"Text",
                                                  logger)
                  .empty());
  EXPECT_TRUE(host.entries.empty());
}

}  // namespace
