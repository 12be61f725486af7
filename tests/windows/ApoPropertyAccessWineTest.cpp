// The four APO accessors on Wine's device API, through our stand-in
// policy-configuration server registered in the prefix.
#include <gtest/gtest.h>

#include <string>

#include "RecordingLogger.h"
#include "WinePrefix.h"
#include "control/ApoPropertyAccess.h"
#include "discovery/AudioModulesUtils.h"

namespace {

using korvane::AudioEndpointInfo;
using korvane::addressing::Bytes;
namespace control = korvane::control;
namespace discovery = korvane::AudioModulesUtils;

// Both keys share one fmtid and differ only in the pid, 3 and 4, so a blob and a DWORD can sit
// side by side in one store. The same text is the property key for the accessors and the registry
// value name for Stored.
constexpr const wchar_t* kBlobKey = L"{c0ffee00-1111-4000-8000-000000000001},3";
constexpr const wchar_t* kDwordKey = L"{c0ffee00-1111-4000-8000-000000000001},4";

// The endpoint is held as a function, so it is looked up when a fixture is built and not while the
// suite's parameters are being registered.
struct EndpointCase {
  const char* name;
  AudioEndpointInfo (*endpoint)();
};

class ApoPropertyAccessOnWine : public ::testing::TestWithParam<EndpointCase> {
 protected:
  // The store is in the registry and outlives the process, so it is cleared before each test too:
  // values left by an aborted run would break AValueNeverWrittenIsNotRead.
  void SetUp() override { wineprefix::ClearFxProperties(endpoint); }
  void TearDown() override { wineprefix::ClearFxProperties(endpoint); }

  // What discovery reads from the registry under that name.
  Bytes Stored(const std::wstring& valueName) {
    KorvaneLogger silent;
    return discovery::GetEndpointRegistryValue(endpoint, discovery::EndpointPropertyStore::FxProperties, valueName,
                                               silent);
  }

  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() already works in
  // a member initializer.
  const AudioEndpointInfo endpoint = GetParam().endpoint();
};

TEST_P(ApoPropertyAccessOnWine, ABlobReadsBackAsWrittenAndIsStoredAsBinary) {
  // The 0x00 inside the blob would cut it short if it were handled as text.
  const Bytes written{0x10, 0x20, 0x30, 0x00, 0xfe};
  ASSERT_TRUE(control::SetApoPropertyBinaryBlob(endpoint, kBlobKey, written));
  // The 0x99 is a marker: a getter that reports success without filling its output fails the
  // comparison.
  Bytes read{0x99};
  ASSERT_TRUE(control::GetApoPropertyBinaryBlob(endpoint, kBlobKey, read));
  EXPECT_EQ(read, written);
  // This second read goes to the registry and not through the policy server, so a getter and
  // setter that agree on a wrong format still fail.
  EXPECT_EQ(Stored(kBlobKey), written);
}

TEST_P(ApoPropertyAccessOnWine, AnEmptyBlobReadsBackEmpty) {
  // An empty blob is a value of length zero, not a missing one: the getter returns true here, but
  // false for a key that was never written.
  ASSERT_TRUE(control::SetApoPropertyBinaryBlob(endpoint, kBlobKey, Bytes{}));
  Bytes read{0x99};
  ASSERT_TRUE(control::GetApoPropertyBinaryBlob(endpoint, kBlobKey, read));
  EXPECT_TRUE(read.empty());
}

TEST_P(ApoPropertyAccessOnWine, ADwordReadsBackAsWrittenAndIsStoredAsDword) {
  ASSERT_TRUE(control::SetApoPropertyDword(endpoint, kDwordKey, 0x11223344u));
  std::uint32_t read = 0;
  ASSERT_TRUE(control::GetApoPropertyDword(endpoint, kDwordKey, read));
  EXPECT_EQ(read, 0x11223344u);
  // The low byte comes first: 0x11223344 is stored as 44 33 22 11. Four different bytes make any
  // swap show.
  EXPECT_EQ(Stored(kDwordKey), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST_P(ApoPropertyAccessOnWine, AValueOfTheOtherTypeIsNotRead) {
  // The blob is four bytes long, the size of a DWORD, so only its type can tell the getter to
  // refuse it.
  ASSERT_TRUE(control::SetApoPropertyBinaryBlob(endpoint, kBlobKey, Bytes{1, 2, 3, 4}));
  ASSERT_TRUE(control::SetApoPropertyDword(endpoint, kDwordKey, 7));
  std::uint32_t number = 42;
  EXPECT_FALSE(control::GetApoPropertyDword(endpoint, kBlobKey, number));
  EXPECT_EQ(number, 42u);
  Bytes bytes{0x99};
  EXPECT_FALSE(control::GetApoPropertyBinaryBlob(endpoint, kDwordKey, bytes));
  EXPECT_EQ(bytes, Bytes{0x99});
}

TEST_P(ApoPropertyAccessOnWine, AValueNeverWrittenIsNotRead) {
  std::uint32_t number = 42;
  EXPECT_FALSE(control::GetApoPropertyDword(endpoint, kDwordKey, number));
  Bytes bytes{0x99};
  EXPECT_FALSE(control::GetApoPropertyBinaryBlob(endpoint, kBlobKey, bytes));
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(bytes, Bytes{0x99});
}

INSTANTIATE_TEST_SUITE_P(Wine, ApoPropertyAccessOnWine,
                         ::testing::Values(EndpointCase{"Render", wineprefix::RenderEndpoint},
                                           EndpointCase{"Capture", wineprefix::CaptureEndpoint}),
                         [](const ::testing::TestParamInfo<EndpointCase>& info) {
                           return std::string(info.param.name);
                         });

// An endpoint that is not among the active ones of its flow is never reached.
TEST(ApoPropertyAccessOnWineMisses, AnEndpointNotActiveInItsFlowIsNotFound) {
  AudioEndpointInfo elsewhere = wineprefix::RenderEndpoint();
  // Flipping the last byte gives a well-formed GUID that differs from the render endpoint's.
  elsewhere.endpointGuid.Data4[7] ^= 0xff;
  AudioEndpointInfo wrongFlow = wineprefix::RenderEndpoint();
  // Here the GUID is a real one but is paired with the other flow, so a lookup by GUID alone would
  // wrongly succeed.
  wrongFlow.flow = korvane::EndpointFlow::Capture;
  for (const AudioEndpointInfo& endpoint : {elsewhere, wrongFlow}) {
    Bytes bytes;
    std::uint32_t number = 0;
    EXPECT_FALSE(control::SetApoPropertyBinaryBlob(endpoint, kBlobKey, Bytes{1}));
    EXPECT_FALSE(control::GetApoPropertyBinaryBlob(endpoint, kBlobKey, bytes));
    EXPECT_FALSE(control::SetApoPropertyDword(endpoint, kDwordKey, 1));
    EXPECT_FALSE(control::GetApoPropertyDword(endpoint, kDwordKey, number));
  }
}

}  // namespace
