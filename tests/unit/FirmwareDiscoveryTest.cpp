/*
 * Runs the firmware module discovery on a simulated machine of codecs and endpoints and checks the
 * records it returns and the log it writes. A test describes adapters and endpoints, may inject a
 * fault into one numbered system call, then makes a single discovery run. The log serves as a
 * trace of the path taken: device, connector, pin, module list. The later tables sort failures by
 * their reach: some cost nothing, some cost one endpoint its records, and some end the run with an
 * exception. Fault numbers depend on the order of calls inside the discovery, so reordering those
 * calls shifts them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
using korvane::AudioModulesUtils::DiscoverFwModules;
using winsim::FaultKind;
using namespace discovery_machine;

namespace {

const GUID kSpeakers = TestGuid(0x5eaa);
const GUID kHeadset = TestGuid(0x5eab);
const GUID kMicrophone = TestGuid(0x31c);
const std::wstring kUsb = L"usb";

// These texts are compared as whole log entries and also mark where a range of lines starts or
// ends, so they have to match the logged wording exactly.
const std::wstring kStarting = L"AudioModulesUtils: DiscoverFwModules() starting...";
const std::wstring kCompleted = L"AudioModulesUtils: DiscoverFwModules() completed successfully.";
const std::wstring kNextDevice = L"****** NEXT DEVICE ******";
const std::wstring kNextConnector = L"*** NEXT CONNECTOR ***";
const std::wstring kLookingForPins = L"Starting to look for a connector that supports PP API...";

// One log entry holding two lines of text, not two entries. It must be compared as a whole.
std::wstring UsingPin(unsigned pin) {
  return L"Using pin id: " + std::to_wstring(pin) + L"\nTesting PP API: comparing versions...";
}

class FirmwareDiscoveryTest : public DiscoveryTest {
 protected:
  // The speakers on the codec's offload path, then a headset on a codec of its own.
  void AddSpeakersAndHeadset() {
    // The modules carry different GUIDs, 0xa here and 0xc on the second codec, so a record tells
    // which codec it came from.
    winsim::AddAdapter(*machine, Codec(kCodec, {Module(0, TestGuid(0xa))}, {}));
    winsim::AddAdapter(*machine, Codec(kUsb, {Module(2, TestGuid(0xc))}, {}));
    // The order of adding matters: the speakers are processed first, so low call numbers in the
    // fault tables hit them and the headset shows whether the run went on.
    winsim::AddEndpoint(*machine, WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
    winsim::AddEndpoint(*machine, WiredEndpoint(kHeadset, winsim::Flow::Render, L"Headset", L"eheadset", kUsb));
  }
  // Gives the exception's text, or an empty string when the discovery succeeds. The records are
  // dropped, so this suits tests that expect a failure.
  std::string FailureOfDiscovery() {
    try {
      DiscoverFwModules(logger);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // The endpoint and module of each record, as "<endpoint data1>:<module data1>".
  static std::vector<std::string> Owners(const ModuleCatalogue& modules) {
    std::vector<std::string> owners;
    for (const AudioModule& module : modules) {
      // Both numbers are written in decimal. A record of the speakers with module 0xa therefore
      // ends in ":10".
      owners.push_back(std::to_string(module.endpoint.endpointGuid.Data1) + ":" +
                       std::to_string(module.moduleGuid.Data1));
    }
    return owners;
  }
  // The messages from the one after `first` up to the next `last`.
  std::vector<std::wstring> LinesAfter(const std::wstring& first, const std::wstring& last) const {
    std::vector<std::wstring> lines;
    // Kept in a local so that the two iterators below belong to the same vector.
    const std::vector<std::wstring> all = host.Messages();
    auto it = std::find(all.begin(), all.end(), first);
    // A marker that was never logged gives the same empty result as a marker with nothing after
    // it.
    if (it == all.end()) return lines;
    // Starts behind the first marker and leaves out the closing one. If the closing one never
    // comes, the lines run to the end of the log.
    for (++it; it != all.end() && *it != last; ++it) lines.push_back(*it);
    return lines;
  }
};

// Written in the same form as Owners() builds it, for direct comparison.
const std::string kSpeakersModule = std::to_string(kSpeakers.Data1) + ":" + std::to_string(0xa);
const std::string kHeadsetModule = std::to_string(kHeadset.Data1) + ":" + std::to_string(0xc);

TEST_F(FirmwareDiscoveryTest, NoActiveEndpointGivesAnEmptyResult) {
  winsim::AddAdapter(*machine, Codec(kCodec, {Module(0, TestGuid(0xa))}, {}));
  winsim::EndpointDesc speakers = WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
  // An unplugged endpoint is not active. It is not even counted, although its codec has a module
  // to offer.
  speakers.state = winsim::EndpointState::Unplugged;
  winsim::AddEndpoint(*machine, speakers);
  EXPECT_TRUE(DiscoverFwModules(logger).empty());
  EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{kStarting, L"Devices count: 0", kCompleted}));
}

// One pin with three modules must give three records that differ in module GUID and type and agree
// in everything that describes the endpoint.
TEST_F(FirmwareDiscoveryTest, MakesOneRecordPerModuleWithTheEndpointsDevicePath) {
  winsim::AddAdapter(*machine,
                     Codec(kCodec, {Module(0, TestGuid(0xa)), Module(1, TestGuid(0xb)), Module(2, TestGuid(0xc))}, {}));
  winsim::AddEndpoint(*machine, WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
  const ModuleCatalogue modules = DiscoverFwModules(logger);
  ASSERT_EQ(modules.size(), 3u);
  // Indexed like the modules above, whose first arguments 0, 1 and 2 come back as SFX, MFX and
  // EFX.
  const ModuleType types[] = {ModuleType::SFX, ModuleType::MFX, ModuleType::EFX};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const AudioModule& module = modules[i];
    // The GUIDs were numbered upwards from 0xa, so the third record must carry 0xc. This also
    // fixes the order of the records.
    EXPECT_EQ(module.moduleGuid, TestGuid(0xa + static_cast<std::uint32_t>(i)));
    EXPECT_EQ(module.location, ModuleLocation::FW);
    EXPECT_EQ(module.type, types[i]);
    EXPECT_EQ(module.level, ModuleLevel::NOT_WRAPPED);
    EXPECT_EQ(module.endpoint.endpointGuid, kSpeakers);
    EXPECT_EQ(module.endpoint.flow, EndpointFlow::Render);
    EXPECT_EQ(module.endpoint.deviceId, kDeviceId);
    EXPECT_EQ(module.endpoint.endpointName, L"espeakers");
    EXPECT_EQ(module.propertyPinId, kOffloadPin);
    EXPECT_TRUE(module.ksControl);
    // Compares the interface pointers themselves: the records of one endpoint share a single
    // control object.
    EXPECT_EQ(module.ksControl.Get(), modules[0].ksControl.Get());
  }
  // The device path value is read anew for every record.
  EXPECT_EQ(
      host.Count(L"[REG_SZ] Registry key value name: " + kDevicePath + L"\nValue get: " + DevicePath(L"espeakers")),
      3u);
  // The size counts the modules alone: three of 148 bytes each are 444.
  EXPECT_TRUE(host.Contains(L"Modules count: 3 modules size: 444"));
}

TEST_F(FirmwareDiscoveryTest, AMissingDevicePathLeavesDeviceIdAndNameEmpty) {
  winsim::AddAdapter(*machine, Codec(kCodec, {Module(0, TestGuid(0xa))}, {}));
  winsim::EndpointDesc speakers = WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
  // Without a registry key the path reads as nothing. The record is still made, with two empty
  // texts, whereas a path that exists but cannot be read ends the run.
  speakers.registryKey = false;
  winsim::AddEndpoint(*machine, speakers);
  const ModuleCatalogue modules = DiscoverFwModules(logger);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].endpoint.deviceId, L"");
  EXPECT_EQ(modules[0].endpoint.endpointName, L"");
}

// The capture walk ends on the software pin behind the microphone; of the
// codec's software pins only those on the signal path from there are tried,
// so the offload pin's modules do not show.
TEST_F(FirmwareDiscoveryTest, ACaptureEndpointTriesTheSoftwarePinsOnItsPath) {
  // The offload side has module 0xa and the capture side 0xb, so the GUID of the one expected
  // record proves which pin was asked.
  winsim::AddAdapter(*machine, Codec(kCodec, {Module(0, TestGuid(0xa))}, {Module(1, TestGuid(0xb))}));
  winsim::AddEndpoint(*machine, WiredEndpoint(kMicrophone, winsim::Flow::Capture, L"Microphone", L"emic"));
  const ModuleCatalogue modules = DiscoverFwModules(logger);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].moduleGuid, TestGuid(0xb));
  EXPECT_EQ(modules[0].type, ModuleType::MFX);
  EXPECT_EQ(modules[0].endpoint.flow, EndpointFlow::Capture);
  EXPECT_EQ(modules[0].endpoint.endpointName, L"emic");
  EXPECT_EQ(modules[0].propertyPinId, kCapturePin);
  // The range opens at the first connector and so includes the second connector heading. The walk
  // passes the microphone's connector, runs out of parts, and finds the software connector on the
  // next round.
  EXPECT_EQ(LinesAfter(kNextConnector, kLookingForPins),
            (std::vector<std::wstring>{L"Current connector details:\nConnectorIdConnectedTo: Microphone\n"
                                       L"DeviceIdConnectedTo: " +
                                           CodecDeviceId(kCodec),
                                       L"End of parts: replacing connector", kNextConnector,
                                       L"Found a Software_IO connector for current device"}));
  EXPECT_EQ(LinesAfter(kLookingForPins, kCompleted).front(), UsingPin(kCapturePin));
  EXPECT_EQ(host.Count(UsingPin(kOffloadPin)), 0u);
}

// The capture endpoint's records come from the scan of the codec's
// connectors alone, so that scan's faults and pin numbers show in them.
struct CaptureCase {
  const char* name;
  // Replaces the codec's usual capture pin, or equals it when the case is about something else.
  UINT capturePin;                     // the software pin behind the microphone
  std::optional<winsim::Fault> fault;
  // One list serves both checks: each pin tried here has one module and so gives one record.
  std::vector<std::uint32_t> pins;     // tried, and of the records, in order
};

class CaptureScanTest : public FirmwareDiscoveryTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureScanTest, RecordsThePinsTheScanFinds) {
  const CaptureCase& c = GetParam();
  // No modules on the offload side, so a record can come from the capture pin alone.
  winsim::AdapterDesc codec = Codec(kCodec, {}, {Module(1, TestGuid(0xb))});
  // A pin's number appears in several places of the codec's description, and all of them have to
  // change together. If the links kept the old number, the walk would not reach the pin; if the
  // pin's own entry kept it, nothing would answer there. With an unchanged number this does
  // nothing.
  const auto move = [&c](winsim::PartRef& part) {
    if (part == winsim::Pin(kCapturePin)) part = winsim::Pin(c.capturePin);
  };
  for (winsim::PartDesc& part : codec.parts) move(part.ref);
  // Bound by reference, because the ends of the link are changed in place.
  for (auto& [from, to] : codec.links) {
    move(from);
    move(to);
  }
  for (winsim::PpPinDesc& pin : codec.ppPins) {
    if (pin.pin == kCapturePin) pin.pin = c.capturePin;
  }
  winsim::AddAdapter(*machine, codec);
  winsim::AddEndpoint(*machine, WiredEndpoint(kMicrophone, winsim::Flow::Capture, L"Microphone", L"emic"));
  if (c.fault) winsim::InjectFault(*c.fault);

  const ModuleCatalogue modules = DiscoverFwModules(logger);
  if (c.fault) {
    // An empty result could also mean that the call was never made often enough for the fault to
    // strike. This check rules that out.
    EXPECT_GE(winsim::CallCount(c.fault->call), c.fault->occurrence) << "the fault never came";
  }
  std::vector<std::uint32_t> recordPins;
  for (const AudioModule& module : modules) recordPins.push_back(module.propertyPinId);
  EXPECT_EQ(recordPins, c.pins);
  std::vector<std::wstring> tried;
  for (const std::wstring& line : host.Messages()) {
    // A search that may match at position 0 alone, which makes it a test for the prefix.
    if (line.rfind(L"Using pin id: ", 0) == 0) tried.push_back(line);
  }
  std::vector<std::wstring> expectedTried;
  for (const std::uint32_t pin : c.pins) expectedTried.push_back(UsingPin(pin));
  EXPECT_EQ(tried, expectedTried);
  // Even a scan that stopped early ends in a normal completion and not in an exception.
  EXPECT_EQ(host.entries.back().message, kCompleted);
}

// Pin 300 is 0x12c. A number cut to its low byte would be 0x2c, and pin 44 would be tried in its
// place. In the second row the endpoint stays without records, because a capture endpoint has no
// offload pin to fall back on.
INSTANTIATE_TEST_SUITE_P(
    Pins, CaptureScanTest,
    ::testing::Values(
        // The pin number is the whole low half of the local id, not its low byte.
        CaptureCase{"PinAbove255", 300, std::nullopt, {300}},
        // Call 1 asks the type of the chain's last connector; call 2 is the
        // scan's first connector, whose failure ends the scan before any pin.
        CaptureCase{"ScannedConnectorType", kCapturePin,
                    winsim::Fault{"IConnector::GetType", 2, FaultKind::Fail, E_FAIL}, {}}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

struct PinCase {
  const char* name;
  std::vector<winsim::DspModuleDesc> modules;
  // The version the pin reports. The rows that reach the module list use 1; with 2 the pin is left
  // alone.
  BYTE version;
  std::optional<winsim::Fault> fault;
  // Shows how far the exchange with the pin got before it was given up.
  std::vector<std::wstring> lines;  // after "Using pin id: ..."
};

class SilentPinTest : public FirmwareDiscoveryTest, public ::testing::WithParamInterface<PinCase> {};

// None of these pins gives a record, and none of them ends the run. The cases differ only in the
// log lines between the pin's entry and the completion.
TEST_P(SilentPinTest, AddsNothingForThePin) {
  const PinCase& c = GetParam();
  winsim::AdapterDesc codec = Codec(kCodec, c.modules, {});
  // Sets the version on the pin whose log lines are compared below; the other parts of the codec
  // stay as they are.
  codec.ppPins[0].version = c.version;
  winsim::AddAdapter(*machine, codec);
  winsim::AddEndpoint(*machine, WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
  if (c.fault) winsim::InjectFault(*c.fault);
  EXPECT_TRUE(DiscoverFwModules(logger).empty());
  EXPECT_EQ(LinesAfter(UsingPin(kOffloadPin), kCompleted), c.lines);
}

// An empty list of lines means that the pin was dropped at the version check. The single line
// about obtaining modules means that the size or the list was refused after it. A pin without
// modules answers everything and gets as far as a count of 0. The first control request reads the
// offload pin id, which is why the pin's own requests start at 2.
INSTANTIATE_TEST_SUITE_P(
    Pins, SilentPinTest,
    ::testing::Values(
        PinCase{"NoModules", {}, 1, std::nullopt, {L"Obtaining modules list...", L"Modules count: 0 modules size: 0"}},
        PinCase{"OtherVersion", {Module(0, TestGuid(0xa))}, 2, std::nullopt, {}},
        // Requests 2 to 4 ask the version, the list's size and the list.
        PinCase{"VersionRefused",
                {Module(0, TestGuid(0xa))},
                1,
                winsim::Fault{"IKsControl::KsProperty", 2, FaultKind::Fail, static_cast<LONG>(0x80070492u)},
                {}},
        PinCase{"ListSizeRefused",
                {Module(0, TestGuid(0xa))},
                1,
                winsim::Fault{"IKsControl::KsProperty", 3, FaultKind::Fail, static_cast<LONG>(0x80070490u)},
                {L"Obtaining modules list..."}},
        PinCase{"ListRefused",
                {Module(0, TestGuid(0xa))},
                1,
                winsim::Fault{"IKsControl::KsProperty", 4, FaultKind::Fail, E_OUTOFMEMORY},
                {L"Obtaining modules list..."}}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

class SizeQueryConventionTest : public FirmwareDiscoveryTest,
                                public ::testing::WithParamInterface<winsim::SizeQuery> {};

// Drivers answer the module list's size query with success or, as Windows
// documents it, with "more data" and the size: both give the same modules and
// the same log, line for line.
TEST_P(SizeQueryConventionTest, FindsTheModulesWithTheSameLog) {
  winsim::AdapterDesc codec = Codec(kCodec, {Module(0, TestGuid(0xa)), Module(2, TestGuid(0xb))}, {});
  codec.sizeQuery = GetParam();
  winsim::AddAdapter(*machine, codec);
  winsim::AddEndpoint(*machine, WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));
  // Has to be on before the run, since the requests to be inspected are made during it.
  winsim::SetKsJournal(*machine, true);
  const ModuleCatalogue modules = DiscoverFwModules(logger);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].moduleGuid, TestGuid(0xa));
  EXPECT_EQ(modules[1].moduleGuid, TestGuid(0xb));
  const std::wstring devicePathRead =
      L"[REG_SZ] Registry key value name: " + kDevicePath + L"\nValue get: " + DevicePath(L"espeakers");
  // The full log is compared, so an extra or missing line under either convention fails. The
  // device path read appears twice because there are two records.
  EXPECT_EQ(host.Messages(),
            (std::vector<std::wstring>{kStarting,
                                       L"Devices count: 1",
                                       kNextDevice,
                                       L"Current device id: {0.0.0.00000000}." + UpperText(kSpeakers),
                                       kNextConnector,
                                       L"Current connector details:\nConnectorIdConnectedTo: Speaker\n"
                                       L"DeviceIdConnectedTo: " +
                                           CodecDeviceId(kCodec),
                                       L"End of parts: replacing connector",
                                       L"Trying to read offload pin id...",
                                       kNextConnector,
                                       L"Found a Software_IO connector for current device",
                                       kLookingForPins,
                                       UsingPin(kOffloadPin),
                                       L"Obtaining modules list...",
                                       L"Modules count: 2 modules size: 296",
                                       devicePathRead,
                                       devicePathRead,
                                       kCompleted}));
  // The size query was answered as this driver answers it.
  const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
  // Picks the size query out of the journal by its shape: a property of 48 bytes sent without a
  // data buffer. The request that fetches the list has a buffer and does not match.
  const auto sizeQuery = std::find_if(journal.begin(), journal.end(), [](const winsim::KsRequest& r) {
    return r.property.size() == 48 && r.dataNull;
  });
  // Stops the test when no such request was made, since the iterator is dereferenced right after.
  ASSERT_NE(sizeQuery, journal.end());
  // 0x800700EA is the HRESULT form of ERROR_MORE_DATA. It makes sure that the two cases really
  // took different answers and did not run the same way twice.
  EXPECT_EQ(sizeQuery->result, GetParam() == winsim::SizeQuery::MoreData ? static_cast<HRESULT>(0x800700EAu) : S_OK);
  // A header of 8 bytes and two modules of 148 give 304. The log reports 296 because it leaves the
  // header out.
  EXPECT_EQ(sizeQuery->bytesReturned, 8u + 2 * 148);
}

INSTANTIATE_TEST_SUITE_P(Conventions, SizeQueryConventionTest,
                         ::testing::Values(winsim::SizeQuery::Success, winsim::SizeQuery::MoreData),
                         [](const ::testing::TestParamInfo<winsim::SizeQuery>& info) {
                           return std::string(info.param == winsim::SizeQuery::Success ? "Success" : "MoreData");
                         });

TEST_F(FirmwareDiscoveryTest, ReadsWhatAConnectorIsConnectedToInTheOrderItLogsThem) {
  AddSpeakersAndHeadset();
  // Recording covers the discovery alone and is switched off before the calls are looked at.
  winsim::RecordCalls(true);
  ASSERT_EQ(DiscoverFwModules(logger).size(), 2u);
  winsim::RecordCalls(false);
  std::vector<std::string> reads;
  for (const std::string& call : winsim::RecordedCalls()) {
    // Keeps the calls that read the name or the device of the other side. GetConnectedTo contains
    // the same word but fetches the connector itself, so it is left out.
    if (call.find("ConnectedTo") != std::string::npos && call != "IConnector::GetConnectedTo") reads.push_back(call);
  }
  const std::string name = "IConnector::GetConnectorIdConnectedTo";
  const std::string device = "IConnector::GetDeviceIdConnectedTo";
  // One pair for the speakers and one for the headset, the name before the device each time.
  EXPECT_EQ(reads, (std::vector<std::string>{name, device, name, device}));
}

// ---- Endpoints whose path cannot be followed --------------------------------

struct DeadEndCase {
  const char* name;
  // The kind of the endpoint's own connector, which decides whether the walk tries to cross to
  // another device or ends on the spot.
  ConnectorType connectorType;
  std::vector<std::wstring> lines;  // of the dead end, after its device id
};

class DeadEndTest : public FirmwareDiscoveryTest, public ::testing::WithParamInterface<DeadEndCase> {};

// The unconnected endpoint comes first; the speakers after it are processed as ever.
TEST_P(DeadEndTest, ContributesNothingAndTheNextEndpointIsProcessed) {
  const DeadEndCase& c = GetParam();
  winsim::AddAdapter(*machine, Codec(kCodec, {Module(0, TestGuid(0xa))}, {}));
  // Built without wiring, so its connector leads nowhere. It also has no module that could show up
  // in the records.
  winsim::EndpointDesc dock = Endpoint(TestGuid(0xd0c), winsim::Flow::Render, L"Dock", L"edock");
  dock.connectorType = c.connectorType;
  winsim::AddEndpoint(*machine, dock);
  winsim::AddEndpoint(*machine, WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers"));

  const ModuleCatalogue modules = DiscoverFwModules(logger);
  // The dead end adds nothing and takes nothing away: the speakers behind it keep their record.
  EXPECT_EQ(Owners(modules), std::vector<std::string>{kSpeakersModule});
  std::vector<std::wstring> lines = c.lines;
  // The compared range runs up to the speakers' id line, so it also holds the heading that opens
  // the next device.
  lines.push_back(kNextDevice);
  EXPECT_EQ(LinesAfter(L"Current device id: {0.0.0.00000000}." + UpperText(TestGuid(0xd0c)),
                       L"Current device id: {0.0.0.00000000}." + UpperText(kSpeakers)),
            lines);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DeadEndTest,
    ::testing::Values(
        // Not connected and no software connector: there is no other side to go to.
        DeadEndCase{"Unconnected",
                    Physical_External,
                    {kNextConnector, L"Current connector details:\nConnectorIdConnectedTo: \nDeviceIdConnectedTo: "}},
        // Its own software connector ends the chain at once, but the endpoint
        // is no adapter: it has no control interface.
        DeadEndCase{"OwnSoftwareConnector",
                    Software_IO,
                    {kNextConnector, L"Found a Software_IO connector for current device"}}),
    [](const ::testing::TestParamInfo<DeadEndCase>& info) { return std::string(info.param.name); });

struct AbandonCase {
  const char* name;
  const char* call;
  unsigned occurrence;  // of the speakers' calls, which come first
  FaultKind kind;
  // True where the failed call is needed for logging or for the connector scan alone: the
  // speakers' offload pin is already known by then, and their record is still made.
  bool speakersKeepTheirModule;
};

class EndpointFaultTest : public FirmwareDiscoveryTest, public ::testing::WithParamInterface<AbandonCase> {};

// Whatever fails on the speakers' path, the headset's record must be there and the run must
// complete. The speakers either keep their one record or lose it.
TEST_P(EndpointFaultTest, CostsTheSpeakersAtMostTheirOwnRecords) {
  const AbandonCase& c = GetParam();
  AddSpeakersAndHeadset();
  // The same code is passed for all kinds of fault, including those that answer with a null
  // pointer or an empty list.
  winsim::InjectFault({c.call, c.occurrence, c.kind, E_FAIL});
  const ModuleCatalogue modules = DiscoverFwModules(logger);
  std::vector<std::string> expected{kHeadsetModule};
  // Goes to the front because the records come in the order of the endpoints.
  if (c.speakersKeepTheirModule) expected.insert(expected.begin(), kSpeakersModule);
  EXPECT_GE(winsim::CallCount(c.call), c.occurrence) << "the fault never came";
  EXPECT_EQ(Owners(modules), expected);
  EXPECT_EQ(host.entries.back().message, kCompleted);
  // An abandoned endpoint is no error for the log: every entry stays at level 0, and no warning or
  // error entry is added.
  for (const LogEntry& entry : host.entries) EXPECT_EQ(entry.level, 0);
}

constexpr auto kFail = FaultKind::Fail;
constexpr auto kNull = FaultKind::NullResult;

// The occurrence counts calls of one name since the start of the run, across all objects. For
// GetType, call 1 belongs to the connector chain and loses the record, while call 2 belongs to the
// scan and does not. When a call is added to or removed from the discovery, the numbers after it
// have to be adjusted; the call count check in the test reveals a number that is no longer
// reached.
INSTANTIATE_TEST_SUITE_P(Faults, EndpointFaultTest,
                         ::testing::Values(
                             // The connector chain.
                             AbandonCase{"IsConnected", "IConnector::IsConnected", 1, kFail, false},
                             AbandonCase{"IsSoftwareConnectorConnected", "IConnector::IsConnected", 2, kFail, false},
                             AbandonCase{"ConnectorType", "IConnector::GetType", 1, kFail, false},
                             AbandonCase{"ConnectedTo", "IConnector::GetConnectedTo", 1, kFail, false},
                             AbandonCase{"NothingConnected", "IConnector::GetConnectedTo", 1, kNull, false},
                             AbandonCase{"OtherSidesPart", "IPart::QueryInterface", 1, kFail, false},
                             AbandonCase{"ConnectorName", "IConnector::GetConnectorIdConnectedTo", 1, kFail, true},
                             AbandonCase{"ConnectedDevice", "IConnector::GetDeviceIdConnectedTo", 1, kFail, true},
                             // Only the test for a connector entered again needs it.
                             AbandonCase{"OtherSidesId", "IPart::GetLocalId", 1, kFail, true},
                             // The walk.
                             AbandonCase{"WalkFails", "IPart::EnumPartsIncoming", 1, kFail, false},
                             AbandonCase{"WalkFindsNothing", "IPartsList::GetCount", 1, FaultKind::EmptyList, false},
                             AbandonCase{"WalkCannotReachTheAdapter", "IPart::GetTopologyObject", 1, kFail, false},
                             // Without the offload pin the walk's software pins are tried: they have no DSP.
                             AbandonCase{"NoOffloadPin", "IKsControl::KsProperty", 1, kFail, false},
                             // The adapter topology.
                             AbandonCase{"ConnectorPart", "IPart::QueryInterface", 3, kFail, false},
                             AbandonCase{"AdapterTopology", "IPart::GetTopologyObject", 2, kFail, false},
                             AbandonCase{"NoAdapterTopology", "IPart::GetTopologyObject", 2, kNull, false},
                             AbandonCase{"ConnectorCount", "IDeviceTopology::GetConnectorCount", 1, kFail, false},
                             // The scan of the adapter's connectors skips or stops, and the endpoint goes on.
                             AbandonCase{"ScannedConnector", "IDeviceTopology::GetConnector", 2, kFail, true},
                             AbandonCase{"ScannedConnectorType", "IConnector::GetType", 2, kFail, true},
                             AbandonCase{"ScannedConnectorPart", "IPart::QueryInterface", 4, kFail, true},
                             AbandonCase{"SignalPath", "IDeviceTopology::GetSignalPath", 1, kFail, true},
                             // The adapter's control interface.
                             AbandonCase{"AdapterId", "IDeviceTopology::GetDeviceId", 2, kFail, false},
                             AbandonCase{"AdapterDevice", "IMMDeviceEnumerator::GetDevice", 2, kFail, false},
                             AbandonCase{"NoAdapterDevice", "IMMDeviceEnumerator::GetDevice", 2, kNull, false},
                             AbandonCase{"AdapterControl", "IMMDevice::Activate", 3, kFail, false},
                             AbandonCase{"NoAdapterControl", "IMMDevice::Activate", 3, kNull, false}),
                         [](const ::testing::TestParamInfo<AbandonCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Failures that end the run ---------------------------------------------

struct ThrowCase {
  const char* name;
  const char* call;
  unsigned occurrence;  // 2: the headset's, after the speakers gave their record
  FaultKind kind;
  // An HRESULT for COM calls and a plain Windows error code for registry calls. It is 0 where the
  // call succeeds but hands back nothing.
  std::uint32_t code;
  // The complete text of the exception, including the code in hexadecimal.
  const char* message;
};

class RunFailureTest : public FirmwareDiscoveryTest, public ::testing::WithParamInterface<ThrowCase> {};

// These failures are not limited to one endpoint: the exception leaves the discovery, and records
// already made for the speakers are not returned.
TEST_P(RunFailureTest, ThrowsAndLogsNoCompletion) {
  const ThrowCase& c = GetParam();
  AddSpeakersAndHeadset();
  // The cast is needed because codes such as 0x80040154 do not fit a LONG, and a braced
  // initializer rejects the narrowing.
  winsim::InjectFault({c.call, c.occurrence, c.kind, static_cast<LONG>(c.code)});
  EXPECT_EQ(FailureOfDiscovery(), c.message);
  // The completion line marks success, so it must be missing after an exception.
  EXPECT_FALSE(host.Contains(kCompleted));
}

// A call that succeeds with a null result is reported as 0x80004003, the code for a bad pointer,
// so the message never shows a success code. Activate is called three times for the speakers, for
// the topologies and the adapter's control, so its fourth call is the headset's own topology. The
// device path is opened once per record, which makes the second RegOpenKeyExW the headset's.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunFailureTest,
    ::testing::Values(
        ThrowCase{"Enumerator", "CoCreateInstance", 1, kFail, 0x80040154u,
                  "Failed to initialize COM device interface! Result: 0x80040154"},
        ThrowCase{"Enumerate", "IMMDeviceEnumerator::EnumAudioEndpoints", 1, kFail, 0x8007000eu,
                  "EnumAudioEndpoints failed! Result: 0x8007000e"},
        ThrowCase{"NoCollection", "IMMDeviceEnumerator::EnumAudioEndpoints", 1, kNull, 0,
                  "EnumAudioEndpoints failed! Result: 0x80004003"},
        ThrowCase{"Count", "IMMDeviceCollection::GetCount", 1, kFail, 0x80004005u,
                  "GetCount() for devices list failed! Result: 0x80004005"},
        ThrowCase{"Item", "IMMDeviceCollection::Item", 2, kFail, 0x80070490u,
                  "Failed to get device from collection! Result: 0x80070490"},
        ThrowCase{"NoItem", "IMMDeviceCollection::Item", 1, kNull, 0,
                  "Failed to get device from collection! Result: 0x80004003"},
        ThrowCase{"Id", "IMMDevice::GetId", 2, kFail, 0x8007000eu, "Failed to get device id! Result: 0x8007000e"},
        ThrowCase{"Store", "IMMDevice::OpenPropertyStore", 2, kFail, 0x80070005u,
                  "Failed to open device property store! Result: 0x80070005"},
        ThrowCase{"Guid", "IPropertyStore::GetValue", 2, kFail, 0x88890004u,
                  "Failed to read device GUID! Result: 0x88890004"},
        // Present but holding no text: it is never read as text.
        ThrowCase{"GuidWithoutText", "IPropertyStore::GetValue", 2, kNull, 0,
                  "Failed to convert device GUID! Result: 0x80020005"},
        ThrowCase{"GuidText", "CLSIDFromString", 2, kFail, 0x800401f3u,
                  "Failed to convert device GUID! Result: 0x800401f3"},
        ThrowCase{"Endpoint", "IMMDevice::QueryInterface", 2, kFail, 0x80004002u,
                  "Endpoint interface query failed! Result: 0x80004002"},
        ThrowCase{"Flow", "IMMEndpoint::GetDataFlow", 2, kFail, 0x80004005u, "GetDataFlow failed! Result: 0x80004005"},
        ThrowCase{"Topology", "IMMDevice::Activate", 1, kFail, 0x80070057u,
                  "Device activation failed! Result: 0x80070057"},
        ThrowCase{"NoTopology", "IMMDevice::Activate", 4, kNull, 0, "Device activation failed! Result: 0x80004003"},
        ThrowCase{"Connector", "IDeviceTopology::GetConnector", 1, kFail, 0x80070490u,
                  "GetConnector failed! Result: 0x80070490"},
        // The device path value of a record.
        ThrowCase{"DevicePathKey", "RegOpenKeyExW", 2, kFail, ERROR_ACCESS_DENIED,
                  "Could not read registry value. RegOpenKeyEx: 0x5"},
        ThrowCase{"DevicePathValue", "RegQueryValueExW", 1, kFail, ERROR_INVALID_HANDLE,
                  "Could not read registry value. RegQueryValueEx: 0x6"},
        ThrowCase{"DevicePathKeyName", "StringFromCLSID", 1, kFail, 0x8007000eu, "StringFromCLSID() call failed"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

TEST_F(FirmwareDiscoveryTest, ADevicePathOfAnUnsupportedTypeEndsTheRun) {
  AddSpeakersAndHeadset();
  // A well-formed value of eight bytes but of a type the reader refuses. It sits on the second
  // endpoint, so the run fails after the speakers have already been processed.
  machine->SetValue(PropertiesKey(winsim::Flow::Render, kHeadset), kDevicePath, REG_QWORD, std::vector<BYTE>(8, 1));
  EXPECT_EQ(FailureOfDiscovery(), "Unsupported registry value type");
}

}  // namespace
