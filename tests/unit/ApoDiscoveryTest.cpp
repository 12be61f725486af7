/*
 * Runs DiscoverApoModules against a simulated machine and compares the catalogue it returns record
 * by record, order included. The fixture puts a speakers endpoint with chosen registry values on
 * the machine, and this has to happen before the discovery runs. A table of cases varies the
 * values of that one endpoint, while the tests after it vary the endpoints or make a system call
 * fail. Failures arrive as exceptions, which a helper turns into text for comparison. The host log
 * is the second witness: the completion message ends it after a success and is absent after a
 * failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DiscoveryMachine.h"
#include "discovery/AudioModulesUtils.h"

using korvane::AudioModule;
using korvane::EndpointFlow;
using korvane::ModuleCatalogue;
using korvane::ModuleLevel;
using korvane::ModuleLocation;
using korvane::ModuleType;
using korvane::AudioModulesUtils::DiscoverApoModules;
using namespace discovery_machine;

namespace {

const GUID kSpeakers = TestGuid(0x5eaa);
const GUID kMicrophone = TestGuid(0x31c);
const GUID A = TestGuid(0xa1);
const GUID B = TestGuid(0xb2);
// The same two GUIDs exist as text for the registry values and as GUID for the expected records,
// so a match shows that the text was converted.
const std::wstring a = LowerText(A);
const std::wstring b = LowerText(B);

const std::wstring kCompleted = L"AudioModulesUtils: DiscoverApoModules() completed successfully.";

// Holds only what differs between records. What APO records have in common is checked in
// ExpectRecords.
struct Expected {
  ModuleType type;
  ModuleLevel level;
  GUID guid;
  GUID endpoint;
};

class ApoDiscoveryTest : public DiscoveryTest {
 protected:
  void AddSpeakers(winsim::RegistryValues fx) {
    winsim::EndpointDesc speakers = Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
    speakers.fxProperties = std::move(fx);
    winsim::AddEndpoint(*machine, speakers);
  }
  // Gives the exception's text, or an empty string when the discovery returns normally. A missing
  // exception therefore shows up as a text mismatch in the calling test.
  std::string FailureOfDiscovery() {
    try {
      DiscoverApoModules(logger);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  static void ExpectRecords(const ModuleCatalogue& modules, const std::vector<Expected>& expected) {
    // A size mismatch returns from this helper at once, so the loop can't index past the end of a
    // shorter catalogue.
    ASSERT_EQ(modules.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const AudioModule& module = modules[i];
      EXPECT_EQ(module.type, expected[i].type) << i;
      EXPECT_EQ(module.level, expected[i].level) << i;
      EXPECT_EQ(module.moduleGuid, expected[i].guid) << i;
      EXPECT_EQ(module.endpoint.endpointGuid, expected[i].endpoint) << i;
      EXPECT_EQ(module.location, ModuleLocation::APO) << i;
      // An APO record has no control interface and no pin, so both fields keep the defaults of a
      // new AudioModule.
      EXPECT_FALSE(module.ksControl) << i;
      EXPECT_EQ(module.propertyPinId, 0u) << i;
    }
  }
};

// A record read from a slot value is NOT_WRAPPED, and one read from an entry of the wrapped-module
// list is WRAPPED.
constexpr ModuleLevel kSlot = ModuleLevel::NOT_WRAPPED;
constexpr ModuleLevel kListed = ModuleLevel::WRAPPED;

// ---- The values of one endpoint --------------------------------------------

struct FxCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  winsim::RegistryValues fx;
  // Compared in order. Left empty in a case with an error, because the test returns before it
  // looks at the records; with a null error, empty means that the catalogue must be empty.
  std::vector<Expected> records;
  const char* error;  // what ends the discovery, or null
};

class FxValuesTest : public ApoDiscoveryTest, public ::testing::WithParamInterface<FxCase> {};

TEST_P(FxValuesTest, GiveTheRecordsInOrder) {
  const FxCase& c = GetParam();
  AddSpeakers(c.fx);
  if (c.error != nullptr) {
    // The text must match completely. A discovery that fails half way returns no partial
    // catalogue, even if earlier values were good.
    EXPECT_EQ(FailureOfDiscovery(), c.error);
    EXPECT_FALSE(host.Contains(kCompleted));
    return;
  }
  const ModuleCatalogue modules = DiscoverApoModules(logger);
  ExpectRecords(modules, c.records);
  for (const AudioModule& module : modules) {
    EXPECT_EQ(module.endpoint.flow, EndpointFlow::Render);
    EXPECT_EQ(module.endpoint.deviceId, kDeviceId);
    EXPECT_EQ(module.endpoint.endpointName, L"espeakers");
  }
  // Checked for an empty catalogue too: finding nothing is still a successful discovery.
  EXPECT_EQ(host.entries.back().message, kCompleted);
}

// Makes the list the endpoint's only value. Entries are separated by semicolons, and each is a
// GUID, a comma and an id.
winsim::RegistryValues List(const std::wstring& text) { return {{kWrappedList, Text(text)}}; }
// Lays the number out with the lowest byte first, as REG_DWORD data is stored: Dword(1) gives 1,
// 0, 0, 0.
winsim::RegistryValue Dword(DWORD value) {
  return {REG_DWORD,
          {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
           static_cast<BYTE>(value >> 24)}};
}
const GUID S = kSpeakers;

// Slot and list ids share one numbering: 1 is LFX, 5 SFX, 6 MFX and 7 EFX. In EverySlot the values
// stand as 7, 5, 6, 1, yet the records come out as 1, 5, 6, 7. A list entry counts only with
// exactly one comma, so "a;b,7" yields just the EFX record of b. The id is read as by stoi:
// leading blanks are skipped and "7abc" is 7, but "x5" throws.
INSTANTIATE_TEST_SUITE_P(
    Values, FxValuesTest,
    ::testing::Values(
        // Slots, read LFX, SFX, MFX, EFX whatever order the values stand in.
        FxCase{"LfxAndMfx",
               {{Slot(6), Text(b)}, {Slot(1), Text(a)}},
               {{ModuleType::LFX, kSlot, A, S}, {ModuleType::MFX, kSlot, B, S}},
               nullptr},
        FxCase{"EverySlot",
               {{Slot(7), Text(a)}, {Slot(5), Text(UpperText(B))}, {Slot(6), Text(b)}, {Slot(1), Text(b)}},
               {{ModuleType::LFX, kSlot, B, S},
                {ModuleType::SFX, kSlot, B, S},
                {ModuleType::MFX, kSlot, B, S},
                {ModuleType::EFX, kSlot, A, S}},
               nullptr},
        FxCase{"UnreadIds", {{Slot(2), Text(a)}, {Slot(3), Text(a)}, {Slot(4), Text(a)}}, {}, nullptr},
        // A slot that names no processing object is passed over, silently.
        FxCase{
            "SlotNotGuid", {{Slot(1), Text(L"none")}, {Slot(7), Text(b)}}, {{ModuleType::EFX, kSlot, B, S}}, nullptr},
        FxCase{"SlotEmptyText", {{Slot(1), Text(L"")}}, {}, nullptr},
        FxCase{"SlotDword", {{Slot(5), Dword(1)}, {Slot(6), Text(a)}}, {{ModuleType::MFX, kSlot, A, S}}, nullptr},
        // Any value read is taken as text, bytes too.
        FxCase{"SlotBinaryText",
               {{Slot(6), {REG_BINARY, winsim::StringData(a)}}},
               {{ModuleType::MFX, kSlot, A, S}},
               nullptr},
        FxCase{"SlotUnsupportedType",
               {{Slot(1), Text(a)}, {Slot(7), {REG_MULTI_SZ, {0, 0, 0, 0}}}},
               {},
               "Unsupported registry value type"},
        // The wrapped-module list comes after the slots; nothing is merged.
        FxCase{"SlotThenList",
               {{kWrappedList, Text(a + L",5;" + b + L",7")}, {Slot(7), Text(b)}},
               {{ModuleType::EFX, kSlot, B, S}, {ModuleType::SFX, kListed, A, S}, {ModuleType::EFX, kListed, B, S}},
               nullptr},
        FxCase{"TrailingSemicolon", List(a + L",5;"), {{ModuleType::SFX, kListed, A, S}}, nullptr},
        FxCase{"EntryWithoutComma", List(a + L";" + b + L",7"), {{ModuleType::EFX, kListed, B, S}}, nullptr},
        FxCase{"EntryWithTwoCommas", List(a + L",5,1;" + b + L",1"), {{ModuleType::LFX, kListed, B, S}}, nullptr},
        FxCase{"EmptyEntries", List(L";;" + a + L",6"), {{ModuleType::MFX, kListed, A, S}}, nullptr},
        FxCase{"IdWithLeadingBlanks",
               List(a + L",  6;" + b + L",\t1"),
               {{ModuleType::MFX, kListed, A, S}, {ModuleType::LFX, kListed, B, S}},
               nullptr},
        FxCase{"IdWithTrailingLetters", List(a + L",7abc"), {{ModuleType::EFX, kListed, A, S}}, nullptr},
        FxCase{"EmptyList", List(L""), {}, nullptr},
        FxCase{"ListAsBytes",
               {{kWrappedList, {REG_BINARY, winsim::StringData(a + L",5")}}},
               {{ModuleType::SFX, kListed, A, S}},
               nullptr},
        // An entry that reads but does not convert ends the discovery.
        FxCase{"IdTwo", List(a + L",5;" + b + L",2"), {}, "Unsupported PID"},
        FxCase{"IdNotANumber", List(a + L",x5"), {}, "invalid stoi argument"},
        FxCase{"IdOutOfRange", List(a + L",99999999999"), {}, "stoi argument out of range"},
        FxCase{
            "EntryNotGuid", List(L"nothing,5"), {}, "Call to CLSIDFromString() API failed with error code: 0x800401f3"},
        // The id is read before the GUID.
        FxCase{"NeitherIdNorGuid", List(L"nothing,2"), {}, "Unsupported PID"},
        FxCase{"ListUnsupportedType",
               {{kWrappedList, {REG_QWORD, std::vector<BYTE>(8, 0)}}},
               {},
               "Unsupported registry value type"}),
    [](const ::testing::TestParamInfo<FxCase>& info) { return std::string(info.param.name); });

// ---- Endpoints ---------------------------------------------------------------

// Capture endpoints first; an endpoint that is not active or has no FX key
// contributes nothing, and its reads log nothing.
TEST_F(ApoDiscoveryTest, TakesTheActiveEndpointsCaptureFirst) {
  // The speakers are added before the microphone, and their list stands before their slot. Both
  // are the reverse of the expected records, so the order can't come from insertion.
  AddSpeakers({{kWrappedList, Text(b + L",1")}, {Slot(1), Text(b)}});
  winsim::EndpointDesc microphone = Endpoint(kMicrophone, winsim::Flow::Capture, L"Microphone", L"emic");
  microphone.fxProperties = winsim::RegistryValues{{Slot(5), Text(a)}};
  winsim::AddEndpoint(*machine, microphone);
  winsim::EndpointDesc bare = Endpoint(TestGuid(0xba), winsim::Flow::Render, L"Bare", L"ebare");
  // No FX key at all, which differs from a key without values.
  bare.fxProperties.reset();
  winsim::AddEndpoint(*machine, bare);
  winsim::EndpointDesc off = Endpoint(TestGuid(0x0ff), winsim::Flow::Render, L"Off", L"eoff");
  off.state = winsim::EndpointState::Disabled;
  // These values would give two EFX records if the disabled endpoint were read.
  off.fxProperties = winsim::RegistryValues{{Slot(7), Text(a)}, {kWrappedList, Text(a + L",7")}};
  winsim::AddEndpoint(*machine, off);

  const ModuleCatalogue modules = DiscoverApoModules(logger);
  ExpectRecords(modules, {{ModuleType::SFX, kSlot, A, kMicrophone},
                          {ModuleType::LFX, kSlot, B, kSpeakers},
                          {ModuleType::LFX, kListed, B, kSpeakers}});
  EXPECT_EQ(modules[0].endpoint.flow, EndpointFlow::Capture);
  EXPECT_EQ(modules[0].endpoint.endpointName, L"emic");

  // One line per FX value that exists, in the order read.
  std::vector<std::wstring> fxLines;
  for (const std::wstring& message : host.Messages()) {
    // Other text values are logged with the same prefix. Messages that mention the device path are
    // left out, so that only the FX values remain.
    if (message.rfind(L"[REG_SZ] Registry key value name: ", 0) == 0 &&
        message.find(kDevicePath) == std::wstring::npos) {
      fxLines.push_back(message);
    }
  }
  const std::wstring line = L"[REG_SZ] Registry key value name: ";
  // The whole vector is compared, so a line for an absent slot, or for the bare or disabled
  // endpoint, would fail here.
  EXPECT_EQ(fxLines,
            (std::vector<std::wstring>{line + Slot(5) + L"\nValue get: " + a, line + Slot(1) + L"\nValue get: " + b,
                                       line + kWrappedList + L"\nValue get: " + b + L",1"}));
}

TEST_F(ApoDiscoveryTest, AnFxKeyThatDeniesReadingEndsTheDiscovery) {
  AddSpeakers({{Slot(1), Text(a)}});
  // The key exists but can't be opened. Unlike a missing key, which is passed over, this stops the
  // discovery with error 5, access denied.
  machine->SetDenyRead(FxKey(winsim::Flow::Render, kSpeakers), true);
  EXPECT_EQ(FailureOfDiscovery(), "Could not read registry value. RegOpenKeyEx: 0x5");
  EXPECT_FALSE(host.Contains(kCompleted));
}

TEST_F(ApoDiscoveryTest, AFailedEndpointListEndsTheDiscovery) {
  AddSpeakers({{Slot(1), Text(a)}});
  // E_FAIL is 0x80004005, which this message prints without the 0x that the registry message has.
  winsim::InjectFault({"IMMDeviceCollection::GetCount", 2, winsim::FaultKind::Fail, E_FAIL});
  EXPECT_EQ(FailureOfDiscovery(), "pCollection->GetCount() failed with status: 80004005");
  EXPECT_FALSE(host.Contains(kCompleted));
}

}  // namespace
