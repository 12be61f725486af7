#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "ControlOperations.h"
#include "FailingAllocation.h"

using korvane::AudioModule;
using korvane::ModuleLocation;
using korvane::ModuleType;
using korvane::addressing::ParseParameterId;
using korvane::control::GetParameters;
using korvane::control::IsAllDigits;
using korvane::control::IsApoParameterIdValid;
using korvane::control::ReadParameters;
using korvane::control::SetParameters;
using namespace control_machine;

namespace {

// GUID half of the APO parameter identifiers. With a comma and a number added, as in P + L",9",
// the text serves both as the identifier passed in and as the value name looked up in the FX
// store.
const std::wstring P = L"{7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d}";

// Puts the low byte first whatever the host's byte order, since each cast keeps just the lowest
// eight bits of the shifted value. For example 64004, which is 0xFA04, becomes 04 FA 00 00.
std::vector<BYTE> Le32(std::uint32_t value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
          static_cast<BYTE>(value >> 24)};
}
// Copies the GUID as it lies in memory. On Windows its first three fields are little-endian there,
// so kPpSet begins 37 CE E9 BA and not in the order of its printed text.
std::vector<BYTE> BytesOf(const GUID& guid) {
  std::vector<BYTE> bytes(sizeof(GUID));
  std::memcpy(bytes.data(), &guid, sizeof(GUID));
  return bytes;
}
void Append(std::vector<BYTE>& to, const std::vector<BYTE>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// {BAE9CE37-AA99-4BC7-9BDF-4CBF3D23E1B9} and {C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}
constexpr GUID kPpSet{0xbae9ce37, 0xaa99, 0x4bc7, {0x9b, 0xdf, 0x4c, 0xbf, 0x3d, 0x23, 0xe1, 0xb9}};
constexpr GUID kPpModuleSet{0xc18e2f7e, 0x933d, 0x4965, {0xb7, 0xd1, 0x1e, 0xef, 0x22, 0x8d, 0x2a, 0xf3}};

// The 73 bytes of a parameter request to the speakers' firmware module.
std::vector<BYTE> ParameterRequest(std::uint32_t flags, std::uint32_t parameterId) {
  // The set GUID, property number and flags take 16 + 4 + 4 = 24 bytes, the layout of a
  // KSPROPERTY. The pin, a zero, the module set GUID, type code, module GUID and parameter number
  // add 48, and the last single byte brings the total to 73. Fields are appended one by one, so no
  // struct padding can slip in.
  std::vector<BYTE> bytes = BytesOf(kPpSet);
  Append(bytes, Le32(3));  // the parameter property
  Append(bytes, Le32(flags));
  Append(bytes, Le32(kDspPin));
  Append(bytes, Le32(0));
  Append(bytes, BytesOf(kPpModuleSet));
  Append(bytes, Le32(kFwModuleTypeCode));
  Append(bytes, BytesOf(kFwModule));
  Append(bytes, Le32(parameterId));
  bytes.push_back(1);
  return bytes;
}

// Bytes count up from `first` and wrap to 0 after 255, so Block(16, 0x40) holds 0x40 to 0x4f.
// Because neighbours differ, a copy that is shifted or starts at the wrong offset fails the
// comparison, which a constant fill would not show.
std::vector<BYTE> Block(std::size_t size, BYTE first = 0) {
  std::vector<BYTE> block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<BYTE>(first + i);
  return block;
}

class ParameterTest : public ControlOperationsTest {
 protected:
  // Asks the simulated DSP directly instead of going through GetParameters, so a write can be
  // checked independently of the read path. In this fixture parameter 12 starts out as sixteen
  // 0xab bytes, which the refusal tests rely on to see that it was not overwritten.
  std::optional<std::vector<BYTE>> Stored(std::uint32_t parameterId) const {
    return winsim::DspParameter(*machine, kAdapter, kDspPin, kFwModuleTypeCode, kFwModule, parameterId);
  }
};

TEST_F(ParameterTest, FirmwareBlockGoesOutAndComesBackByteForByte) {
  impl.modules = {FwRecord()};
  // Recording has to be on before the first call, because the test later expects both requests,
  // set then get, at journal positions 0 and 1.
  winsim::SetKsJournal(*machine, true);
  const std::vector<BYTE> block = Block(16, 0x40);
  // A non-empty start value shows that success leaves the caller's error text alone rather than
  // clearing it.
  std::wstring error = L"earlier message";
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"12", block.data(), block.size(), error), 1);
  EXPECT_EQ(error, L"earlier message");
  EXPECT_EQ(Stored(12), block);

  // The filler 0xee does not occur in the block, so a read that reports success without copying
  // cannot pass.
  std::vector<BYTE> read(16, 0xee);
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"12", read.data(), read.size(), error), 1);
  EXPECT_EQ(error, L"earlier message");
  EXPECT_EQ(read, block);

  const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].property, ParameterRequest(KSPROPERTY_TYPE_SET, 12));
  // The data length is fixed at a 4-byte size field plus room for 64000 bytes, however short the
  // block is; 16 bytes still travel in a buffer of 64004.
  EXPECT_EQ(journal[0].dataLength, 64004u);
  // Expected layout: the block's size, 10 00 00 00 for 16, then the block, then zeros up to the
  // fixed length.
  std::vector<BYTE> sent = Le32(16);
  Append(sent, block);
  sent.resize(64004);  // zeros after the block
  EXPECT_EQ(journal[0].dataIn, sent);
  EXPECT_EQ(journal[1].property, ParameterRequest(KSPROPERTY_TYPE_GET, 12));
  EXPECT_EQ(journal[1].dataLength, 64004u);
  // The buffer handed to the driver for a read must be zeroed over its full length, so no leftover
  // memory contents go out with the request.
  EXPECT_EQ(std::vector<BYTE>(journal[1].dataIn.begin(), journal[1].dataIn.end()), std::vector<BYTE>(64004, 0));

  const std::vector<std::wstring> expected{
      L"Korvane DLL: SetParameters() called\r\nmodulePath=" + fwPath + L"\r\nparameterId=12",
      L"Korvane DLL: SetParameters() completed successfully.",
      L"Korvane DLL: GetParameters() called\r\nmodulePath=" + fwPath + L"\r\nparameterId=12",
      L"Korvane DLL: GetParameters() completed successfully."};
  // Keeps just the messages that start with the prefix, as rfind with position 0 can match at the
  // start alone. Their order is kept, so the comparison also fixes that each "called" comes before
  // its "completed".
  std::vector<std::wstring> ours;
  for (const std::wstring& message : host.Messages()) {
    if (message.rfind(L"Korvane DLL: ", 0) == 0) ours.push_back(message);
  }
  EXPECT_EQ(ours, expected);
  // The record was already in the catalogue, so finding it must not trigger a new discovery.
  EXPECT_EQ(Discoveries(), 0u);
}

TEST_F(ParameterTest, FirmwareBlockOfTheFullSizeFitsAndOneMoreByteIsRefusedUnsent) {
  impl.modules = {FwRecord()};
  winsim::SetKsJournal(*machine, true);
  // 64000 is the largest block that fits: with its 4-byte size field it fills the 64004-byte
  // request exactly.
  const std::vector<BYTE> full = Block(64000, 7);
  std::wstring error;
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"30", full.data(), full.size(), error), 1);
  EXPECT_EQ(Stored(30), full);
  std::vector<BYTE> read(64000);
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"30", read.data(), read.size(), error), 1);
  EXPECT_EQ(read, full);
  // Clearing the journal drops the two successful requests, so an empty journal below proves that
  // the refused call sent nothing.
  winsim::ClearKsJournal(*machine);

  const std::vector<BYTE> tooLong = Block(64001, 1);
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"30", tooLong.data(), tooLong.size(), error), 0);
  EXPECT_EQ(error, L"Parameter size too large for a firmware module. Maximum: 64000. Was: 64001.");
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
  // The earlier block must survive the refusal whole, without a truncated overwrite.
  EXPECT_EQ(Stored(30), full);
}

TEST_F(ParameterTest, FirmwareSizeBeyondThirtyTwoBitsIsNeverCutDown) {
  impl.modules = {FwRecord()};
  winsim::SetKsJournal(*machine, true);
  // Cut to 32 bits this size would be 16: a valid block of the buffer below.
  // It is refused before a byte of `data` is read.
  const std::vector<BYTE> block = Block(16);
  const unsigned long long size = (1ull << 32) + 16;
  std::wstring error;
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"12", block.data(), size, error), 0);
  // The message carries the uncut value, 4294967296 + 16 = 4294967312, so the size must stay 64
  // bits wide through both the comparison and the formatting.
  EXPECT_EQ(error, L"Parameter size too large for a firmware module. Maximum: 64000. Was: 4294967312.");
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
  EXPECT_EQ(Stored(12), std::vector<BYTE>(16, 0xab));
}

TEST_F(ParameterTest, OversizeIsCheckedAfterTheIdentifierAndTheTypeCode) {
  const std::vector<BYTE> block = Block(16);
  std::wstring error;
  impl.modules = {FwRecord()};
  // The buffer has 16 bytes while 70000 are claimed, so the call must refuse before it reads the
  // data. Two things are wrong here, and the identifier is the one reported.
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"x", block.data(), 70000, error), 0);
  EXPECT_EQ(error, L"Invalid paramaterId format: x");

  impl.isWin81OrHigher = false;  // where one "Subpaths" names LFX
  impl.modules = {FwRecord(ModuleType::LFX)};
  winsim::SetKsJournal(*machine, true);
  try {
    // The identifier is valid this time and the size is still too large, so the exception shows
    // that the module type is turned into its code before the size is compared. A try block is
    // used because the text of the exception is checked too.
    SetParameters(impl, logger, PathOf(ModuleType::LFX, kFwModule), L"12", block.data(), 70000, error);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported audio module type");
  }
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
}

// For this record type the operations do not return 0 with a message: the exception passes through
// to the caller and leaves `error` as it was. Callers therefore have to be ready for both ways of
// failing.
TEST_F(ParameterTest, LfxFirmwareRecordReachesTheHostAsAnExceptionWithNothingSent) {
  impl.isWin81OrHigher = false;
  impl.modules = {FwRecord(ModuleType::LFX)};
  winsim::SetKsJournal(*machine, true);
  const std::wstring path = PathOf(ModuleType::LFX, kFwModule);
  std::vector<BYTE> block = Block(16);
  std::wstring error = L"untouched";
  EXPECT_THROW(SetParameters(impl, logger, path, L"12", block.data(), block.size(), error), std::runtime_error);
  EXPECT_THROW(GetParameters(impl, logger, path, L"12", block.data(), block.size(), error), std::runtime_error);
  EXPECT_EQ(error, L"untouched");
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
}

// An adapter whose driver reports a block longer than the answer buffer.
class LongAnswerControl final : public IKsControl {
 public:
  explicit LongAnswerControl(std::uint32_t length) : length_(length) {}
  // Offers no interface at all and nulls the output pointer, as COM requires of a failed query.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The two count without ever deleting, because the object lives on the test's stack. The count
  // is there for the test to check that references are balanced.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, void* data, ULONG dataLength, ULONG*) override {
    // Guards the 4-byte length written below. The answer is then filled with 0x5a and its first
    // four bytes overwritten by the claimed length, while S_OK is returned, so the size field is
    // the sole sign that the block cannot fit. Any 0x5a in the caller's buffer would reveal a
    // copy.
    if (dataLength < 4) return E_INVALIDARG;
    std::memset(data, 0x5a, dataLength);
    std::memcpy(data, &length_, 4);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  ULONG refs_ = 0;

 private:
  std::uint32_t length_;
};

TEST_F(ParameterTest, FirmwareAnswerLongerThanItsBufferIsNeverCopied) {
  LongAnswerControl driver(70000);
  {
    // The enclosing braces end this local record early, so its reference is gone and impl.modules
    // is left holding the driver.
    AudioModule record = Record(ModuleLocation::FW, ModuleType::MFX, kFwModule);
    record.ksControl = korvane::platform::ComPtr<IKsControl>(&driver);
    impl.modules = {record};
  }
  // As large as the claimed answer, so that the sizes agree and the check against the maximum is
  // the one that refuses.
  std::vector<BYTE> data(70000, 0x11);
  std::wstring error;
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"12", data.data(), data.size(), error), 0);
  EXPECT_EQ(error, L"Parameter size too large for a firmware module. Maximum: 64000. Was: 70000.");
  EXPECT_EQ(data, std::vector<BYTE>(70000, 0x11));

  // Where the sizes differ the mismatch is what the caller hears of.
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"12", data.data(), 16, error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 16. Was: 70000.");
  EXPECT_EQ(data, std::vector<BYTE>(70000, 0x11));
  // The driver is a local and is destroyed before the fixture's members, so the catalogue has to
  // let go of it here. The count of 0 then confirms that the calls above kept no reference.
  impl.modules.clear();
  EXPECT_EQ(driver.refs_, 0u);
}

TEST_F(ParameterTest, SizeMismatchLeavesTheCallersBytesAlone) {
  impl.modules = {FwRecord(), ApoRecord(ModuleType::EFX, kApoModule)};
  machine->SetBinary(kSpeakersFx, P + L",9", {1, 2, 3});
  // The buffer is larger than the 8 bytes asked for, so a write past the requested size stays
  // inside the vector and is noticed by the comparison with the 0x11 fill.
  std::vector<BYTE> data(32, 0x11);
  std::wstring error;
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"12", data.data(), 8, error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 8. Was: 16.");
  EXPECT_EQ(data, std::vector<BYTE>(32, 0x11));
  // Sizes must match exactly. Asking for 32 when 16 are stored is refused just as asking for 8 is,
  // with no partial copy in either direction.
  ASSERT_EQ(GetParameters(impl, logger, fwPath, L"12", data.data(), 32, error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 32. Was: 16.");
  EXPECT_EQ(data, std::vector<BYTE>(32, 0x11));

  ASSERT_EQ(GetParameters(impl, logger, apoPath, P + L",9", data.data(), 5, error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 5. Was: 3.");
  EXPECT_EQ(data, std::vector<BYTE>(32, 0x11));
  // A stored block longer than asked for is refused too, never cut to size.
  ASSERT_EQ(GetParameters(impl, logger, apoPath, P + L",9", data.data(), 2, error), 0);
  EXPECT_EQ(error, L"Parameter size mismatch. Expected: 2. Was: 3.");
  EXPECT_EQ(data, std::vector<BYTE>(32, 0x11));
  ExpectNothingLoggedAbout(L"Parameter size mismatch");
}

// The identifier text becomes the value name and the block is stored as REG_BINARY without a size
// field in front, unlike the firmware route.
TEST_F(ParameterTest, ApoBlockLivesInTheEndpointsFxStore) {
  impl.modules = {ApoRecord(ModuleType::EFX, kApoModule)};
  const std::vector<BYTE> block = Block(5, 0x90);
  std::wstring error = L"earlier message";
  ASSERT_EQ(SetParameters(impl, logger, apoPath, P + L",9", block.data(), block.size(), error), 1);
  const auto stored = machine->GetValue(kSpeakersFx, P + L",9");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(stored->data, block);

  std::vector<BYTE> read(5);
  // The identifier with a final comma reaches the value that was written without one.
  ASSERT_EQ(GetParameters(impl, logger, apoPath, P + L",9,", read.data(), read.size(), error), 1);
  EXPECT_EQ(read, block);
  EXPECT_EQ(error, L"earlier message");
  EXPECT_TRUE(host.Contains(L"Korvane DLL: GetParameters() completed successfully."));

  // An empty block is a value too, and reading it copies nothing.
  ASSERT_EQ(SetParameters(impl, logger, apoPath, P + L",9", nullptr, 0, error), 1);
  // The value still exists after the empty write, with no bytes and its binary type. A null
  // pointer is therefore acceptable together with size 0, for writing and for reading.
  EXPECT_TRUE(machine->GetValue(kSpeakersFx, P + L",9")->data.empty());
  EXPECT_EQ(machine->GetValue(kSpeakersFx, P + L",9")->type, static_cast<DWORD>(REG_BINARY));
  ASSERT_EQ(GetParameters(impl, logger, apoPath, P + L",9", nullptr, 0, error), 1);
  EXPECT_EQ(error, L"earlier message");
}

// A host that does not know a block's size reads it at the size the module
// holds: firmware and APO blocks of any size, the empty one included.
TEST_F(ParameterTest, BlockIsReadAtTheSizeTheModuleHolds) {
  impl.modules = {FwRecord(), ApoRecord(ModuleType::EFX, kApoModule)};
  std::wstring error = L"earlier message";
  std::vector<BYTE> read(3, 0x11);
  ASSERT_EQ(ReadParameters(impl, logger, fwPath, L"12", read, error), 1);
  EXPECT_EQ(read, std::vector<BYTE>(16, 0xab));
  const std::vector<BYTE> full = Block(64000, 3);
  ASSERT_EQ(SetParameters(impl, logger, fwPath, L"30", full.data(), full.size(), error), 1);
  ASSERT_EQ(ReadParameters(impl, logger, fwPath, L"30", read, error), 1);
  EXPECT_EQ(read, full);

  machine->SetBinary(kSpeakersFx, P + L",9", {1, 2, 3});
  ASSERT_EQ(ReadParameters(impl, logger, apoPath, P + L",9", read, error), 1);
  EXPECT_EQ(read, (std::vector<BYTE>{1, 2, 3}));
  machine->SetBinary(kSpeakersFx, P + L",9", {});
  ASSERT_EQ(ReadParameters(impl, logger, apoPath, P + L",9", read, error), 1);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(error, L"earlier message");
  EXPECT_TRUE(host.Contains(L"Korvane DLL: ReadParameters() called\r\nmodulePath=" + fwPath + L"\r\nparameterId=12"));
  EXPECT_EQ(host.Count(L"Korvane DLL: ReadParameters() completed successfully."), 4u);
  EXPECT_EQ(Discoveries(), 0u);
}

TEST_F(ParameterTest, ReadAtItsSizeNeverCopiesAnAnswerLongerThanItsBuffer) {
  LongAnswerControl driver(70000);
  {
    AudioModule record = Record(ModuleLocation::FW, ModuleType::MFX, kFwModule);
    record.ksControl = korvane::platform::ComPtr<IKsControl>(&driver);
    impl.modules = {record};
  }
  std::vector<BYTE> read(4, 0x11);
  std::wstring error;
  ASSERT_EQ(ReadParameters(impl, logger, fwPath, L"12", read, error), 0);
  EXPECT_EQ(error, L"Parameter size too large for a firmware module. Maximum: 64000. Was: 70000.");
  EXPECT_EQ(read, std::vector<BYTE>(4, 0x11));
  impl.modules.clear();
  EXPECT_EQ(driver.refs_, 0u);
}

// The one copy of the host's block is made inside the guarded steps: when it
// cannot be allocated, the host is told so and nothing is written.
TEST_F(ParameterTest, ApoBlockWithoutMemoryForItsCopyFailsWithTheApoText) {
  impl.modules = {ApoRecord(ModuleType::EFX, kApoModule)};
  const std::vector<BYTE> block = Block(16);
  std::wstring error = L"earlier message";
  // Starts at 1, the success value, so the 0 expected later must come from the call.
  unsigned char result = 1;
  {
    // Lives for this scope alone, so the refusals are confined to the call and its count, and the
    // assertions afterwards may allocate freely. A count of 1 means that one array allocation was
    // attempted before the operation gave up.
    const FailingArrayAllocations failing;
    result = SetParameters(impl, logger, apoPath, P + L",9", block.data(), block.size(), error);
    EXPECT_EQ(FailingArrayAllocations::Refused(), 1u);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, L"Failed to set APO module parameter");
  EXPECT_FALSE(machine->GetValue(kSpeakersFx, P + L",9"));
  EXPECT_FALSE(host.Contains(L"Korvane DLL: SetParameters() completed successfully."));
}

// ---- Parameter identifiers ------------------------------------------------------

struct FirmwareIdCase {
  std::wstring text;
  bool accepted;
  std::uint32_t number;  // when accepted
};

// Combines the machine fixture with a table row: each row runs as a test of its own with a fresh
// fixture, so parameters written for one row cannot influence another.
class FirmwareIdTest : public ParameterTest, public ::testing::WithParamInterface<FirmwareIdCase> {};

TEST_P(FirmwareIdTest, NumberIsTheWholeTextInThirtyTwoBits) {
  const FirmwareIdCase& c = GetParam();
  impl.modules = {FwRecord()};
  const std::vector<BYTE> block = Block(4, 0x21);
  std::vector<BYTE> read(4, 0);
  std::wstring setError = L"before";
  std::wstring getError = L"before";
  // Set runs before get, because for most numbers in the table the read needs the block just
  // written. Each call has its own error string, so one result cannot hide the other.
  const unsigned char set = SetParameters(impl, logger, fwPath, c.text, block.data(), block.size(), setError);
  const unsigned char get = GetParameters(impl, logger, fwPath, c.text, read.data(), read.size(), getError);
  if (c.accepted) {
    EXPECT_EQ(set, 1);
    EXPECT_EQ(get, 1);
    EXPECT_EQ(Stored(c.number), block);
    EXPECT_EQ(read, block);
    EXPECT_EQ(ParseParameterId(c.text), c.number);
  } else {
    EXPECT_EQ(set, 0);
    EXPECT_EQ(get, 0);
    // Both texts are compared in full, including the rejected identifier. They are not spelled
    // alike for firmware modules, so a shared expectation would not do.
    EXPECT_EQ(setError, L"Invalid paramaterId format: " + c.text);
    EXPECT_EQ(getError, L"Invalid parameterId format: " + c.text);
    EXPECT_EQ(read, std::vector<BYTE>(4, 0));
    // Guards against using the leading number of a rejected text: "12 " and "12,5" both begin with
    // 12, yet parameter 12 must keep its initial bytes.
    EXPECT_EQ(Stored(12), std::vector<BYTE>(16, 0xab));
  }
}

// The accepted rows follow the C conversion rules: leading white space and a sign are allowed, and
// a minus wraps modulo 2^32, so -1 becomes 4294967295. Values of 2^32 or more are refused with
// either sign. The base is 10, so "0x10" stops at x and "1e3" at e, and characters left over after
// the number refuse the text.
INSTANTIATE_TEST_SUITE_P(Table, FirmwareIdTest,
                         ::testing::Values(FirmwareIdCase{L"12", true, 12}, FirmwareIdCase{L"  12", true, 12},
                                           FirmwareIdCase{L"+12", true, 12}, FirmwareIdCase{L"-1", true, 4294967295u},
                                           FirmwareIdCase{L"4294967295", true, 4294967295u},
                                           FirmwareIdCase{L"007", true, 7}, FirmwareIdCase{L"12 ", false, 0},
                                           FirmwareIdCase{L"0x10", false, 0}, FirmwareIdCase{L"1e3", false, 0},
                                           FirmwareIdCase{L"", false, 0}, FirmwareIdCase{L"4294967296", false, 0},
                                           FirmwareIdCase{L"-4294967296", false, 0}, FirmwareIdCase{L" ", false, 0},
                                           FirmwareIdCase{L"+", false, 0}, FirmwareIdCase{L"12,5", false, 0},
                                           FirmwareIdCase{P + L",5", false, 0},
                                           // Each white-space character the C library skips.
                                           FirmwareIdCase{L" 12", true, 12}, FirmwareIdCase{L"\t12", true, 12},
                                           FirmwareIdCase{L"\n12", true, 12}, FirmwareIdCase{L"\v12", true, 12},
                                           FirmwareIdCase{L"\f12", true, 12}, FirmwareIdCase{L"\r12", true, 12}));

TEST(ParseParameterIdTest, NamesEachRefusalAsTheStandardConversionDoes) {
  const auto message = [](const std::wstring& text) -> std::string {
    try {
      ParseParameterId(text);
    } catch (const std::invalid_argument& e) {
      return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
      return std::string("out_of_range: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("exception: ") + e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(message(L""), "invalid_argument: invalid stoul argument");
  EXPECT_EQ(message(L"x1"), "invalid_argument: invalid stoul argument");
  EXPECT_EQ(message(L"4294967296"), "out_of_range: stoul argument out of range");
  EXPECT_EQ(message(L"-4294967296"), "out_of_range: stoul argument out of range");
  EXPECT_EQ(message(L"99999999999999999999999999"), "out_of_range: stoul argument out of range");
  // Past the limit on the last digit only, either sign.
  EXPECT_EQ(message(L"42949672950"), "out_of_range: stoul argument out of range");
  EXPECT_EQ(message(L"-42949672950"), "out_of_range: stoul argument out of range");
  EXPECT_EQ(message(L"42949672959"), "out_of_range: stoul argument out of range");
  EXPECT_EQ(message(L"12 "), "exception: The input string does not represent an integer number");
  EXPECT_EQ(message(L"1e3"), "exception: The input string does not represent an integer number");
  EXPECT_EQ(ParseParameterId(L"-4294967295"), 1u);
  EXPECT_EQ(ParseParameterId(L"\t\n12"), 12u);
}

struct ApoIdCase {
  // Becomes the last part of the test's name, where GoogleTest requires ASCII letters, digits or
  // underscores and no duplicates within the table.
  const char* name;
  std::wstring text;
  // These are plain pointers, so the text behind them must outlive the table. Null in setError
  // marks the row as accepted, and getError is then not looked at.
  const wchar_t* setError;  // null: accepted
  const wchar_t* getError;
};

class ApoIdTest : public ParameterTest, public ::testing::WithParamInterface<ApoIdCase> {};

TEST_P(ApoIdTest, KeyTextIsGuidCommaDigits) {
  const ApoIdCase& c = GetParam();
  impl.modules = {ApoRecord(ModuleType::EFX, kApoModule)};
  machine->SetBinary(kSpeakersFx, P + L",5", {1, 2});
  const std::vector<BYTE> block{8, 9};
  std::vector<BYTE> read(2, 0);
  std::wstring setError = L"before";
  std::wstring getError = L"before";
  // The read goes first so that it sees the prepared {1, 2}; the write then replaces it with {8,
  // 9}. In the other order the read could not show that existing data is found.
  const unsigned char get = GetParameters(impl, logger, apoPath, c.text, read.data(), read.size(), getError);
  const unsigned char set = SetParameters(impl, logger, apoPath, c.text, block.data(), block.size(), setError);
  if (c.setError == nullptr) {
    EXPECT_EQ(get, 1);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(read, (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(machine->GetValue(kSpeakersFx, P + L",5")->data, block);
  } else {
    EXPECT_EQ(get, 0);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(setError, c.setError);
    EXPECT_EQ(getError, c.getError);
    EXPECT_EQ(read, std::vector<BYTE>(2, 0));
    // One value means that the rejected identifier did not create an entry under some other name.
    EXPECT_EQ(machine->Values(kSpeakersFx).size(), 1u);
    EXPECT_EQ(machine->GetValue(kSpeakersFx, P + L",5")->data, (std::vector<BYTE>{1, 2}));
  }
}

std::wstring Invalid(const std::wstring& text) { return L"Invalid paramaterId format: " + text; }
// Named constants with static lifetime, because the rows below keep the result of c_str(). Calling
// Invalid(...).c_str() inside a row would leave a dangling pointer.
const std::wstring kGuidAlone = Invalid(P);
const std::wstring kGuidComma = Invalid(P + L",");
const std::wstring kThreeParts = Invalid(P + L",5,6");
const std::wstring kLetter = Invalid(P + L",x5");
const std::wstring kBlank = Invalid(P + L", 5");
const std::wstring kNoGuid = Invalid(L",5,6");
const std::wstring kBadGuid = Invalid(L"{7a8b9c0d},5");

// Unlike firmware numbers, the digits here may not follow a blank. One comma after the number is
// tolerated, but a third part is not. The upper-case row must reach the value stored under the
// lower-case GUID.
INSTANTIATE_TEST_SUITE_P(
    Table, ApoIdTest,
    ::testing::Values(ApoIdCase{"GuidAndNumber", P + L",5", nullptr, nullptr},
                      ApoIdCase{"FinalComma", P + L",5,", nullptr, nullptr},
                      ApoIdCase{"UpperCaseGuid", L"{7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D},5", nullptr, nullptr},
                      ApoIdCase{"GuidAlone", P, kGuidAlone.c_str(), kGuidAlone.c_str()},
                      ApoIdCase{"GuidComma", P + L",", kGuidComma.c_str(), kGuidComma.c_str()},
                      ApoIdCase{"ThreeParts", P + L",5,6", kThreeParts.c_str(), kThreeParts.c_str()},
                      ApoIdCase{"LetterBeforeDigit", P + L",x5", kLetter.c_str(), kLetter.c_str()},
                      ApoIdCase{"BlankBeforeDigit", P + L", 5", kBlank.c_str(), kBlank.c_str()},
                      ApoIdCase{"NoGuid", L",5,6", kNoGuid.c_str(), kNoGuid.c_str()},
                      ApoIdCase{"BrokenGuid", L"{7a8b9c0d},5", kBadGuid.c_str(), kBadGuid.c_str()},
                      // The format lets an empty number through; the key conversion does not.
                      ApoIdCase{"EmptyNumber", P + L",,", L"Call to SetApoPropertyBinaryBlob() failed",
                                L"Call to GetApoPropertyBinaryBlob() failed"}),
    [](const ::testing::TestParamInfo<ApoIdCase>& info) { return std::string(info.param.name); });

TEST_F(ParameterTest, ApoIdentifierIsGuidCommaAndDigitsOnly) {
  EXPECT_TRUE(IsApoParameterIdValid(P + L",5"));
  EXPECT_TRUE(IsApoParameterIdValid(P + L",5,"));
  // Accepted because the number between the commas is empty, and an empty text passes IsAllDigits.
  // Such an identifier fails later, in the EmptyNumber row above, with the text of the failed
  // property call.
  EXPECT_TRUE(IsApoParameterIdValid(P + L",,"));
  EXPECT_FALSE(IsApoParameterIdValid(P + L",-5"));
  EXPECT_FALSE(IsApoParameterIdValid(L""));
  EXPECT_TRUE(IsAllDigits(L""));
  EXPECT_TRUE(IsAllDigits(L"0123456789"));
  EXPECT_FALSE(IsAllDigits(L"12a"));
  EXPECT_FALSE(IsAllDigits(L" 1"));
  EXPECT_FALSE(IsAllDigits(L"\x0661"));  // digits of other scripts are not decimal digits here
}

// ---- What each failure leaves -----------------------------------------------------

struct FailureCase {
  const char* name;
  bool set;  // SetParameters, else GetParameters
  // Run before the call to bring about the failure, by changing the simulated machine or the
  // module catalogue.
  Arrange arrange;
  Target target;
  std::wstring parameterId;
  std::wstring error;  // empty: "Could not find..." and the path
};

// Adds the failure rows to the fixture, so every row begins from the same machine before its own
// arrangement is applied.
class ParameterFailureTest : public ParameterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ParameterFailureTest, ReplacesTheErrorAndTouchesNothing) {
  const FailureCase& c = GetParam();
  // The path comes from the arrangement, as it depends on the target. It also goes into the
  // expected text, which names the path when the row leaves its error empty.
  const std::wstring path = ArrangeFailure(c.arrange, c.target);
  const std::wstring expected = ExpectedError(c.error, path);
  std::vector<BYTE> data(16, 0x11);
  std::wstring error = L"earlier message";
  const unsigned char result = c.set
                                   ? SetParameters(impl, logger, path, c.parameterId, data.data(), data.size(), error)
                                   : GetParameters(impl, logger, path, c.parameterId, data.data(), data.size(), error);
  // Injected faults are removed before the checks, since these query the simulated machine
  // themselves.
  winsim::ClearFaults();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, expected);
  EXPECT_EQ(data, std::vector<BYTE>(16, 0x11));
  // Neither store may change, whichever target the row uses: parameter 12 keeps its initial bytes
  // and no value ",9" appears.
  EXPECT_EQ(Stored(12), std::vector<BYTE>(16, 0xab));
  EXPECT_FALSE(machine->GetValue(kSpeakersFx, P + L",9"));
  ExpectQuietFailure(c.target, expected);
}

// Reading at the block's size fails as GetParameters does, with its texts.
TEST_P(ParameterFailureTest, ReadAtItsSizeFailsAsGetDoes) {
  const FailureCase& c = GetParam();
  if (c.set) return;
  const std::wstring path = ArrangeFailure(c.arrange, c.target);
  const std::wstring expected = ExpectedError(c.error, path);
  std::vector<BYTE> read(16, 0x11);
  std::wstring error = L"earlier message";
  const unsigned char result = ReadParameters(impl, logger, path, c.parameterId, read, error);
  winsim::ClearFaults();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, expected);
  EXPECT_EQ(read, std::vector<BYTE>(16, 0x11));
  ExpectQuietFailure(c.target, expected);
}

// Stores a number where a blob is expected, so the value is found but has the wrong registry type.
// It uses ",8" because the shared test body demands that ",9" stays absent.
void DwordUnderKey(winsim::Machine& machine, korvane::ModuleCatalogue&) { machine.SetDword(kSpeakersFx, P + L",8", 1); }

// The bad identifiers depend on the target: "12" is fine for firmware but refused for an APO
// module, which needs a GUID in front. For failed firmware requests the expected text includes the
// result code, so an access failure and an unknown parameter 99 stay distinguishable; the APO
// texts carry no code.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterFailureTest,
    ::testing::Values(
        FailureCase{"SetNoModule", true, arrange::Nothing, Target::Missing, L"12", L""},
        FailureCase{"GetNoModule", false, arrange::Nothing, Target::Missing, L"12", L""},
        FailureCase{"SetUnknownLocation", true, arrange::UnknownLocation, Target::Firmware, L"12",
                    L"Unspecified error occured"},
        FailureCase{"GetUnknownLocation", false, arrange::UnknownLocation, Target::Apo, P + L",9",
                    L"Unspecified error occured"},
        FailureCase{"SetRequestFails", true, arrange::KsFails, Target::Firmware, L"12",
                    L"Call to SetModuleParameter() failed! Result: 0x80070005"},
        FailureCase{"GetRequestFails", false, arrange::KsFails, Target::Firmware, L"12",
                    L"Call to GetModuleParameterData() failed! Result: 0x80070005"},
        FailureCase{"GetUnknownParameter", false, arrange::Nothing, Target::Firmware, L"99",
                    L"Call to GetModuleParameterData() failed! Result: 0x80070490"},
        FailureCase{"SetBadFirmwareId", true, arrange::Nothing, Target::Firmware, L"x",
                    L"Invalid paramaterId format: x"},
        FailureCase{"GetBadFirmwareId", false, arrange::Nothing, Target::Firmware, L"x",
                    L"Invalid parameterId format: x"},
        FailureCase{"SetBadApoId", true, arrange::Nothing, Target::Apo, L"12", L"Invalid paramaterId format: 12"},
        FailureCase{"GetBadApoId", false, arrange::Nothing, Target::Apo, L"12", L"Invalid paramaterId format: 12"},
        FailureCase{"SetApoWithoutPolicyConfig", true, arrange::NoPolicyConfig, Target::Apo, P + L",9",
                    L"Call to SetApoPropertyBinaryBlob() failed"},
        FailureCase{"GetApoNothingStored", false, arrange::Nothing, Target::Apo, P + L",9",
                    L"Call to GetApoPropertyBinaryBlob() failed"},
        FailureCase{"GetApoHoldsNoBlob", false, DwordUnderKey, Target::Apo, P + L",8",
                    L"Call to GetApoPropertyBinaryBlob() failed"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
