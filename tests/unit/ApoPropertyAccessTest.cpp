/*
 * Exercises the accessors that store blobs and 32-bit values for an audio endpoint under a key of
 * the form GUID, comma, number, together with key parsing, endpoint lookup and the key built for a
 * module. A test fills the simulated machine, calls an accessor and then looks at the stored
 * values directly, so a write is not judged by the matching read alone. Failures are rows of a
 * table: each arranges the machine or the endpoint, then the same body expects the four accessors
 * to answer false and leave both storage and outputs as they were.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ControlMachine.h"
#include "PlatformFixture.h"
#include "control/ApoPropertyAccess.h"

using korvane::AudioEndpointInfo;
using korvane::AudioModule;
using korvane::EndpointFlow;
using korvane::ModuleLevel;
using korvane::ModuleType;
using korvane::addressing::Bytes;
using namespace korvane::control;
using namespace control_machine;

namespace {

// Must spell the same GUID as kSet below: keys are built from this text, and the parsed result is
// compared with the binary form.
const std::wstring P = L"{7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d}";
constexpr GUID kSet{0x7a8b9c0d, 0x1e2f, 0x4a3b, {0x8c, 0x4d, 0x5e, 0x6f, 0x7a, 0x8b, 0x9c, 0x0d}};

class ApoAccessTest : public MtaTest {
 protected:
  // A blob under P,5, a 32-bit value under P,6 and a text under P,7.
  void AddSeededSpeakers() {
    // One value of each kind lets a test ask for the right kind and for the wrong ones on the same
    // endpoint. REG_DWORD data is little-endian, so {42, 0, 0, 0} is 42.
    AddSpeakers(
        *machine,
        {{P + L",5", {REG_BINARY, {5, 5}}}, {P + L",6", {REG_DWORD, {42, 0, 0, 0}}}, {P + L",7", Text(L"text")}});
  }
  // Reads the machine directly, past the accessors, and looks under the speakers' FX key alone.
  // The result is empty when nothing is stored there, so it should be checked before it is
  // dereferenced unless the write is known to have succeeded.
  std::optional<winsim::RegistryValue> Stored(const std::wstring& name) const {
    return machine->GetValue(kSpeakersFx, name);
  }

  // The two texts are placeholders: the lookup goes by GUID and flow, as the microphone below is
  // found with both of them empty.
  AudioEndpointInfo speakers{kSpeakers, EndpointFlow::Render, L"D", L"E"};
};

TEST_F(ApoAccessTest, WritesWhatItReadsBackInBothKinds) {
  AddSeededSpeakers();
  // The keys ending in 9 and 10 are not among the seeded ones, so these calls create values
  // instead of overwriting them. The stored type is checked as well as the data, because the
  // readers tell the kinds apart by it.
  ASSERT_TRUE(SetApoPropertyBinaryBlob(speakers, P + L",9", Bytes{1, 2, 3}));
  ASSERT_TRUE(SetApoPropertyDword(speakers, P + L",10", 0xdeadbeefu));
  EXPECT_EQ(Stored(P + L",9")->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Stored(P + L",9")->data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(Stored(P + L",10")->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(Stored(P + L",10")->data, (std::vector<BYTE>{0xef, 0xbe, 0xad, 0xde}));

  Bytes bytes{9, 9, 9, 9, 9};  // replaced, not appended to
  ASSERT_TRUE(GetApoPropertyBinaryBlob(speakers, P + L",9", bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  std::uint32_t value = 0;
  ASSERT_TRUE(GetApoPropertyDword(speakers, P + L",10", value));
  EXPECT_EQ(value, 0xdeadbeefu);
  // Values written before are read the same way.
  ASSERT_TRUE(GetApoPropertyBinaryBlob(speakers, P + L",5", bytes));
  EXPECT_EQ(bytes, (Bytes{5, 5}));
  ASSERT_TRUE(GetApoPropertyDword(speakers, P + L",6", value));
  EXPECT_EQ(value, 42u);
}

TEST_F(ApoAccessTest, FindsACaptureEndpointAmongItsOwnFlowOnly) {
  AddSpeakers(*machine);
  AddMicrophone(*machine);
  // With the right flow the GUID is enough to find the endpoint. The id returned is the full
  // device id, whose last part is the endpoint's GUID.
  const AudioEndpointInfo microphone{kMicrophone, EndpointFlow::Capture, L"", L""};
  korvane::platform::CoTaskMemText id;
  ASSERT_TRUE(FindEndpointDeviceId(microphone, id));
  EXPECT_EQ(korvane::platform::ToWString(id), L"{0.0.1.00000000}.{1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5}");
  ASSERT_TRUE(SetApoPropertyDword(microphone, P + L",3", 1));
  // The value must land under the capture branch, and the check after it makes sure that nothing
  // was written to the speakers.
  EXPECT_TRUE(machine->GetValue(FxKey(L"{1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5}", winsim::Flow::Capture), P + L",3"));
  EXPECT_FALSE(Stored(P + L",3"));

  // The same GUID with the other flow: the microphone exists, but a search among render endpoints
  // must not return it, and the id text stays empty.
  const AudioEndpointInfo wrongFlow{kMicrophone, EndpointFlow::Render, L"", L""};
  korvane::platform::CoTaskMemText none;
  EXPECT_FALSE(FindEndpointDeviceId(wrongFlow, none));
  EXPECT_FALSE(none);
}

TEST_F(ApoAccessTest, EmptyBlobIsAValueOfItsOwn) {
  AddSpeakers(*machine, {{P + L",4", {REG_BINARY, {}}}});
  // Starts with content so that the empty result must come from the call. A stored blob of zero
  // bytes answers true, which sets it apart from a value that is missing, where the answer is
  // false.
  Bytes bytes{1};
  ASSERT_TRUE(GetApoPropertyBinaryBlob(speakers, P + L",4", bytes));
  EXPECT_TRUE(bytes.empty());

  ASSERT_TRUE(SetApoPropertyBinaryBlob(speakers, P + L",8", Bytes{}));
  ASSERT_TRUE(Stored(P + L",8"));
  EXPECT_EQ(Stored(P + L",8")->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(Stored(P + L",8")->data.empty());
  // Filled again, since the first read left it empty and would hide a read that does nothing.
  bytes = {1, 2};
  ASSERT_TRUE(GetApoPropertyBinaryBlob(speakers, P + L",8", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ApoAccessTest, ReadsOnlyTheKindAskedFor) {
  AddSeededSpeakers();
  // Recognizable starting contents: if a refused read cleared or partly filled its output, the
  // comparisons at the end would show it.
  Bytes bytes{7, 7};
  std::uint32_t value = 99;
  EXPECT_FALSE(GetApoPropertyBinaryBlob(speakers, P + L",6", bytes));  // a 32-bit value
  EXPECT_FALSE(GetApoPropertyDword(speakers, P + L",5", value));       // a blob
  EXPECT_FALSE(GetApoPropertyBinaryBlob(speakers, P + L",7", bytes));  // a text
  EXPECT_FALSE(GetApoPropertyDword(speakers, P + L",7", value));
  EXPECT_FALSE(GetApoPropertyBinaryBlob(speakers, P + L",8", bytes));  // nothing stored
  EXPECT_FALSE(GetApoPropertyDword(speakers, P + L",8", value));
  EXPECT_EQ(bytes, (Bytes{7, 7}));
  EXPECT_EQ(value, 99u);
}

// Every way an accessor answers false: all four do, nothing is written and
// no output changes.
struct FalseCase {
  // Becomes the last part of the test's name, so it must be unique within the table and use just
  // letters, digits and underscores.
  const char* name;
  // Gets the endpoint by reference as well as the machine, since some rows break the description
  // that is passed in and others break the machine.
  std::function<void(winsim::Machine&, AudioEndpointInfo&)> arrange;
  // The default keys are well formed and match the values that Seed stores, so in a row that
  // leaves them alone the failure can come from nothing but the arrangement.
  std::wstring blobKey = P + L",5";
  std::wstring dwordKey = P + L",6";
};

class AccessorFalseTest : public ApoAccessTest, public ::testing::WithParamInterface<FalseCase> {};

TEST_P(AccessorFalseTest, AllFourAnswerFalseAndChangeNothing) {
  const FalseCase& c = GetParam();
  // Must run before the values are copied, because the arrangement itself stores the seeded ones.
  c.arrange(*machine, speakers);
  const auto before = machine->Values(kSpeakersFx);

  Bytes bytes{7, 7};
  std::uint32_t value = 99;
  EXPECT_FALSE(SetApoPropertyBinaryBlob(speakers, c.blobKey, Bytes{1, 2, 3}));
  EXPECT_FALSE(SetApoPropertyDword(speakers, c.dwordKey, 1));
  EXPECT_FALSE(GetApoPropertyBinaryBlob(speakers, c.blobKey, bytes));
  EXPECT_FALSE(GetApoPropertyDword(speakers, c.dwordKey, value));
  EXPECT_EQ(bytes, (Bytes{7, 7}));
  EXPECT_EQ(value, 99u);
  // The fault calls take no machine, so what was injected is not tied to this one. Clearing it
  // here keeps it out of the comparison that follows.
  winsim::ClearFaults();
  const auto after = machine->Values(kSpeakersFx);
  // Stops the test on a different count, which also keeps before[i] in range in the loop.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].second.data, before[i].second.data);
  }
}

void Seed(winsim::Machine& machine) {
  AddSpeakers(machine, {{P + L",5", {REG_BINARY, {5, 5}}}, {P + L",6", {REG_DWORD, {42, 0, 0, 0}}}});
}
// For rows where the key text is the only thing wrong: the endpoint and its values are in order.
void Seeded(winsim::Machine& machine, AudioEndpointInfo&) { Seed(machine); }
// The lambda keeps the pointer and not a copy of the text, so the call name has to outlive it; the
// rows pass string literals, which do.
auto WithFault(const char* call, winsim::FaultKind kind = winsim::FaultKind::Fail) {
  return [call, kind](winsim::Machine& machine, AudioEndpointInfo&) {
    Seed(machine);
    // Injected after seeding, so that the fault meets the accessors and not the set-up. The cast
    // is needed because the code does not fit a signed 32-bit number and braces refuse a narrowing
    // conversion.
    winsim::InjectFault({call, 0, kind, static_cast<LONG>(0x80004005u)});
  };
}

// Rows run from a missing endpoint, through key texts that do not parse, to platform calls that
// fail on the way to the value. In NumberOutOfRange, 2147483648 is one above the largest signed
// 32-bit number and -2147483649 one below the smallest. A key row gives two bad texts, one for the
// blob pair and one for the number pair.
INSTANTIATE_TEST_SUITE_P(
    Paths, AccessorFalseTest,
    ::testing::Values(FalseCase{"EndpointGone",
                                [](winsim::Machine& m, AudioEndpointInfo& e) {
                                  Seed(m);
                                  e.endpointGuid = kMicrophone;  // no render endpoint has it
                                }},
                      FalseCase{"EndpointDisabled",
                                [](winsim::Machine& m, AudioEndpointInfo&) {
                                  Seed(m);
                                  // The stored values are still there; it is the endpoint's state
                                  // that makes the accessors answer false.
                                  winsim::SetEndpointState(m, kSpeakers, winsim::EndpointState::Disabled);
                                }},
                      FalseCase{"EndpointUnplugged",
                                [](winsim::Machine& m, AudioEndpointInfo&) {
                                  Seed(m);
                                  winsim::SetEndpointState(m, kSpeakers, winsim::EndpointState::Unplugged);
                                }},
                      FalseCase{"FlowNotSet",
                                [](winsim::Machine& m, AudioEndpointInfo& e) {
                                  Seed(m);
                                  e.flow = EndpointFlow::NotSet;
                                }},
                      FalseCase{"PolicyConfigMissing",
                                [](winsim::Machine& m, AudioEndpointInfo&) {
                                  Seed(m);
                                  // The endpoint can still be found, but reads and writes go
                                  // through the policy interface, which can no longer be created.
                                  winsim::SetPolicyConfigRegistered(m, false);
                                }},
                      FalseCase{"EarlierEndpointIdWithoutGuidEndsTheSearch",
                                [](winsim::Machine& m, AudioEndpointInfo&) {
                                  // Added before the speakers so that the search meets it first.
                                  // What follows its last dot is 00000000}, which is no GUID, and
                                  // the search gives up there instead of moving on to the
                                  // speakers, which are intact.
                                  winsim::EndpointDesc odd;
                                  odd.guid = kMicrophone;
                                  odd.id = L"{0.0.0.00000000}";
                                  odd.name = L"Odd";
                                  winsim::AddEndpoint(m, odd);
                                  Seed(m);
                                }},
                      FalseCase{"ThreeParts", Seeded, P + L",5,6", P + L",6,5"},
                      FalseCase{"OnePart", Seeded, P + L",", P}, FalseCase{"EmptyNumber", Seeded, P + L",,", P + L",,"},
                      FalseCase{"NoDigits", Seeded, P + L",x5", P + L", "},
                      FalseCase{"NumberOutOfRange", Seeded, P + L",2147483648", P + L",-2147483649"},
                      FalseCase{"NotAGuid", Seeded, L"{7a8b9c0d},5", L"Modules,6"},
                      FalseCase{"EnumeratorNotCreated", WithFault("CoCreateInstance")},
                      FalseCase{"EnumerationFails", WithFault("IMMDeviceEnumerator::EnumAudioEndpoints")},
                      FalseCase{"EnumerationGivesNothing",
                                WithFault("IMMDeviceEnumerator::EnumAudioEndpoints", winsim::FaultKind::NullResult)},
                      FalseCase{"NoEndpointCounted",
                                WithFault("IMMDeviceCollection::GetCount", winsim::FaultKind::EmptyList)},
                      FalseCase{"CountFails", WithFault("IMMDeviceCollection::GetCount")},
                      FalseCase{"ItemFails", WithFault("IMMDeviceCollection::Item")},
                      FalseCase{"IdFails", WithFault("IMMDevice::GetId")},
                      FalseCase{"WriteAndReadFail",
                                [](winsim::Machine& m, AudioEndpointInfo&) {
                                  Seed(m);
                                  // Lookup and parsing succeed here, so the failure comes from the
                                  // last step. Reading and writing are separate calls and need a
                                  // fault each, or two of the four accessors would answer true.
                                  winsim::InjectFault({"IPolicyConfig::SetPropertyValue", 0, winsim::FaultKind::Fail,
                                                       static_cast<LONG>(0x80070005u)});
                                  winsim::InjectFault({"IPolicyConfig::GetPropertyValue", 0, winsim::FaultKind::Fail,
                                                       static_cast<LONG>(0x80070005u)});
                                }}),
    [](const ::testing::TestParamInfo<FalseCase>& info) { return std::string(info.param.name); });

// The key as the platform receives it, for the key texts that are accepted.
struct KeyCase {
  std::wstring text;
  // Unsigned, while the text may carry a sign: -1 is expected as 0xffffffff.
  DWORD pid;
};

class PropertyKeyTest : public ApoAccessTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PropertyKeyTest, ReadsTheKeyAndWritesUnderIt) {
  PROPERTYKEY key{};
  ASSERT_TRUE(ParsePropertyKey(GetParam().text, key));
  EXPECT_EQ(key.fmtid, kSet);
  EXPECT_EQ(key.pid, GetParam().pid);

  AddSpeakers(*machine);
  ASSERT_TRUE(SetApoPropertyDword(speakers, GetParam().text, 3));
  // The value is looked up under the plain form of the key, not the text that was passed. A write
  // through "7abc" must therefore be found under 7, and one through "-1" under 4294967295, so
  // different spellings reach the same value.
  EXPECT_TRUE(Stored(P + L"," + std::to_wstring(GetParam().pid)));
}

// The accepted spellings show how loose the parser is: a comma at the end adds no part, spaces
// before the number and letters after it are skipped, a plus sign is allowed, and the GUID may be
// in capitals.
INSTANTIATE_TEST_SUITE_P(Accepted, PropertyKeyTest,
                         ::testing::Values(KeyCase{P + L",5", 5}, KeyCase{P + L",5,", 5}, KeyCase{P + L",   7", 7},
                                           KeyCase{P + L",7abc", 7},
                                           KeyCase{L"{7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D},12", 12},
                                           KeyCase{P + L",-1", 0xffffffffu},
                                           KeyCase{P + L",+2147483647", 0x7fffffffu}));

TEST_F(ApoAccessTest, RefusesTextsThatAreNoKey) {
  // The explicit wstring wrappers give the elements one type, without which the list could not be
  // deduced.
  for (const std::wstring& text : {P + L",5,6", P + L",", P, P + L",,", P + L",x5", P + L",-2147483649",
                                   std::wstring(L"5,{x}"), std::wstring(L",5"), std::wstring()}) {
    PROPERTYKEY key{kSet, 77};
    EXPECT_FALSE(ParsePropertyKey(text, key)) << std::string(text.begin(), text.end());
  }
  // Begins with nonzero contents to show that a refused text still resets the key. This differs
  // from the accessors, which leave their outputs alone, so a caller must not count on the old key
  // after a failure.
  PROPERTYKEY key{kSet, 77};
  ASSERT_FALSE(ParsePropertyKey(P + L",5,6", key));
  EXPECT_EQ(key.fmtid, GUID{});  // zeroed before the text was read
  EXPECT_EQ(key.pid, 0u);
}

TEST_F(ApoAccessTest, EndpointGuidIsWhatFollowsTheLastDot) {
  const std::wstring guidText = L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}";
  GUID guid{};
  ASSERT_TRUE(GetEndpointGuidFromDeviceId(L"{0.0.0.00000000}." + guidText, guid));
  EXPECT_EQ(guid, kSpeakers);
  guid = GUID{};
  ASSERT_TRUE(GetEndpointGuidFromDeviceId(L"a.b.c." + guidText, guid));
  EXPECT_EQ(guid, kSpeakers);
  // A dot at the very end adds no element: the GUID before it is the last.
  guid = GUID{};
  ASSERT_TRUE(GetEndpointGuidFromDeviceId(L"a." + guidText + L".", guid));
  EXPECT_EQ(guid, kSpeakers);

  const GUID untouched = kSet;
  // A GUID needs a part before it. The bare GUID has none, and with one dot at its end it is still
  // a single part. With two dots at the end, one is dropped but an empty part remains last, so
  // that id is refused as well.
  for (const std::wstring& id : {guidText, std::wstring(L"{0.0.0.00000000}"), guidText + L".",
                                 std::wstring(L"{0.0.0.00000000}.x"), std::wstring(L"a.") + guidText + L"..", std::wstring(L"."), std::wstring()}) {
    guid = untouched;
    EXPECT_FALSE(GetEndpointGuidFromDeviceId(id, guid)) << std::string(id.begin(), id.end());
    // Unlike the key parser, this function leaves its output as it was on failure.
    EXPECT_EQ(guid, untouched);
  }
}

// Sets just the fields that matter for an APO module here; the rest keep the defaults of
// AudioModule.
AudioModule ApoModule(const GUID& guid, ModuleType type, ModuleLevel level) {
  AudioModule module;
  module.moduleGuid = guid;
  module.location = korvane::ModuleLocation::APO;
  module.type = type;
  module.level = level;
  return module;
}

// The number after the comma depends on the type: LFX gives 1, SFX 5, MFX 6 and EFX 7. These keys
// name stored values, so a changed number would make the values already written under the old one
// unreachable. No machine is needed, hence a plain TEST.
TEST(ApoModuleKeyTest, IsTheModuleGuidAndTheFxIdOfItsType) {
  EXPECT_EQ(BuildApoModuleKey(ApoModule(GUID{}, ModuleType::MFX, ModuleLevel::NOT_WRAPPED)),
            L"{00000000-0000-0000-0000-000000000000},6");
  EXPECT_EQ(BuildApoModuleKey(ApoModule(kSet, ModuleType::LFX, ModuleLevel::NOT_WRAPPED)), P + L",1");
  EXPECT_EQ(BuildApoModuleKey(ApoModule(kSet, ModuleType::SFX, ModuleLevel::NOT_WRAPPED)), P + L",5");
  EXPECT_EQ(BuildApoModuleKey(ApoModule(kSet, ModuleType::EFX, ModuleLevel::NOT_WRAPPED)), P + L",7");
  // The level plays no part: wrapped and unwrapped share the key.
  EXPECT_EQ(BuildApoModuleKey(ApoModule(kSet, ModuleType::SFX, ModuleLevel::WRAPPED)), P + L",5");
}

}  // namespace
