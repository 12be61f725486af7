/*
 * Exercises setting and reading a module's enabled status against a simulated machine. Tests fill
 * impl.modules, by hand or through discovery, call SetModuleStatus and GetModuleStatus with a
 * path, then compare the result with what the machine holds. The record's location picks the
 * route: firmware modules are reached by KS requests to the DSP, APO modules by a registry value
 * under the endpoint's effects key. A path the catalogue lacks leads to a rediscovery that
 * replaces impl.modules. Success leaves the caller's error text alone, while the table of failures
 * at the end pins the text and status each one leaves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "ControlOperations.h"
#include "discovery/AudioModulesUtils.h"

using korvane::AudioModule;
using korvane::ModuleLevel;
using korvane::ModuleLocation;
using korvane::ModuleType;
using korvane::addressing::GuidToString;
using korvane::control::GetModuleStatus;
using korvane::control::SetModuleStatus;
using namespace control_machine;

namespace {

class StatusTest : public ControlOperationsTest {
 protected:
  // Asks the simulated DSP directly, so a set can be checked without relying on GetModuleStatus.
  std::optional<BYTE> Enabled() const {
    return winsim::DspEnableStatus(*machine, kAdapter, kDspPin, kFwModuleTypeCode, kFwModule);
  }
  // The value name is the module's GUID text, a comma and the fx id. The default 7 fits the EFX
  // records used here; SFX records are stored under 5 and LFX ones under 1.
  std::optional<winsim::RegistryValue> StoredStatus(const wchar_t* fxId = L"7") const {
    return machine->GetValue(kSpeakersFx, kApoText + L"," + fxId);
  }
};

TEST_F(StatusTest, FirmwareStatusByteTravelsAsTheHostGaveIt) {
  impl.modules = {FwRecord()};
  winsim::SetKsJournal(*machine, true);
  for (const unsigned char value : {0, 1, 2, 255}) {
    // Emptied on each pass, so that entry 0 below is this pass's set and entry 1 its get.
    winsim::ClearKsJournal(*machine);
    std::wstring error = L"earlier message";
    ASSERT_EQ(SetModuleStatus(impl, logger, fwPath, value, error), 1);
    EXPECT_EQ(Enabled(), value);
    // 0x55 is not among the values tried, so a get that reports success without writing the status
    // fails the comparison.
    unsigned char status = 0x55;
    ASSERT_EQ(GetModuleStatus(impl, logger, fwPath, status, error), 1);
    EXPECT_EQ(status, value);
    EXPECT_EQ(error, L"earlier message");

    const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
    ASSERT_EQ(journal.size(), 2u);
    // The byte goes out unchanged: 2 and 255 are not reduced to 1, unlike the status of an APO
    // module.
    EXPECT_EQ(journal[0].dataIn, std::vector<BYTE>{value});
    EXPECT_EQ(journal[0].property.size(), 69u);
    EXPECT_EQ(journal[1].dataLength, 1u);
  }
  EXPECT_TRUE(host.Contains(L"Korvane DLL: SetModuleStatus() called\r\nmodulePath=" + fwPath));
  EXPECT_TRUE(host.Contains(L"Korvane DLL: GetModuleStatus() called\r\nmodulePath=" + fwPath));
  // One completion line for each of the four values.
  EXPECT_EQ(host.Count(L"Korvane DLL: SetModuleStatus() completed successfully."), 4u);
  EXPECT_EQ(host.Count(L"Korvane DLL: GetModuleStatus() completed successfully."), 4u);
}

TEST_F(StatusTest, ApoStatusIsStoredAsOneForOneAndZeroForEverythingElse) {
  impl.modules = {ApoRecord(ModuleType::EFX, kApoModule)};
  struct Row {
    unsigned char given;
    std::uint32_t stored;
  };
  // A 1 is stored before each value that must become 0. If a set of 2 wrote nothing, the 1 from
  // the row before would still be there and the check would fail.
  for (const Row row : {Row{1, 1}, Row{0, 0}, Row{1, 1}, Row{2, 0}, Row{1, 1}, Row{255, 0}}) {
    std::wstring error = L"earlier message";
    ASSERT_EQ(SetModuleStatus(impl, logger, apoPath, row.given, error), 1);
    const auto stored = StoredStatus();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_DWORD));
    // The registry value is raw bytes, so four of them are copied into an integer; 99 is neither
    // of the expected results.
    std::uint32_t value = 99;
    std::memcpy(&value, stored->data.data(), 4);
    EXPECT_EQ(value, row.stored) << "given " << int(row.given);
    unsigned char status = 0x55;
    ASSERT_EQ(GetModuleStatus(impl, logger, apoPath, status, error), 1);
    EXPECT_EQ(status, row.stored);
    EXPECT_EQ(error, L"earlier message");
  }
}

TEST_F(StatusTest, StoredValuesOtherThanZeroReadAsEnabled) {
  impl.modules = {ApoRecord(ModuleType::EFX, kApoModule)};
  // 256 has a low byte of 0, so cutting the DWORD down to a byte would read it as disabled. It has
  // to be compared with zero at full width.
  for (const std::uint32_t stored : {7u, 0xffffffffu, 256u}) {
    machine->SetDword(kSpeakersFx, kApoText + L",7", stored);
    unsigned char status = 0;
    std::wstring error;
    ASSERT_EQ(GetModuleStatus(impl, logger, apoPath, status, error), 1);
    EXPECT_EQ(status, 1) << stored;
  }
  machine->SetDword(kSpeakersFx, kApoText + L",7", 0);
  unsigned char status = 0x55;
  std::wstring error;
  ASSERT_EQ(GetModuleStatus(impl, logger, apoPath, status, error), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(StatusTest, WrappedAndUnwrappedModuleShareOneStatusKey) {
  machine->SetString(kSpeakersFx, kSlotSet + L",5", kApoText);
  // Lists the same module as wrapped, again with id 5, so discovery yields two records that share
  // GUID and type and differ in level.
  machine->SetString(kSpeakersFx, kWrappedList, L"{5b6c7d8e-0000-4000-8000-000000000001},7;" + kApoText + L",5");
  impl.modules = korvane::AudioModulesUtils::DiscoverAudioModules(logger);
  AudioModule wrapped;
  AudioModule unwrapped;
  for (const AudioModule& module : impl.modules) {
    if (module.moduleGuid != kApoModule) continue;
    ASSERT_EQ(module.type, ModuleType::SFX);
    (module.level == ModuleLevel::WRAPPED ? wrapped : unwrapped) = module;
  }
  ASSERT_EQ(wrapped.location, ModuleLocation::APO);
  ASSERT_EQ(unwrapped.location, ModuleLocation::APO);

  const std::wstring path = PathOf(ModuleType::SFX, kApoModule);
  std::wstring error;
  // With one record in the catalogue the shared path can lead nowhere else. The 1 is written
  // through the wrapped record and read through the unwrapped one, then the 0 goes the opposite
  // way.
  impl.modules = {wrapped};
  ASSERT_EQ(SetModuleStatus(impl, logger, path, 1, error), 1);
  impl.modules = {unwrapped};
  unsigned char status = 0x55;
  ASSERT_EQ(GetModuleStatus(impl, logger, path, status, error), 1);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(SetModuleStatus(impl, logger, path, 0, error), 1);
  impl.modules = {wrapped};
  ASSERT_EQ(GetModuleStatus(impl, logger, path, status, error), 1);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(StoredStatus(L"5"));
}

TEST_F(StatusTest, LfxApoModuleKeepsItsStatusUnderFxIdOne) {
  impl.isWin81OrHigher = false;  // where one "Subpaths" names LFX
  impl.modules = {ApoRecord(ModuleType::LFX, kApoModule)};
  const std::wstring path = PathOf(ModuleType::LFX, kApoModule);
  std::wstring error;
  ASSERT_EQ(SetModuleStatus(impl, logger, path, 1, error), 1);
  EXPECT_TRUE(StoredStatus(L"1"));
  unsigned char status = 0;
  ASSERT_EQ(GetModuleStatus(impl, logger, path, status, error), 1);
  EXPECT_EQ(status, 1);
}

TEST_F(StatusTest, LfxFirmwareRecordReachesTheHostAsAnExceptionWithNothingSent) {
  impl.isWin81OrHigher = false;
  impl.modules = {FwRecord(ModuleType::LFX)};
  // Recording starts before the calls, so the empty journal at the end shows that neither of them
  // sent a request.
  winsim::SetKsJournal(*machine, true);
  const std::wstring path = PathOf(ModuleType::LFX, kFwModule);
  std::wstring error = L"untouched";
  unsigned char status = 0x55;
  // The exception passes through to the caller instead of becoming a return of 0, and it comes
  // before error or status is written.
  EXPECT_THROW(SetModuleStatus(impl, logger, path, 1, error), std::runtime_error);
  EXPECT_THROW(GetModuleStatus(impl, logger, path, status, error), std::runtime_error);
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(status, 0x55);
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
}

TEST_F(StatusTest, ModuleAddedAfterDiscoveryIsFoundAfterExactlyOneMore) {
  impl.modules = korvane::AudioModulesUtils::DiscoverAudioModules(logger);
  ASSERT_EQ(impl.modules.size(), 1u);  // the firmware module
  machine->SetString(kSpeakersFx, kSlotSet + L",7", kApoText);
  // Drops the entries of the discovery above, so that the one counted below is the refresh made
  // inside SetModuleStatus.
  host.entries.clear();

  std::wstring error = L"earlier message";
  ASSERT_EQ(SetModuleStatus(impl, logger, apoPath, 1, error), 1);
  EXPECT_EQ(Discoveries(), 1u);
  ASSERT_EQ(impl.modules.size(), 2u);
  unsigned char status = 0;
  ASSERT_EQ(GetModuleStatus(impl, logger, apoPath, status, error), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Discoveries(), 1u);  // the new catalogue holds it
  EXPECT_EQ(error, L"earlier message");
}

// Without a listener records are looked up in the catalogue's index: the
// refresh replaces the catalogue, and its index with it.
TEST_F(StatusTest, ModuleAddedAfterDiscoveryIsFoundWithoutAListener) {
  logger.SetInner(nullptr);
  impl.modules = korvane::AudioModulesUtils::DiscoverAudioModules(logger);
  std::wstring error;
  unsigned char status = 0;
  ASSERT_EQ(GetModuleStatus(impl, logger, fwPath, status, error), 1);  // the index is built
  machine->SetString(kSpeakersFx, kSlotSet + L",7", kApoText);

  ASSERT_EQ(SetModuleStatus(impl, logger, apoPath, 1, error), 1);
  ASSERT_EQ(impl.modules.size(), 2u);
  ASSERT_EQ(GetModuleStatus(impl, logger, apoPath, status, error), 1);
  EXPECT_EQ(status, 1);
  // The firmware module must still be found once the catalogue has been replaced, not just the
  // module that was added.
  ASSERT_EQ(GetModuleStatus(impl, logger, fwPath, status, error), 1);
  EXPECT_TRUE(host.entries.empty());
}

// ---- What each failure leaves -----------------------------------------------------

struct StatusFailureCase {
  const char* name;
  bool set;  // SetModuleStatus, else GetModuleStatus
  // Receives the machine and the catalogue and may change either before the call under test.
  Arrange arrange;
  Target target;
  std::wstring error;         // empty: "Could not find..." and the path
  // Rows with set true do not have this checked, so their value has no effect.
  unsigned char statusAfter;  // GetModuleStatus: 0x55 is what the caller passed
};

class StatusFailureTest : public StatusTest, public ::testing::WithParamInterface<StatusFailureCase> {};

TEST_P(StatusFailureTest, ReplacesTheErrorAndLeavesTheStatusAsItSays) {
  const StatusFailureCase& c = GetParam();
  const std::wstring path = ArrangeFailure(c.arrange, c.target);
  const std::wstring expected = ExpectedError(c.error, path);
  std::wstring error = L"earlier message";
  unsigned char status = 0x55;
  // A set passes 0 while the firmware module starts enabled, so a failed call that still reached
  // the DSP would show in the check of Enabled() below.
  const unsigned char result =
      c.set ? SetModuleStatus(impl, logger, path, 0, error) : GetModuleStatus(impl, logger, path, status, error);
  // The row's faults end here, before the checks look at the machine.
  winsim::ClearFaults();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, expected);
  // Get rows skip the storage check because one of them puts a blob under that very name.
  if (c.set) {
    EXPECT_FALSE(StoredStatus());
  } else {
    EXPECT_EQ(status, c.statusAfter);
  }
  EXPECT_EQ(Enabled(), 1);
  ExpectQuietFailure(c.target, expected);
}

// The record names a pin the DSP does not serve.
void WrongPin(winsim::Machine&, korvane::ModuleCatalogue& modules) { modules[0].propertyPinId = 2; }
// These are the four bytes of a little-endian DWORD 1, stored as binary. The read must fail on the
// value's type, although its size and contents would fit.
void BlobUnderKey(winsim::Machine& machine, korvane::ModuleCatalogue&) {
  machine.SetBinary(kSpeakersFx, kApoText + L",7", {1, 0, 0, 0});
}

// The path of a stranger: the stored catalogue and the rediscovered one both lack it.
StatusFailureCase Missing(const char* name, bool set) {
  // The status stays 0x55 because the lookup fails before anything is read.
  return {name, set, arrange::Nothing, Target::Missing, L"", 0x55};
}

// The Get rows differ in what they leave: a failed firmware request sets the status to 0, while an
// unknown location, a missing module or a failed APO read keeps the caller's 0x55. The firmware
// messages carry the error code of the call, so a wrong pin and a failing request give different
// texts; the APO messages carry none.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusFailureTest,
    ::testing::Values(Missing("SetNoModule", true), Missing("GetNoModule", false),
                      StatusFailureCase{"SetUnknownLocation", true, arrange::UnknownLocation, Target::Apo,
                                        L"Unspecified error occured", 0},
                      StatusFailureCase{"GetUnknownLocation", false, arrange::UnknownLocation, Target::Firmware,
                                        L"Unspecified error occured", 0x55},
                      StatusFailureCase{"SetFirmwareRefuses", true, WrongPin, Target::Firmware,
                                        L"Call to SetModuleEnablementStatus() failed. Error status: 0x80070490", 0},
                      StatusFailureCase{"GetFirmwareRefuses", false, WrongPin, Target::Firmware,
                                        L"Call to GetModuleEnablementStatus() failed. Error status: 0x80070490", 0},
                      StatusFailureCase{"GetRequestFails", false, arrange::KsFails, Target::Firmware,
                                        L"Call to GetModuleEnablementStatus() failed. Error status: 0x80070005", 0},
                      StatusFailureCase{"SetApoWithoutPolicyConfig", true, arrange::NoPolicyConfig, Target::Apo,
                                        L"Call to SetApoPropertyDword() failed", 0},
                      StatusFailureCase{"GetApoWithoutPolicyConfig", false, arrange::NoPolicyConfig, Target::Apo,
                                        L"Call to GetApoPropertyDword() failed", 0x55},
                      StatusFailureCase{"GetApoNothingStored", false, arrange::Nothing, Target::Apo,
                                        L"Call to GetApoPropertyDword() failed", 0x55},
                      StatusFailureCase{"GetApoHoldsABlob", false, BlobUnderKey, Target::Apo,
                                        L"Call to GetApoPropertyDword() failed", 0x55}),
    [](const ::testing::TestParamInfo<StatusFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
