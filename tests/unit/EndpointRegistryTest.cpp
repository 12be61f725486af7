/*
 * Exercises reading one registry value, listing audio endpoints and cutting device paths, the
 * first two against a simulated machine that a test fills before it makes the call. The fixtures
 * build on one another: the base one stores values for a fixed pair of speakers and turns
 * exceptions into text, and the list one adds whole endpoints. Many checks look at two outputs
 * together, the returned bytes or records and the log entries, so a reworded log line breaks them
 * as surely as a changed result. The path parsing tests work on plain strings and need neither
 * machine nor log.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DiscoveryMachine.h"
#include "discovery/AudioModulesUtils.h"

using korvane::AudioEndpointInfo;
using korvane::EndpointFlow;
using korvane::addressing::Bytes;
using namespace korvane::AudioModulesUtils;
using namespace discovery_machine;

namespace {

const GUID kSpeakers = TestGuid(0x5eaa);
const GUID kMicrophone = TestGuid(0x31c);
const std::wstring kName = L"{11112222-3333-4444-5555-666677778888},3";

// Appends the text to an empty string the given number of times; zero or a negative count gives an
// empty string.
std::wstring Repeat(const std::wstring& text, int times) {
  std::wstring whole;
  for (int i = 0; i < times; ++i) whole += text;
  return whole;
}

// Compares field by field and answers a plain bool, so a caller has to add its own hint, such as
// an index, to tell which endpoint differed.
bool SameEndpoint(const AudioEndpointInfo& a, const AudioEndpointInfo& b) {
  return a.endpointGuid == b.endpointGuid && a.flow == b.flow && a.deviceId == b.deviceId &&
         a.endpointName == b.endpointName;
}

class EndpointRegistryTest : public DiscoveryTest {
 protected:
  // Writes to the Properties key of the render speakers and nowhere else. A test that needs the
  // other flow or the FxProperties store has to go to the machine directly.
  void SetValue(const std::wstring& name, DWORD type, std::vector<BYTE> data) {
    machine->SetValue(PropertiesKey(winsim::Flow::Render, kSpeakers), name, type, std::move(data));
  }
  Bytes Read(const std::wstring& name, EndpointPropertyStore store = EndpointPropertyStore::Properties) {
    return GetEndpointRegistryValue(speakers, store, name, logger);
  }
  // Runs the call and returns the text of the exception it throws. A call that succeeds gives an
  // empty string, so comparing with a non-empty message also proves that something was thrown. An
  // exception not derived from std::exception passes through and fails the test.
  template <class Call>
  std::string FailureOf(Call call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  // Device id and name stay empty because the reads here find the key by GUID and flow. The object
  // is const, so a test that changes the flow or has the texts filled in works on a copy.
  const AudioEndpointInfo speakers{kSpeakers, EndpointFlow::Render, L"", L""};
};

// ---- One value -------------------------------------------------------------

struct ValueCase {
  const char* name;
  DWORD type;
  // Raw bytes as they lie in the registry. Text is UTF-16 with the low byte first, so 'a' is the
  // pair 'a', 0, and a row can stop in the middle of a character.
  std::vector<BYTE> stored;
  Bytes result;
  std::wstring logged;  // after "[<type>] Registry key value name: <name>\n"
};

class RegistryValueTest : public EndpointRegistryTest, public ::testing::WithParamInterface<ValueCase> {};

// Stores the value, reads it back and checks the bytes first, then the log that this one read left
// behind.
TEST_P(RegistryValueTest, ReadsTheBytesAndLogsTheValue) {
  const ValueCase& c = GetParam();
  SetValue(kName, c.type, c.stored);
  EXPECT_EQ(Read(kName), c.result);
  // Whatever is neither text nor binary is labelled as a DWORD, so a row of a further type would
  // need its own label here.
  const wchar_t* type = c.type == REG_SZ ? L"[REG_SZ]" : c.type == REG_BINARY ? L"[REG_BINARY]" : L"[REG_DWORD]";
  // The whole list is compared, not searched: the read must leave exactly one entry, at level 0,
  // and a second line would fail the case.
  EXPECT_EQ(
      host.entries,
      (std::vector<LogEntry>{{0, std::wstring(type) + L" Registry key value name: " + kName + L"\n" + c.logged}}));
}

// Binary values: small bytes without leading zeros, byte 33 (0xcd) the last shown.
std::vector<BYTE> BinaryOf(std::size_t size) {
  // Needs a size of at least 3, because the first three bytes are written without a check. The
  // filler 0xab makes a byte printed from the wrong place easy to spot.
  std::vector<BYTE> bytes(size, 0xab);
  bytes[0] = 0x00;
  bytes[1] = 0x0f;
  bytes[2] = 0x10;
  // Index 32 is the 33rd byte. With size 33 it is the last one; with size 100 the log must still
  // stop after it, and the 0xee at index 33 must not appear there.
  if (size > 32) bytes[32] = 0xcd;
  if (size > 33) bytes[33] = 0xee;
  return bytes;
}
// Three distinct bytes and 29 fillers make the 32 bytes that a binary log line shows before it
// shortens. Each is followed by a space, so the next part can be appended directly.
const std::wstring kFirst32 = L"0x0 0xf 0x10 " + Repeat(L"0xab ", 29);

// The text rows follow one rule: take the whole code units, add a terminator if the last unit is
// not one, then add one more. Three stored bytes 'a', 0, 'b' give one unit, two terminators are
// added, and six bytes come back. With no whole unit stored, the result is a single terminator of
// two bytes. The log shows the text without its last two units, which is why the row with two
// stored terminators still has one zero in its line.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryValueTest,
    ::testing::Values(
        // A string gets one more terminator; the log drops the stored one.
        ValueCase{"Text", REG_SZ, winsim::StringData(L"abc"), Bytes{'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0},
                  L"Value get: abc"},
        // An odd byte count: the whole code units only, the odd byte is dropped.
        ValueCase{"OddText", REG_SZ, {'a', 0, 'b', 0, 0, 0, 'c'}, Bytes{'a', 0, 'b', 0, 0, 0, 0, 0}, L"Value get: ab"},
        // Stored without its terminator: read as if it had one, the last
        // character kept.
        ValueCase{"UnterminatedText", REG_SZ, {'a', 0, 'b', 0, 'c', 0}, Bytes{'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0},
                  L"Value get: abc"},
        ValueCase{"UnterminatedOddText", REG_SZ, {'a', 0, 'b'}, Bytes{'a', 0, 0, 0, 0, 0}, L"Value get: a"},
        ValueCase{"TwoTerminators", REG_SZ, {'a', 0, 0, 0, 0, 0}, Bytes{'a', 0, 0, 0, 0, 0, 0, 0},
                  std::wstring(L"Value get: a") + L'\0'},
        ValueCase{"OneByteText", REG_SZ, {'a'}, Bytes{0, 0}, L"Value get: "},
        ValueCase{"EmptyText", REG_SZ, {}, Bytes{0, 0}, L"Value get: "},
        ValueCase{"Binary32", REG_BINARY, BinaryOf(32), BinaryOf(32),
                  L"Binary value get:\n" + kFirst32 + L"Value size in bytes: 32\n"},
        ValueCase{"Binary33", REG_BINARY, BinaryOf(33), BinaryOf(33),
                  L"Binary value get:\n" + kFirst32 + L"0xcd ...\nValue size in bytes: 33\n"},
        ValueCase{"Binary100", REG_BINARY, BinaryOf(100), BinaryOf(100),
                  L"Binary value get:\n" + kFirst32 + L"0xcd ...\nValue size in bytes: 100\n"},
        ValueCase{"EmptyBinary", REG_BINARY, {}, Bytes{}, L"Binary value get:\nValue size in bytes: 0\n"},
        ValueCase{"Dword",
                  REG_DWORD,
                  {0xff, 0, 0, 0},
                  Bytes{0xff, 0, 0, 0},
                  L"Value get: 255 (0xff)\nValue size in bytes: 4"},
        ValueCase{"HighDword",
                  REG_DWORD,
                  {0xef, 0xbe, 0xad, 0xde},
                  Bytes{0xef, 0xbe, 0xad, 0xde},
                  L"Value get: 3735928559 (0xdeadbeef)\nValue size in bytes: 4"},
        // Fewer than four bytes stored: they are the low bytes, the rest stay zero.
        ValueCase{"ShortDword",
                  REG_DWORD,
                  {0x34, 0x12},
                  Bytes{0x34, 0x12, 0, 0},
                  L"Value get: 4660 (0x1234)\nValue size in bytes: 4"},
        ValueCase{"EmptyDword", REG_DWORD, {}, Bytes{0, 0, 0, 0}, L"Value get: 0 (0x0)\nValue size in bytes: 4"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Absence is an ordinary answer, unlike a failed read: an empty result, no exception and no log
// entry. The three reads miss at different points.
TEST_F(EndpointRegistryTest, AMissingKeyOrValueReadsAsNothingWithoutALine) {
  EXPECT_TRUE(Read(kName).empty());  // no endpoint key at all
  // Now the endpoint's Properties key exists, so the next read misses the value alone, and the one
  // after it misses the FxProperties key although Properties holds a value of that name.
  SetValue(L"other", REG_DWORD, {1, 0, 0, 0});
  EXPECT_TRUE(Read(kName).empty());
  EXPECT_TRUE(Read(L"other", EndpointPropertyStore::FxProperties).empty());
  EXPECT_TRUE(host.entries.empty());
}

// The same GUID and value name are looked up under different flows and stores, so a mix-up of
// either would find the 7 where it must not be, or miss it where it is.
TEST_F(EndpointRegistryTest, ReadsTheStoreAndTheListOfTheEndpointsFlow) {
  // Stored for capture and FxProperties alone. Of the three reads below only the one that matches
  // both gets it, as the four bytes 7, 0, 0, 0 with the low byte first.
  machine->SetDword(FxKey(winsim::Flow::Capture, kSpeakers), kName, 7);
  EXPECT_TRUE(Read(kName, EndpointPropertyStore::FxProperties).empty());
  const AudioEndpointInfo capture{kSpeakers, EndpointFlow::Capture, L"", L""};
  EXPECT_EQ(GetEndpointRegistryValue(capture, EndpointPropertyStore::FxProperties, kName, logger), (Bytes{7, 0, 0, 0}));
  EXPECT_TRUE(GetEndpointRegistryValue(capture, EndpointPropertyStore::Properties, kName, logger).empty());
}

struct ReadFailureCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> stored;
  // Empty when the stored type or size is itself the reason for the failure; otherwise the call
  // that is made to fail, and at which occurrence.
  std::optional<winsim::Fault> fault;
  const char* message;
};

class RegistryReadFailureTest : public EndpointRegistryTest, public ::testing::WithParamInterface<ReadFailureCase> {};

// The value is stored in each case, so a missing key or value, which would read as nothing, cannot
// be what stops the read. The log must stay empty because the line belongs to a value that was
// read completely.
TEST_P(RegistryReadFailureTest, ThrowsWithoutALine) {
  const ReadFailureCase& c = GetParam();
  SetValue(kName, c.type, c.stored);
  if (c.fault) winsim::InjectFault(*c.fault);
  EXPECT_EQ(FailureOf([&] { Read(kName); }), c.message);
  EXPECT_TRUE(host.entries.empty());
}

using winsim::Fault;
using winsim::FaultKind;
// A well-formed string, so that in the rows using it the failure comes from the type or the
// injected fault and not from the bytes.
const std::vector<BYTE> kAbc = winsim::StringData(L"abc");

// A value is queried twice: the first RegQueryValueExW asks type and size, the second fetches the
// data, so the occurrence picks the step that fails. Codes appear in the message in hexadecimal,
// for example 1006 as 0x3ee. The DWORD of eight bytes needs no fault: the read offers room for
// four, and the registry itself answers 0xea, more data.
INSTANTIATE_TEST_SUITE_P(
    Failures, RegistryReadFailureTest,
    ::testing::Values(
        ReadFailureCase{
            "MultiString", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, std::nullopt, "Unsupported registry value type"},
        ReadFailureCase{"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, "Unsupported registry value type"},
        ReadFailureCase{"ExpandString", REG_EXPAND_SZ, kAbc, std::nullopt, "Unsupported registry value type"},
        ReadFailureCase{"NoType", REG_NONE, {}, std::nullopt, "Unsupported registry value type"},
        // Never more than four bytes are read into a 32-bit value.
        ReadFailureCase{"LongDword",
                        REG_DWORD,
                        {1, 2, 3, 4, 5, 6, 7, 8},
                        std::nullopt,
                        "Could not read registry value. RegQueryValueEx: 0xea"},
        ReadFailureCase{"Open", REG_SZ, kAbc, Fault{"RegOpenKeyExW", 1, FaultKind::Fail, ERROR_OUTOFMEMORY},
                        "Could not read registry value. RegOpenKeyEx: 0xe"},
        ReadFailureCase{"SizeQuery", REG_SZ, kAbc, Fault{"RegQueryValueExW", 1, FaultKind::Fail, ERROR_ACCESS_DENIED},
                        "Could not read registry value. RegQueryValueEx: 0x5"},
        ReadFailureCase{"TextRead", REG_SZ, kAbc, Fault{"RegQueryValueExW", 2, FaultKind::Fail, ERROR_MORE_DATA},
                        "Could not read registry value. RegQueryValueEx: 0xea"},
        ReadFailureCase{"BinaryRead",
                        REG_BINARY,
                        {1},
                        Fault{"RegQueryValueExW", 2, FaultKind::Fail, 1006},
                        "Could not read registry value. RegQueryValueEx: 0x3ee"},
        ReadFailureCase{"DwordRead",
                        REG_DWORD,
                        {1, 0, 0, 0},
                        Fault{"RegQueryValueExW", 2, FaultKind::Fail, 1},
                        "Could not read registry value. RegQueryValueEx: 0x1"},
        ReadFailureCase{"GuidText", REG_SZ, kAbc, Fault{"StringFromCLSID", 1, FaultKind::Fail, E_OUTOFMEMORY},
                        "StringFromCLSID() call failed"},
        ReadFailureCase{"NoGuidText", REG_SZ, kAbc, Fault{"StringFromCLSID", 1, FaultKind::NullResult, 0},
                        "StringFromCLSID() call failed"}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return std::string(info.param.name); });

// A key that exists but may not be read must not look like a missing one: access denied, code 5,
// becomes an exception instead of an empty result.
TEST_F(EndpointRegistryTest, AKeyThatDeniesReadingIsReportedWithItsCode) {
  SetValue(kDevicePath, REG_SZ, kAbc);
  machine->SetDenyRead(PropertiesKey(winsim::Flow::Render, kSpeakers), true);
  EXPECT_EQ(FailureOf([&] { Read(kDevicePath); }), "Could not read registry value. RegOpenKeyEx: 0x5");
}

// Separates arguments that name no key, which throw, from a valid key that does not exist, which
// gives a handle that tests false.
TEST_F(EndpointRegistryTest, OpensOnlyTheTwoStoresOfTheTwoFlows) {
  SetValue(kName, REG_DWORD, {1, 0, 0, 0});
  // A copy, because the fixture's endpoint is const.
  AudioEndpointInfo unset = speakers;
  unset.flow = EndpointFlow::NotSet;
  EXPECT_EQ(FailureOf([&] { OpenEndpointPropertyKey(unset, EndpointPropertyStore::Properties); }),
            "Unsupported endpoint data flow.");
  EXPECT_EQ(FailureOf([&] { Read(kName, static_cast<EndpointPropertyStore>(2)); }),
            "Unsupported endpoint property type.");
  EXPECT_TRUE(OpenEndpointPropertyKey(speakers, EndpointPropertyStore::Properties));
  EXPECT_FALSE(OpenEndpointPropertyKey(speakers, EndpointPropertyStore::FxProperties));
  // Two opens for the two valid calls just above. The refused flow and the refused store must
  // therefore throw before the registry is touched.
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 2u);
}

// ---- The endpoint lists ----------------------------------------------------

class EndpointListTest : public EndpointRegistryTest {
 protected:
  void AddSpeakers() {
    winsim::AddEndpoint(*machine, Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
  }
  void AddMicrophone() {
    winsim::AddEndpoint(*machine, Endpoint(kMicrophone, winsim::Flow::Capture, L"Microphone", L"emic"));
  }
  // The one log entry that reading a device path leaves, with the value name on the first line and
  // the path on the second.
  std::wstring PathLine(const std::wstring& endpointName) const {
    return L"[REG_SZ] Registry key value name: " + kDevicePath + L"\nValue get: " + DevicePath(endpointName);
  }
};

// The log and the result follow two different orders: the log numbers the active devices as the
// collection gives them, the result follows the registry's subkeys. An endpoint needs both an
// active device and a registry key to be listed.
TEST_F(EndpointListTest, ListsActiveCaptureThenRenderInRegistryOrder) {
  AddSpeakers();
  // Sorts before the speakers in the registry, follows them in the collection.
  const GUID noPath = TestGuid(0x1);
  winsim::EndpointDesc bare = Endpoint(noPath, winsim::Flow::Render, L"Bare", L"");
  // Keeps the registry key but empties it. The endpoint is listed with empty device id and name,
  // and no path line is logged for it.
  bare.properties = winsim::RegistryValues{};
  winsim::AddEndpoint(*machine, bare);
  winsim::EndpointDesc keyless = Endpoint(TestGuid(0x2), winsim::Flow::Render, L"Keyless", L"ekeyless");
  // An active device without a registry key: it gets its numbered log lines as #2 but no record.
  keyless.registryKey = false;
  winsim::AddEndpoint(*machine, keyless);
  winsim::EndpointDesc disabled = Endpoint(TestGuid(0x3), winsim::Flow::Render, L"Off", L"eoff");
  // The opposite case: not active, so it shows neither in the log nor in the result.
  disabled.state = winsim::EndpointState::Disabled;
  winsim::AddEndpoint(*machine, disabled);
  // Added last and yet expected first, because the capture list is made before the render list
  // whatever the order of adding.
  AddMicrophone();

  const std::vector<AudioEndpointInfo> endpoints = GetAllAudioEndpoints(logger);
  const std::vector<AudioEndpointInfo> expected{
      {kMicrophone, EndpointFlow::Capture, kDeviceId, L"emic"},
      {noPath, EndpointFlow::Render, L"", L""},
      {kSpeakers, EndpointFlow::Render, kDeviceId, L"espeakers"},
  };
  // Has to stop the test on a mismatch, since the loop below indexes the result by the expected
  // size.
  ASSERT_EQ(endpoints.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(SameEndpoint(endpoints[i], expected[i])) << i;

  EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{
                                 L"Calling GetAudioEndpoints() for CAPTURE path...",
                                 L"Endpoint #0: \"Microphone({0.0.1.00000000}." + UpperText(kMicrophone) + L")",
                                 L"GUID #0: " + UpperText(kMicrophone),
                                 PathLine(L"emic"),
                                 L"Calling GetAudioEndpoints() for RENDER path...",
                                 L"Endpoint #0: \"Speakers({0.0.0.00000000}." + UpperText(kSpeakers) + L")",
                                 L"GUID #0: " + UpperText(kSpeakers),
                                 L"Endpoint #1: \"Bare({0.0.0.00000000}." + UpperText(noPath) + L")",
                                 L"GUID #1: " + UpperText(noPath),
                                 L"Endpoint #2: \"Keyless({0.0.0.00000000}." + UpperText(TestGuid(0x2)) + L")",
                                 L"GUID #2: " + UpperText(TestGuid(0x2)),
                                 PathLine(L"espeakers"),
                             }));
}

// A device path stored with and without its terminating zero names the same
// device and endpoint.
TEST_F(EndpointRegistryTest, ADevicePathWithoutItsTerminatorKeepsItsLastCharacter) {
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated);
    // Both passes share one machine and one log, so the entry of the first pass must go before the
    // second is compared. The stored value is simply overwritten.
    host.entries.clear();
    std::vector<BYTE> stored = winsim::StringData(DevicePath(L"espk9"));
    // Two bytes are one UTF-16 unit, the terminator. If the reader then cut a character as if it
    // were the terminator, the name would come out as "espk".
    if (!terminated) stored.resize(stored.size() - 2);
    SetValue(kDevicePath, REG_SZ, stored);
    AudioEndpointInfo endpoint = speakers;
    ReadDeviceIdAndName(endpoint, logger);
    EXPECT_EQ(endpoint.deviceId, kDeviceId);
    EXPECT_EQ(endpoint.endpointName, L"espk9");
    EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{L"[REG_SZ] Registry key value name: " + kDevicePath +
                                                           L"\nValue get: " + DevicePath(L"espk9")}));
  }
}

TEST_F(EndpointListTest, LogsBothFlowsEvenWithoutEndpoints) {
  EXPECT_TRUE(GetAllAudioEndpoints(logger).empty());
  EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{L"Calling GetAudioEndpoints() for CAPTURE path...",
                                                        L"Calling GetAudioEndpoints() for RENDER path..."}));
}

// One malformed subkey name fails the whole list, even with a valid endpoint beside it; the entry
// is not skipped.
TEST_F(EndpointListTest, ASubkeyThatIsNoGuidFailsTheList) {
  // 254 characters are the longest name the buffer takes with its terminator:
  // read like any other, and no GUID.
  AddSpeakers();
  for (const std::wstring& name : {std::wstring(L"not-a-guid"), std::wstring(254, L'x')}) {
    SCOPED_TRACE(name.size());
    const std::wstring key = ListKey(winsim::Flow::Render) + L"\\" + name;
    machine->CreateKey(key);
    EXPECT_EQ(FailureOf([&] { GetAudioEndpoints(EndpointFlow::Render, logger); }),
              "Call to CLSIDFromString() API failed with error code: 0x800401f3");
    // Without this the second pass would still meet the first bad name, and could pass without its
    // own name ever being tried.
    machine->DeleteKey(key);
  }
}

TEST_F(EndpointListTest, ASubkeyThatCannotBeEnumeratedIsSkipped) {
  AddSpeakers();
  // Longer than the name buffer: it is never read, so it never fails. 255
  // characters leave no room for the terminator.
  machine->CreateKey(ListKey(winsim::Flow::Render) + L"\\" + std::wstring(300, L'x'));
  machine->CreateKey(ListKey(winsim::Flow::Render) + L"\\" + std::wstring(255, L'y'));
  // The speakers are still found, so an entry too long for the buffer costs that entry and does
  // not end the enumeration.
  ASSERT_EQ(GetAudioEndpoints(EndpointFlow::Render, logger).size(), 1u);

  // With the enumeration itself refused, the speakers are skipped as well. The outcome is an empty
  // list, not an exception.
  winsim::InjectFault({"RegEnumKeyExW", 0, winsim::FaultKind::Fail, ERROR_ACCESS_DENIED});
  EXPECT_TRUE(GetAudioEndpoints(EndpointFlow::Render, logger).empty());
}

TEST_F(EndpointListTest, AListWhoseSizeCannotBeReadIsEmpty) {
  AddSpeakers();
  winsim::InjectFault({"RegQueryInfoKeyW", 1, winsim::FaultKind::Fail, ERROR_ACCESS_DENIED});
  EXPECT_TRUE(GetAudioEndpoints(EndpointFlow::Render, logger).empty());
  // The fault was set for the first call alone, so the second attempt finds the speakers and shows
  // that they had been there all along.
  EXPECT_EQ(GetAudioEndpoints(EndpointFlow::Render, logger).size(), 1u);
}

// Each step breaks one thing and expects the exception for it. Access is restored in between,
// because the capture list comes first and an earlier failure would hide the later ones.
TEST_F(EndpointListTest, FailuresEndTheList) {
  AddSpeakers();
  AddMicrophone();
  machine->SetDenyRead(ListKey(winsim::Flow::Capture), true);
  EXPECT_EQ(FailureOf([&] { GetAllAudioEndpoints(logger); }), "Unable to open registry key");
  machine->SetDenyRead(ListKey(winsim::Flow::Capture), false);

  machine->SetDenyRead(PropertiesKey(winsim::Flow::Render, kSpeakers), true);
  EXPECT_EQ(FailureOf([&] { GetAllAudioEndpoints(logger); }), "Could not read registry value. RegOpenKeyEx: 0x5");
  machine->SetDenyRead(PropertiesKey(winsim::Flow::Render, kSpeakers), false);

  // Replaces the microphone's path with a type the reader does not support. It stays in place,
  // which does no harm to the remaining checks because they ask for the render list or for no
  // valid flow.
  machine->SetValue(PropertiesKey(winsim::Flow::Capture, kMicrophone), kDevicePath, REG_MULTI_SZ, {0, 0});
  EXPECT_EQ(FailureOf([&] { GetAllAudioEndpoints(logger); }), "Unsupported registry value type");

  winsim::InjectFault({"IMMDeviceEnumerator::EnumAudioEndpoints", 0, winsim::FaultKind::Fail, E_OUTOFMEMORY});
  EXPECT_EQ(FailureOf([&] { GetAudioEndpoints(EndpointFlow::Render, logger); }),
            "EnumAudioEndpoints() failed with status: 8007000e");
  // Takes the enumeration fault away so that the last check fails on its argument and on nothing
  // else.
  winsim::ClearFaults();

  // Both flows at once are no flow of the registry.
  EXPECT_EQ(FailureOf([&] { GetAudioEndpoints(static_cast<EndpointFlow>(eAll), logger); }),
            "Unsupported endpoint type. Use either 'Capture' or 'Render'.");
}

// ---- Device path parsing ---------------------------------------------------

struct PathCase {
  const char* name;
  std::wstring text;
  std::wstring deviceId;
  std::wstring endpointName;
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, CutsDeviceIdAndName) {
  const PathCase& c = GetParam();
  // Both parsers get the same text and decide separately: a path can yield a name without a device
  // id, or an id without a name.
  EXPECT_EQ(ParseDeviceId(c.text), c.deviceId);
  EXPECT_EQ(ParseEndpointName(c.text), c.endpointName);
}

// The two terminators a value read brings along.
const std::wstring Z(2, L'\0');

INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(PathCase{"AsRead", DevicePath(L"espeakers") + Z, kDeviceId, L"espeakers"},
                      PathCase{"FourElements", L"{2}.\\\\?#a#b#c#d\\espeakers" + Z, L"", L""},
                      PathCase{"SixElements", DevicePath(L"x\\espeakers") + Z, L"", L""},
                      PathCase{"ThreeFields", L"{2}.\\\\?\\hdaudio#func_01#{6994}\\espeakers" + Z, L"", L"espeakers"},
                      PathCase{"FiveFields", L"{2}.\\\\?\\a#b#c#d#e\\espeakers" + Z, L"", L"espeakers"},
                      PathCase{"EmptyElementsKept", L"\\\\\\#x##y\\" + Z, L"x", L""},
                      PathCase{"OneCharacterName", L"p\\q\\r\\a#b#c#d\\x", L"b", L"x"},
                      PathCase{"OnlyTerminators", L"p\\q\\r\\a#b#c#d\\" + Z, L"b", L""},
                      // A closing '\' adds no element.
                      PathCase{"TrailingBackslash", L"p\\q\\r\\a#b#c#d\\", L"", L""}, PathCase{"Empty", L"", L"", L""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
