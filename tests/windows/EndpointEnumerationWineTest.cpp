// Active endpoint enumeration on Wine's device API: the null device's two
// endpoints, with names, ids and GUID texts as Wine gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingLogger.h"
#include "WinePrefix.h"
#include "discovery/AudioModulesUtils.h"

namespace {

using korvane::AudioEndpointInfo;
using korvane::EndpointFlow;
namespace discovery = korvane::AudioModulesUtils;

// The last two fields are the parts of the expected log line that differ by flow; the GUID text is
// built from the endpoint itself.
struct FlowCase {
  const char* name;
  AudioEndpointInfo (*endpoint)();
  const wchar_t* friendlyName;
  const wchar_t* idPrefix;
};

class ActiveEndpointsOnWine : public ::testing::TestWithParam<FlowCase> {};

TEST_P(ActiveEndpointsOnWine, ListsTheNullDeviceWithItsNameIdAndGuidText) {
  const AudioEndpointInfo endpoint = GetParam().endpoint();
  RecordingLogger host;
  KorvaneLogger logger;
  // The logger forwards to host, which is declared first and so is destroyed after it.
  logger.SetInner(&host);

  const std::vector<GUID> guids = discovery::GetActiveEndpointGuids(endpoint.flow, logger);

  // This must be an ASSERT: with an empty list, guids[0] below would read out of bounds.
  ASSERT_EQ(guids.size(), 1u);
  EXPECT_TRUE(guids[0] == endpoint.endpointGuid);
  const std::wstring guidText = wineprefix::GuidText(endpoint.endpointGuid);
  // The whole list is compared, so an extra, missing or reordered message fails too. The first
  // line shows the full platform id, prefix and GUID text together; the second shows the GUID text
  // alone.
  EXPECT_EQ(host.Messages(),
            (std::vector<std::wstring>{
                L"Endpoint #0: \"" + std::wstring(GetParam().friendlyName) + L"(" + GetParam().idPrefix + guidText + L")",
                L"GUID #0: " + guidText}));
}

// The two id prefixes differ in one digit, {0.0.0. for render and {0.0.1. for capture, so a
// mixed-up flow shows in the log.
INSTANTIATE_TEST_SUITE_P(Wine, ActiveEndpointsOnWine,
                         ::testing::Values(FlowCase{"Render", wineprefix::RenderEndpoint, L"Out: default",
                                                    L"{0.0.0.00000000}."},
                                           FlowCase{"Capture", wineprefix::CaptureEndpoint, L"In: default",
                                                    L"{0.0.1.00000000}."}),
                         [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// The platform refuses a flow the record never had set, as Windows does.
TEST(ActiveEndpointsOnWineRefusal, AFlowThatWasNeverSetIsRefusedByThePlatform) {
  KorvaneLogger logger;
  try {
    discovery::GetActiveEndpointGuids(EndpointFlow::NotSet, logger);
    // FAIL() records the failure and returns from the test, so a call that does not throw cannot
    // pass unnoticed. An exception of another type misses the catch below and is reported by
    // GoogleTest.
    FAIL() << "no exception";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "EnumAudioEndpoints() failed with status: 80070057");  // E_INVALIDARG
  }
}

}  // namespace
