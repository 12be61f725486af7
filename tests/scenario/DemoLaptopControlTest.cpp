// Reading and writing the demo laptop's modules, through the public header only.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/DemoMachines.h"

namespace {

// The first part of each module path below: speakers, microphones and headphones sit on the same
// codec and differ in the part that follows.
const std::wstring kCodec = L"func_01&ven_abcd&dev_1234";
const std::wstring kSpeakers = kCodec + L"/espeakers/";
const std::wstring kMicrophones = kCodec + L"/emicarray/";

// Firmware modules behind the speakers' offload pin.
const std::wstring kSpeakerFwSfx = kSpeakers + L"Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/Sfx";
// The number of "Subpaths" goes with the kind of effect: two for a stream effect, one for a mix
// effect, none for an endpoint effect.
const std::wstring kSpeakerFwMfx = kSpeakers + L"Subpaths/Modules/{7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}/Mfx";
// The microphones' firmware stream effect.
const std::wstring kMicFwSfx = kMicrophones + L"Subpaths/Subpaths/Modules/{a8e4d2c6-3b1f-4a9e-8d7c-5f6e0b1a2c34}/Sfx";
// APOs of the speakers: the endpoint effect is in its slot and in the wrapped list.
const std::wstring kSpeakerApoEfx = kSpeakers + L"Modules/{a1b2c3d4-0000-4000-8000-000000000003}/Efx";
// This path and the next have the same shape, with one "Subpaths" each. Which of the two names a
// module depends on the Windows version the library is told.
const std::wstring kSpeakerApoMfx = kSpeakers + L"Subpaths/Modules/{a1b2c3d4-0000-4000-8000-000000000002}/Mfx";
const std::wstring kSpeakerApoLfx = kSpeakers + L"Subpaths/Modules/{a1b2c3d4-0000-4000-8000-000000000001}/Lfx";
// The unplugged headphones' stream effect.
const std::wstring kHeadphoneApoSfx =
    kCodec + L"/eheadphones/Subpaths/Subpaths/Modules/{d9e8f7a6-b5c4-4d3e-a2f1-0e9d8c7b6a59}/Sfx";

// The GUID in this key is that of kSpeakersGuid below. The two must change together, or the tests
// would alter one endpoint and inspect the store of another.
const std::wstring kSpeakersFx =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}"
    L"\\FxProperties";
constexpr GUID kSpeakersGuid{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
constexpr GUID kHeadphonesGuid{0x2b6d9f13, 0x7c4e, 0x4a8b, {0xb0, 0xd5, 0xe1, 0xf3, 0xa6, 0xc9, 0xd2, 0x84}};
// The ids of this module and the next repeat those in the firmware paths above, in the binary form
// the winsim helpers take to look into the DSP without going through the library.
constexpr GUID kSpeakerFwMfxGuid{0x7d2c41a0, 0x5f3e, 0x4b8d, {0x9c, 0x61, 0x0a, 0x4e, 0x8b, 0x2f, 0x6d, 0x13}};
constexpr GUID kSpeakerFwSfxGuid{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};

// A value name in the FX store, made of the effect's GUID and a number. It holds the on/off status
// of the endpoint effect as a 32-bit value.
const std::wstring kEfxKey = L"{a1b2c3d4-0000-4000-8000-000000000003},7";

class DemoLaptopControlTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Only puts the machine in place. Init is left to Start, so a test can first change the
    // Windows version, the manifest or the policy configuration and have Init meet the changed
    // machine.
    Use(winsim::BuildDemoLaptop());
  }
  void TearDown() override {
    owned.reset();  // leaves COM and releases the catalogue before the ledger is read
    PlatformTest::TearDown();
  }
  void Start() {
    korvane.SetLogger(&host);
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1) << std::string(error.begin(), error.end());
    // Drops what Init logged, its own discovery included. Counts taken later cover only the calls
    // of the test, and Discoveries() == 0 means that no call searched again.
    host.entries.clear();
  }
  std::size_t Discoveries() const { return host.Count(L"AudioModulesUtils: DiscoverAudioModules() starting..."); }
  // Reads the machine directly, so a write is checked without relying on the library's own
  // reading. A missing or wrongly typed value fails the expectation, and the 0 returned then
  // cannot pass for a stored 0.
  std::uint32_t StoredDword(const std::wstring& name) const {
    const auto value = machine->GetValue(kSpeakersFx, name);
    EXPECT_TRUE(value && value->type == REG_DWORD && value->data.size() == 4);
    std::uint32_t number = 0;
    // Asked again because EXPECT_TRUE does not stop the function, and the copy must not run on a
    // missing or shorter value.
    if (value && value->data.size() == 4) std::memcpy(&number, value->data.data(), 4);
    return number;
  }

  // Declared before the library object, so it is destroyed after it and the logger pointer given
  // to SetLogger stays valid for as long as the library may use it.
  RecordingLogger host;
  std::unique_ptr<Korvane> owned = std::make_unique<Korvane>();
  // Bound to the object that owned holds, so it must be declared after owned, and it must not be
  // used once TearDown has reset that pointer.
  Korvane& korvane = *owned;
};

TEST_F(DemoLaptopControlTest, FirmwareBlocksAreReadAndReplaced) {
  Start();
  // Reading needs a buffer of exactly the stored length, here 16 bytes; the length is not
  // negotiated.
  std::vector<unsigned char> block(16);
  std::wstring error = L"earlier message";
  ASSERT_EQ(korvane.GetParameters(kSpeakerFwSfx, L"12", block.data(), block.size(), error), 1);
  EXPECT_EQ(block, (std::vector<unsigned char>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                               0xcc, 0xdd, 0xee, 0xff}));

  const std::vector<unsigned char> tuned{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(korvane.SetParameters(kSpeakerFwSfx, L"12", tuned.data(), tuned.size(), error), 1);
  // Looks into the simulated DSP itself: the 8 bytes have replaced all 16 and have not merely
  // overwritten the first half.
  EXPECT_EQ(winsim::DspParameter(*machine, L"hda", 1, 0, kSpeakerFwSfxGuid, 12), tuned);
  // The block has its new length now: the old one is a mismatch.
  ASSERT_EQ(korvane.GetParameters(kSpeakerFwSfx, L"12", block.data(), block.size(), error), 0);
  // "Expected" is the size of the caller's buffer and "Was" the length of the stored block.
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 16. Was: 8.");
  std::vector<unsigned char> read(8);
  error = L"earlier message";
  ASSERT_EQ(korvane.GetParameters(kSpeakerFwSfx, L"12", read.data(), read.size(), error), 1);
  EXPECT_EQ(read, tuned);
  // A success leaves the caller's error text alone, so the text by itself does not tell whether a
  // call worked; the return value does.
  EXPECT_EQ(error, L"earlier message");

  std::vector<unsigned char> mic(8);
  ASSERT_EQ(korvane.GetParameters(kMicFwSfx, L"1", mic.data(), mic.size(), error), 1);
  EXPECT_EQ(mic, (std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0}));
  ASSERT_EQ(korvane.GetParameters(kMicFwSfx, L"2", mic.data(), mic.size(), error), 0);
  EXPECT_EQ(error, L"Call to GetModuleParameterData() failed! Result: 0x80070490");
  // The failures above concern a block or its size, not the path. The module was found each time,
  // so no new discovery was started.
  EXPECT_EQ(Discoveries(), 0u);
}

TEST_F(DemoLaptopControlTest, FirmwareBlockTooLongForTheDspIsRefusedWhole) {
  Start();
  // One byte over the limit of 64000, the smallest size that is refused.
  const std::vector<unsigned char> tooLong(64001, 0x42);
  std::wstring error;
  ASSERT_EQ(korvane.SetParameters(kSpeakerFwSfx, L"12", tooLong.data(), tooLong.size(), error), 0);
  EXPECT_EQ(error, L"Parameter size too large for a firmware module. Maximum: 64000. Was: 64001.");
  // The block still has its shipped 16 bytes, so nothing was cut to the limit and sent.
  EXPECT_EQ(winsim::DspParameter(*machine, L"hda", 1, 0, kSpeakerFwSfxGuid, 12)->size(), 16u);
}

TEST_F(DemoLaptopControlTest, FirmwareModuleIsSwitchedByTheByteTheHostSends) {
  Start();
  // Neither 0 nor 1, so the 0 expected next proves that the call wrote the status.
  unsigned char status = 0x55;
  std::wstring error;
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerFwMfx, status, error), 1);
  EXPECT_EQ(status, 0);  // shipped switched off
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerFwMfx, 1, error), 1);
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerFwMfx, status, error), 1);
  EXPECT_EQ(status, 1);
  // For a firmware module the byte goes through unchanged: 2 is stored as 2 and read back as 2. An
  // APO given the same byte stores 0.
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerFwMfx, 2, error), 1);
  EXPECT_EQ(winsim::DspEnableStatus(*machine, L"hda", 1, 1, kSpeakerFwMfxGuid), 2);
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerFwMfx, status, error), 1);
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(host.Contains(L"Korvane DLL: SetModuleStatus() called\r\nmodulePath=" + kSpeakerFwMfx));
  EXPECT_EQ(host.Count(L"Korvane DLL: GetModuleStatus() completed successfully."), 3u);
}

TEST_F(DemoLaptopControlTest, ApoStatusLivesInTheSpeakersFxStore) {
  Start();
  unsigned char status = 0;
  std::wstring error = L"earlier message";
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoEfx, status, error), 1);
  EXPECT_EQ(status, 1);  // stored on the machine as shipped
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoEfx, 0, error), 1);
  EXPECT_EQ(StoredDword(kEfxKey), 0u);
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoEfx, status, error), 1);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoEfx, 2, error), 1);  // anything but 1 is off
  EXPECT_EQ(StoredDword(kEfxKey), 0u);
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoEfx, 1, error), 1);
  EXPECT_EQ(StoredDword(kEfxKey), 1u);
  EXPECT_EQ(error, L"earlier message");

  // The mix effect never had a status stored.
  status = 0x55;
  // A status that was never stored is a failure and not "off", and the output byte keeps its old
  // value.
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoMfx, status, error), 0);
  EXPECT_EQ(error, L"Call to GetApoPropertyDword() failed");
  EXPECT_EQ(status, 0x55);
  EXPECT_EQ(Discoveries(), 0u);
}

TEST_F(DemoLaptopControlTest, ApoBlocksAreValuesOfTheFxStore) {
  Start();
  // For an APO the parameter id is the complete value name in the FX store, GUID and number, where
  // a firmware module takes a plain number such as 12.
  const std::wstring key = L"{a1b2c3d4-0000-4000-8000-000000000003},20";
  const std::vector<unsigned char> block{9, 8, 7, 6, 5};
  std::wstring error;
  ASSERT_EQ(korvane.SetParameters(kSpeakerApoEfx, key, block.data(), block.size(), error), 1);
  const auto stored = machine->GetValue(kSpeakersFx, key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(stored->data, block);
  std::vector<unsigned char> read(5);
  ASSERT_EQ(korvane.GetParameters(kSpeakerApoEfx, key, read.data(), read.size(), error), 1);
  EXPECT_EQ(read, block);

  // The status is a 32-bit value, not a block.
  std::vector<unsigned char> four(4);
  // The size of 4 would match, so it is the type of the value that is refused: a REG_DWORD is not
  // handed out as a block.
  ASSERT_EQ(korvane.GetParameters(kSpeakerApoEfx, kEfxKey, four.data(), four.size(), error), 0);
  EXPECT_EQ(error, L"Call to GetApoPropertyBinaryBlob() failed");
  ASSERT_EQ(korvane.GetParameters(kSpeakerApoEfx, L"12", four.data(), four.size(), error), 0);
  EXPECT_EQ(error, L"Invalid paramaterId format: 12");
}

TEST_F(DemoLaptopControlTest, LfxApoIsNamedOnlyOnWindowsBefore81) {
  // Set before Start, so that Init and the lookups after it see the same version, 6.2, which is
  // below 8.1's 6.3.
  machine->SetWindowsVersion({6, 2, 0});
  Start();
  std::wstring error;
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoLfx, 1, error), 1);
  EXPECT_EQ(StoredDword(L"{a1b2c3d4-0000-4000-8000-000000000001},1"), 1u);
  // Before 8.1 the same shape names no mix effect.
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoMfx, 1, error), 0);
  EXPECT_EQ(error, L"Could not find a matching audio module for path: " + kSpeakerApoMfx);
}

// On Windows 10 a host without the manifest is told Windows 8: its endpoint
// effect paths name no module type, and one "Subpaths" names the local effect.
TEST_F(DemoLaptopControlTest, WithoutTheHostManifestEfxPathsAreRefusedOnWindows10) {
  machine->SetHostManifest(false);
  Start();
  unsigned char status = 0x55;
  std::wstring error;
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoEfx, status, error), 0);
  EXPECT_EQ(error, L"Could not find a matching audio module for path: " + kSpeakerApoEfx);
  EXPECT_EQ(status, 0x55);
  // Two, because the path is taken apart twice: once against the stored catalogue and once more
  // after the rediscovery that a miss sets off. The invalid module type is logged twice for the
  // same reason.
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: NO"), 2u);
  EXPECT_EQ(host.Count(L"Invalid module path - invalid module type"), 2u);
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: YES"), 0u);
  // Placed after the counts, since this call makes its own version test and would add to them.
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoLfx, 0, error), 1);
  EXPECT_EQ(StoredDword(L"{a1b2c3d4-0000-4000-8000-000000000001},1"), 0u);
}

TEST_F(DemoLaptopControlTest, WithTheHostManifestEfxPathsAnswerOnWindows10) {
  Start();
  unsigned char status = 0x55;
  std::wstring error;
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoEfx, status, error), 1);
  EXPECT_EQ(status, 1);
  // A path found at the first attempt is taken apart once, against twice for the refused one in
  // the test above.
  EXPECT_EQ(host.Count(L"Is Windows 8.1 or higher: YES"), 1u);
}

TEST_F(DemoLaptopControlTest, PluggedInHeadphonesAreFoundByOneRediscovery) {
  Start();
  std::wstring error;
  ASSERT_EQ(korvane.SetModuleStatus(kHeadphoneApoSfx, 1, error), 0);
  EXPECT_EQ(error, L"Could not find a matching audio module for path: " + kHeadphoneApoSfx);
  // A path that matches nothing costs one new discovery before the call gives up, and the
  // headphones are still unplugged when it runs.
  EXPECT_EQ(Discoveries(), 1u);

  winsim::SetEndpointState(*machine, kHeadphonesGuid, winsim::EndpointState::Active);
  error = L"earlier message";
  ASSERT_EQ(korvane.SetModuleStatus(kHeadphoneApoSfx, 1, error), 1);
  // The plugging in itself set off nothing. The second miss started the search that found the
  // headphones, and the same call then went on to store the status.
  EXPECT_EQ(Discoveries(), 2u);
  unsigned char status = 0;
  ASSERT_EQ(korvane.GetModuleStatus(kHeadphoneApoSfx, status, error), 1);
  EXPECT_EQ(status, 1);
  // The refreshed catalogue is kept, so this lookup finds the module without a third search.
  EXPECT_EQ(Discoveries(), 2u);
  EXPECT_EQ(error, L"earlier message");
}

TEST_F(DemoLaptopControlTest, DisabledSpeakersKeepTheirRecordButRefuseApoAccess) {
  Start();
  // Disabled only after Init, so the catalogue was built while the speakers were active.
  winsim::SetEndpointState(*machine, kSpeakersGuid, winsim::EndpointState::Disabled);
  const std::vector<unsigned char> block{1};
  std::wstring error;
  // Aims a one-byte block at the status value itself. Had the write gone through, the 32-bit 1
  // checked at the end of the test would have been replaced.
  ASSERT_EQ(korvane.SetParameters(kSpeakerApoEfx, kEfxKey, block.data(), block.size(), error), 0);
  EXPECT_EQ(error, L"Call to SetApoPropertyBinaryBlob() failed");
  unsigned char status = 0x55;
  ASSERT_EQ(korvane.GetModuleStatus(kSpeakerApoEfx, status, error), 0);
  EXPECT_EQ(error, L"Call to GetApoPropertyDword() failed");
  EXPECT_EQ(status, 0x55);
  EXPECT_EQ(Discoveries(), 0u);  // the stored catalogue still names the module
  EXPECT_EQ(StoredDword(kEfxKey), 1u);
}

TEST_F(DemoLaptopControlTest, WithoutThePolicyConfigurationOnlyFirmwareModulesAnswer) {
  // Has to come before Start, so that the library never meets a machine with the configuration
  // registered.
  winsim::SetPolicyConfigRegistered(*machine, false);
  Start();
  std::wstring error;
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerApoEfx, 0, error), 0);
  EXPECT_EQ(error, L"Call to SetApoPropertyDword() failed");
  EXPECT_EQ(StoredDword(kEfxKey), 1u);
  // The refused call left its message here, and a success does not erase it. Without this line the
  // last check could not hold.
  error.clear();
  ASSERT_EQ(korvane.SetModuleStatus(kSpeakerFwMfx, 1, error), 1);
  EXPECT_TRUE(error.empty());
}

}  // namespace

// A null buffer that claims bytes is refused before the path is resolved:
// nothing is sent to the DSP, nothing read or written in the FX store, no
// discovery runs. Null with size 0 is an empty block, as before.
TEST_F(DemoLaptopControlTest, NullBufferWithASizeIsRefusedBeforeAnythingIsSentOrRead) {
  Start();
  const std::wstring apoKey = L"{a1b2c3d4-0000-4000-8000-000000000003},20";
  // The flag picks the call: a set claims 4 bytes, a get claims 16. For the firmware get that is
  // the true length of the stored block, so only the null pointer can be the reason for the
  // refusal.
  struct Case {
    const wchar_t* form;
    bool set;
    std::wstring path;
    std::wstring parameterId;
    std::wstring text;
  };
  const Case cases[] = {
      {L"firmware set", true, kSpeakerFwSfx, L"12", L"SetParameters(): data is null but size is 4; nothing was sent"},
      {L"firmware get", false, kSpeakerFwSfx, L"12", L"GetParameters(): data is null but size is 16; nothing was read"},
      {L"APO set", true, kSpeakerApoEfx, apoKey, L"SetParameters(): data is null but size is 4; nothing was sent"},
      {L"APO get", false, kSpeakerApoEfx, kEfxKey, L"GetParameters(): data is null but size is 16; nothing was read"},
  };
  // Switched on after Start, so that what Init exchanged with the drivers is not in the journal
  // and an empty one covers just the four calls.
  winsim::SetKsJournal(*machine, true);
  const auto fxBefore = machine->Values(kSpeakersFx);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form, c.form + std::wcslen(c.form)));
    std::wstring error = L"earlier message";
    // Emptied for each case, since the count of one entry below is meant per call.
    host.entries.clear();
    const unsigned char result = c.set ? korvane.SetParameters(c.path, c.parameterId, nullptr, 4, error)
                                       : korvane.GetParameters(c.path, c.parameterId, nullptr, 16, error);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, c.text);
    // The call is logged, and nothing after it.
    ASSERT_EQ(host.entries.size(), 1u);
    // rfind with position 0 finds the text only at the very start, so this tests for a prefix; the
    // rest of the message, which differs from case to case, is left open.
    EXPECT_EQ(host.entries[0].message.rfind(c.set ? L"Korvane DLL: SetParameters() called\r\n"
                                                  : L"Korvane DLL: GetParameters() called\r\n",
                                            0),
              0u);
  }
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
  EXPECT_EQ(machine->Values(kSpeakersFx).size(), fxBefore.size());
  // The value did not exist before, so the refused APO set must not have created it, not even as
  // an empty one.
  EXPECT_FALSE(machine->GetValue(kSpeakersFx, apoKey).has_value());
  EXPECT_EQ(winsim::DspParameter(*machine, L"hda", 1, 0, kSpeakerFwSfxGuid, 12)->size(), 16u);

  // Null with size 0 goes on as an empty block.
  std::wstring error;
  ASSERT_EQ(korvane.SetParameters(kSpeakerFwSfx, L"12", nullptr, 0, error), 1);
  // The parameter is still there and its length is 0: an empty block replaces the 16 bytes and
  // does not remove the entry.
  EXPECT_TRUE(winsim::DspParameter(*machine, L"hda", 1, 0, kSpeakerFwSfxGuid, 12)->empty());
}
