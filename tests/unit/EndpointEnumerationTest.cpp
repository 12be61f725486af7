/*
 * Checks how active endpoints are listed for one flow: which GUIDs come back, in which order, and
 * which progress lines are logged on the way. For each endpoint the name is read and logged first,
 * then the GUID text, which is logged before it is converted. That order decides how many lines
 * remain after a failure, and the failure tests count on it. Faults are injected into single
 * platform calls of the simulated machine, and each must end in an exception with an exact
 * message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DiscoveryMachine.h"
#include "discovery/AudioModulesUtils.h"

using korvane::EndpointFlow;
using korvane::AudioModulesUtils::GetActiveEndpointGuids;
using namespace discovery_machine;

namespace {

const GUID kSpeakers = TestGuid(0x5eaa);
const GUID kDock = TestGuid(0xd0c);
const GUID kMicrophone = TestGuid(0x31c);

class EndpointEnumerationTest : public DiscoveryTest {
 protected:
  // Two active render endpoints, one of them with its own id and a GUID text
  // in lower case, and render endpoints in every other state.
  void AddRenderEndpoints() {
    winsim::AddEndpoint(*machine, Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
    winsim::EndpointDesc dock = Endpoint(kDock, winsim::Flow::Render, L"Dock \"USB\"", L"edock");
    // An id and a GUID text that differ from the default form show that both are logged as stored
    // and not rebuilt from the GUID.
    dock.id = L"SWD\\MMDEVAPI\\dock";
    dock.guidText = LowerText(kDock);
    winsim::AddEndpoint(*machine, dock);
    const winsim::EndpointState others[] = {winsim::EndpointState::Disabled, winsim::EndpointState::Unplugged,
                                            winsim::EndpointState::NotPresent};
    // The inactive endpoints get the GUIDs of 0xa0, 0xa1 and 0xa2, so one that slipped into the
    // result could be identified.
    std::uint32_t data1 = 0xa0;
    for (const winsim::EndpointState state : others) {
      winsim::EndpointDesc endpoint = Endpoint(TestGuid(data1++), winsim::Flow::Render, L"Off", L"eoff");
      endpoint.state = state;
      winsim::AddEndpoint(*machine, endpoint);
    }
  }
  void AddMicrophone() {
    winsim::AddEndpoint(*machine, Endpoint(kMicrophone, winsim::Flow::Capture, L"Microphone", L"emic"));
  }

  // The message of the exception the call throws; empty when it returns.
  std::string FailureOf(EndpointFlow flow) {
    try {
      GetActiveEndpointGuids(flow, logger);
    } catch (const std::exception& e) {
      // The text is copied into the returned string before the exception object goes away.
      return e.what();
    }
    return {};
  }
};

TEST_F(EndpointEnumerationTest, LogsTwoLinesPerActiveEndpointInCollectionOrder) {
  AddRenderEndpoints();
  AddMicrophone();
  // The result follows the order in which the endpoints were added; the three inactive ones and
  // the microphone are left out.
  EXPECT_EQ(GetActiveEndpointGuids(EndpointFlow::Render, logger), (std::vector<GUID>{kSpeakers, kDock}));
  // No closing quote, no blank before the parenthesis, the GUID text as stored.
  const std::vector<LogEntry> expected{
      {0, L"Endpoint #0: \"Speakers({0.0.0.00000000}." + UpperText(kSpeakers) + L")"},
      {0, L"GUID #0: " + UpperText(kSpeakers)},
      {0, L"Endpoint #1: \"Dock \"USB\"(SWD\\MMDEVAPI\\dock)"},
      {0, L"GUID #1: " + LowerText(kDock)},
  };
  EXPECT_EQ(host.entries, expected);

  // The log keeps growing across calls, so it is emptied before the second one. The numbering
  // starts again at 0 for each call.
  host.entries.clear();
  EXPECT_EQ(GetActiveEndpointGuids(EndpointFlow::Capture, logger), std::vector<GUID>{kMicrophone});
  EXPECT_EQ(host.Messages(),
            (std::vector<std::wstring>{L"Endpoint #0: \"Microphone({0.0.1.00000000}." + UpperText(kMicrophone) + L")",
                                       L"GUID #0: " + UpperText(kMicrophone)}));
}

// The microphone is active but captures, and the speakers render but are disabled. Each fails one
// of the two conditions, so neither flow nor state alone may decide.
TEST_F(EndpointEnumerationTest, NoActiveEndpointGivesNothingAndLogsNothing) {
  AddMicrophone();
  winsim::EndpointDesc off = Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
  off.state = winsim::EndpointState::Disabled;
  winsim::AddEndpoint(*machine, off);
  EXPECT_TRUE(GetActiveEndpointGuids(EndpointFlow::Render, logger).empty());
  EXPECT_TRUE(host.entries.empty());
}

struct FailureCase {
  const char* name;
  const char* call;
  // Counts calls of that name from 1, across all endpoints: the second endpoint's reads carry on
  // from those of the first.
  unsigned occurrence;
  winsim::FaultKind kind;
  // Unsigned, so codes with the top bit set can be written as plain hex literals; the test casts
  // them to LONG for the fault.
  std::uint32_t code;
  const char* message;
  std::size_t linesBefore;  // progress lines of the endpoints read before the failure
};

class EndpointEnumerationFailureTest : public EndpointEnumerationTest,
                                       public ::testing::WithParamInterface<FailureCase> {};

// Only the enumerator's message has "0x"; the others end in the bare code.
TEST_P(EndpointEnumerationFailureTest, ThrowsWithTheCodeAndKeepsEarlierLines) {
  // Both render endpoints are present in every row, so a fault on a later call leaves the lines of
  // the calls before it.
  const FailureCase& c = GetParam();
  AddRenderEndpoints();
  winsim::InjectFault({c.call, c.occurrence, c.kind, static_cast<LONG>(c.code)});
  EXPECT_EQ(FailureOf(EndpointFlow::Render), c.message);
  EXPECT_EQ(host.entries.size(), c.linesBefore);
}

constexpr auto kFail = winsim::FaultKind::Fail;
constexpr auto kNull = winsim::FaultKind::NullResult;

// Each endpoint takes two property reads, name then GUID. A fault on read 2 comes after one line,
// and a fault on read 4 after three: both lines of the first endpoint and the name of the second.
// A call that succeeds but hands out no object is reported as 0x80004003.
INSTANTIATE_TEST_SUITE_P(
    Calls, EndpointEnumerationFailureTest,
    ::testing::Values(FailureCase{"Enumerator", "CoCreateInstance", 1, kFail, 0x80040154u,
                                  "CoCreateInstance() failed with status: 0x80040154", 0},
                      FailureCase{"NoEnumerator", "CoCreateInstance", 1, kNull, 0,
                                  "CoCreateInstance() failed with status: 0x80004003", 0},
                      FailureCase{"Enumerate", "IMMDeviceEnumerator::EnumAudioEndpoints", 1, kFail, 0x8007000eu,
                                  "EnumAudioEndpoints() failed with status: 8007000e", 0},
                      FailureCase{"NoCollection", "IMMDeviceEnumerator::EnumAudioEndpoints", 1, kNull, 0,
                                  "EnumAudioEndpoints() failed with status: 80004003", 0},
                      FailureCase{"Count", "IMMDeviceCollection::GetCount", 1, kFail, 0x80004005u,
                                  "pCollection->GetCount() failed with status: 80004005", 0},
                      FailureCase{"SecondItem", "IMMDeviceCollection::Item", 2, kFail, 0x80070490u,
                                  "pCollection->Item() failed with status: 80070490", 2},
                      FailureCase{"Id", "IMMDevice::GetId", 1, kFail, 0x8007000eu,
                                  "pEndpoint->GetId() failed with status: 8007000e", 0},
                      FailureCase{"Store", "IMMDevice::OpenPropertyStore", 1, kFail, 0x80070005u,
                                  "pEndpoint->OpenPropertyStore() failed with status: 80070005", 0},
                      FailureCase{"FriendlyName", "IPropertyStore::GetValue", 1, kFail, 0x88890004u,
                                  "pProps->GetValue() failed with status: 88890004", 0},
                      FailureCase{"Guid", "IPropertyStore::GetValue", 2, kFail, 0x88890004u,
                                  "pProps->GetValue() failed with status: 88890004", 1},
                      FailureCase{"SecondGuid", "IPropertyStore::GetValue", 4, kFail, 0x80004005u,
                                  "pProps->GetValue() failed with status: 80004005", 3}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(EndpointEnumerationTest, OutsideComTheEnumeratorReportsThePlatformCode) {
  AddRenderEndpoints();
  // Undoes the fixture's initialisation, so creating the enumerator fails with the platform's own
  // code and no fault has to be injected.
  CoUninitialize();
  EXPECT_EQ(FailureOf(EndpointFlow::Render), "CoCreateInstance() failed with status: 0x800401f0");
  // COM is initialised again so that the fixture's teardown finds the thread as it left it. S_OK,
  // unlike S_FALSE, confirms that it really had been uninitialised.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

// A property present but without text reads as empty text: an empty name is
// logged as such, an empty GUID text fails to convert like any non-GUID text.
TEST_F(EndpointEnumerationTest, AFriendlyNameWithoutTextReadsAsEmpty) {
  AddRenderEndpoints();
  // The first property read is the name of the first endpoint. The call succeeds without text, so
  // the listing goes on and both GUIDs are returned.
  winsim::InjectFault({"IPropertyStore::GetValue", 1, kNull});
  EXPECT_EQ(GetActiveEndpointGuids(EndpointFlow::Render, logger), (std::vector<GUID>{kSpeakers, kDock}));
  EXPECT_EQ(host.entries.front().message, L"Endpoint #0: \"({0.0.0.00000000}." + UpperText(kSpeakers) + L")");
}

TEST_F(EndpointEnumerationTest, AGuidPropertyWithoutTextFailsTheCall) {
  AddRenderEndpoints();
  // The second read is the first endpoint's GUID. It yields empty text, which is logged as such
  // and then refused by the conversion.
  winsim::InjectFault({"IPropertyStore::GetValue", 2, kNull});
  EXPECT_EQ(FailureOf(EndpointFlow::Render), "Call to CLSIDFromString() API failed with error code: 0x800401f3");
  EXPECT_EQ(host.Messages(),
            (std::vector<std::wstring>{L"Endpoint #0: \"Speakers({0.0.0.00000000}." + UpperText(kSpeakers) + L")",
                                       L"GUID #0: "}));
}

// The broken endpoint is added first. The valid one behind it must not appear in the log, since
// one bad GUID text ends the whole call and no partial list is returned.
TEST_F(EndpointEnumerationTest, AGuidTextThatIsNoGuidFailsTheCallBeforeLaterEndpoints) {
  winsim::EndpointDesc broken = Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
  broken.guidText = L"speakers";
  winsim::AddEndpoint(*machine, broken);
  winsim::AddEndpoint(*machine, Endpoint(kDock, winsim::Flow::Render, L"Dock", L"edock"));
  EXPECT_EQ(FailureOf(EndpointFlow::Render), "Call to CLSIDFromString() API failed with error code: 0x800401f3");
  EXPECT_EQ(host.Messages(),
            (std::vector<std::wstring>{L"Endpoint #0: \"Speakers({0.0.0.00000000}." + UpperText(kSpeakers) + L")",
                                       L"GUID #0: speakers"}));
}

}  // namespace
