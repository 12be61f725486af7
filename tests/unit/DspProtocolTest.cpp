#include "control/DspProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "PlatformFixture.h"
#include "PpRequestBytes.h"
#include "winsim/AudioHardware.h"

using korvane::ModuleType;
using korvane::platform::ComPtr;
using korvane::platform::IidOf;
using namespace korvane::control;
using namespace pp_bytes;

namespace {

// {5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}
constexpr GUID kModule{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
// {7d2c41a0-5f3e-4b8d-9c61-0a4e8b2f6d13}
constexpr GUID kOther{0x7d2c41a0, 0x5f3e, 0x4b8d, {0x9c, 0x61, 0x0a, 0x4e, 0x8b, 0x2f, 0x6d, 0x13}};
// The firmware's number for the MFX type, as the module type tests at the end confirm.
constexpr std::uint32_t kMfx = 1;
const std::wstring kAdapterId = L"{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&2d51b3a&0&0001\\etopo";

// A DSP with one MFX module on pin 1, an empty pin 7 and pins that answer the
// version check with other bytes; two audio engines.
void AddDsp(winsim::Machine& machine) {
  winsim::AdapterDesc adapter;
  adapter.name = L"dsp";
  adapter.deviceId = kAdapterId;
  for (const UINT pin : {1u, 5u, 6u, 7u}) adapter.parts.push_back({winsim::Pin(pin), Software_IO, L"", {}});
  // In each engine the first number is the node and the third its offload pin: node 0 leads to pin
  // 1, node 4 to pin 9.
  adapter.audioEngine = {winsim::AudioEngineDesc{0, 0, 1, 2}, winsim::AudioEngineDesc{4, 3, 9, 5}};
  winsim::DspModuleDesc module;
  module.type = kMfx;
  module.guid = kModule;
  module.enabled = 1;
  module.parameters[12] = {0xde, 0xad, 0xbe, 0xef};
  // The second module is a copy, so it also starts enabled and with the same parameter 12; just
  // its type and GUID differ.
  winsim::DspModuleDesc other = module;
  other.type = 2;
  other.guid = kOther;
  // Each entry gives the pin, the version it answers and its modules. Pin 9 is left out on purpose
  // of the tests that need a request to fail with E_NOTFOUND.
  adapter.ppPins = {{1, 1, {module, other}}, {5, 0, {}}, {6, 2, {}}, {7, 1, {}}};
  winsim::AddAdapter(machine, adapter);
}

class DspProtocolTest : public MtaTest {
 protected:
  void SetUp() override {
    MtaTest::SetUp();
    AddDsp(*machine);
    ComPtr<IMMDeviceEnumerator> enumerator;
    // A fatal assertion in SetUp keeps the test body from running, so the tests can use ks without
    // checking it.
    ASSERT_EQ(CoCreateInstance(winsim::UuidOf<MMDeviceEnumerator>::value, nullptr, CLSCTX_ALL,
                               IidOf<IMMDeviceEnumerator>(), enumerator.PutVoid()),
              S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDevice(kAdapterId.c_str(), device.Put()), S_OK);
    ASSERT_EQ(device->Activate(IidOf<IKsControl>(), CLSCTX_ALL, nullptr, ks.PutVoid()), S_OK);
    // Recording starts last, so the journal begins with the first request of the test itself.
    winsim::SetKsJournal(*machine, true);
  }
  void TearDown() override {
    // The interface must be released before the base class tears down. Left to the member's
    // destructor, the release would come after that.
    ks.Reset();
    MtaTest::TearDown();
  }
  std::vector<winsim::KsRequest> Journal() const { return winsim::KsJournal(*machine); }

  ComPtr<IKsControl> ks;
};

// ---- Requests, byte for byte -------------------------------------------------

struct RequestCase {
  const char* name;
  // The callback returns S_OK for success in every row; functions that give a bool or an optional
  // are mapped to S_OK or S_FALSE.
  std::function<HRESULT(IKsControl*)> send;
  Bytes property;
  ULONG dataLength;
  Bytes dataIn;  // what the data buffer held when it was sent
  friend std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.name; }
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  // The bytes run 3, 10, 17 and so on and wrap at 256: index 37 gives 262, stored as 6. Neighbours
  // differ, so a shifted or cut block shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
  return bytes;
}

// Must stay above the request table, which copies it during its own initialisation; objects in one
// source file are initialised in order of definition.
const Bytes kFullBlock = Pattern(kMaxParameterBytes);

// Parameter requests send the whole fixed buffer whatever the block size: three bytes or none
// still give a data length of kBufferBytes, with the real length in the block's header. Enable
// requests carry a single byte.
const RequestCase kRequests[] = {
    {"ParameterWrite",
     [](IKsControl* ks) {
       // The block lives on the stack of the callback, which is enough because the request is
       // complete when the call returns.
       const BYTE block[] = {1, 2, 3};
       return SetModuleParameter(12, block, 3, ks, 1, kModule, kMfx);
     },
     Parameter(1, SET, kMfx, kModule, 12), kBufferBytes, Block(3, {1, 2, 3})},
    {"EmptyParameterWrite", [](IKsControl* ks) { return SetModuleParameter(40, nullptr, 0, ks, 1, kModule, kMfx); },
     Parameter(1, SET, kMfx, kModule, 40), kBufferBytes, Bytes(kBufferBytes, 0)},
    {"FullParameterWrite",
     [](IKsControl* ks) {
       // The largest block goes out with a parameter id near the top of the 32-bit range, so a
       // narrowed id or a shortened copy would change the recorded bytes.
       return SetModuleParameter(0xfffffffe, kFullBlock.data(), kMaxParameterBytes, ks, 1, kModule, kMfx);
     },
     Parameter(1, SET, kMfx, kModule, 0xfffffffe), kBufferBytes, Block(kMaxParameterBytes, kFullBlock)},
    {"ParameterRead",
     [](IKsControl* ks) {
       // make_unique zeroes the buffer, and the request must send it as zeros.
       const auto buffer = std::make_unique<PpParameterBuffer>();
       return GetModuleParameterData(*buffer, 12, ks, 1, kModule, kMfx);
     },
     Parameter(1, GET, kMfx, kModule, 12), kBufferBytes, Bytes(kBufferBytes, 0)},
    {"EnableWrite", [](IKsControl* ks) { return SetModuleEnablementStatus(0x80, ks, 1, kOther, 2); },
     Module(1, SET, 2, kOther), 1, {0x80}},
    {"EnableRead",
     [](IKsControl* ks) {
       // The caller's value must not reach the driver: the expected data byte is 0, so the status
       // is cleared before the request is sent.
       unsigned char status = 0x55;
       return GetModuleEnablementStatus(status, ks, 1, kModule, kMfx);
     },
     Module(1, GET, kMfx, kModule), 1, {0}},
    {"VersionCheck", [](IKsControl* ks) { return IsPpApiSupported(ks, 1) ? S_OK : S_FALSE; }, Version(1), 5,
     Bytes(5, 0)},
    {"OffloadPin", [](IKsControl* ks) { return ReadOffloadPinId(ks, 4) ? S_OK : S_FALSE; }, Descriptor(4), 12,
     Bytes(12, 0)},
};

class RequestTest : public DspProtocolTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, SendsOneRequestOfExactlyTheseBytes) {
  const RequestCase& c = GetParam();
  // The callback runs first and the journal is read afterwards. A helper that sent a second
  // request would fail the count even if its result were right.
  EXPECT_EQ(c.send(ks.Get()), S_OK);
  const std::vector<winsim::KsRequest> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].property, c.property);
  EXPECT_EQ(journal[0].dataLength, c.dataLength);
  EXPECT_FALSE(journal[0].dataNull);
  EXPECT_EQ(journal[0].dataIn, c.dataIn);
  // Spelled out where the bytes are easy to get wrong.
  const Bytes& sent = journal[0].property;
  // The size is asserted first because the iterators below would otherwise go past the end of a
  // short request.
  ASSERT_GE(sent.size(), 32u);
  // KSPROPERTY takes 24 bytes and the pin or node id the next four, so the reserved field starts
  // at offset 28.
  EXPECT_EQ(Bytes(sent.begin() + 28, sent.begin() + 32), Bytes(4, 0)) << "Reserved";
  if (sent.size() > 48) {
    EXPECT_EQ(sent.back(), 1) << "final byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, RequestTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DspProtocolTest, AParameterWriteReachesTheDspAsWritten) {
  ASSERT_EQ(SetModuleParameter(12, kFullBlock.data(), kMaxParameterBytes, ks.Get(), 1, kModule, kMfx), S_OK);
  EXPECT_EQ(winsim::DspParameter(*machine, L"dsp", 1, kMfx, kModule, 12), kFullBlock);
  // A null block of length zero is a valid write: it replaces the full block with an empty value.
  ASSERT_EQ(SetModuleParameter(12, nullptr, 0, ks.Get(), 1, kModule, kMfx), S_OK);
  EXPECT_EQ(winsim::DspParameter(*machine, L"dsp", 1, kMfx, kModule, 12), Bytes{});
}

// The block is one byte too long. The size has to be checked before the driver is called, so the
// call count stays at zero and parameter 12 keeps its starting bytes.
TEST_F(DspProtocolTest, ABlockOverTheBufferIsRefusedWithNothingSent) {
  const Bytes block = Pattern(kMaxParameterBytes + 1);
  // The fixture has already made platform calls, so counting starts afresh here.
  winsim::ResetCallCounts();
  EXPECT_EQ(SetModuleParameter(12, block.data(), kMaxParameterBytes + 1, ks.Get(), 1, kModule, kMfx), E_INVALIDARG);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(winsim::CallCount("IKsControl::KsProperty"), 0u);
  EXPECT_EQ(winsim::DspParameter(*machine, L"dsp", 1, kMfx, kModule, 12), (Bytes{0xde, 0xad, 0xbe, 0xef}));
}

TEST_F(DspProtocolTest, AParameterReadLeavesTheAnswerInTheBuffer) {
  const auto buffer = std::make_unique<PpParameterBuffer>();
  ASSERT_EQ(GetModuleParameterData(*buffer, 12, ks.Get(), 1, kModule, kMfx), S_OK);
  EXPECT_EQ(buffer->length, 4u);
  // Five bytes are compared for an answer of four: the byte after the answer has to be zero still.
  EXPECT_EQ(Bytes(buffer->data, buffer->data + 5), (Bytes{0xde, 0xad, 0xbe, 0xef, 0}));
  // The DSP has no parameter 13, and the driver's own result is handed back unchanged.
  EXPECT_EQ(GetModuleParameterData(*buffer, 13, ks.Get(), 1, kModule, kMfx), E_NOTFOUND);
}

// ---- The enable status -------------------------------------------------------

TEST_F(DspProtocolTest, EnableStatusTravelsAsOneByteEachWay) {
  // 0xa5 is neither 0 nor 1, so the round trip shows that the status is kept as a byte and not
  // reduced to a flag.
  ASSERT_EQ(SetModuleEnablementStatus(0xa5, ks.Get(), 1, kModule, kMfx), S_OK);
  EXPECT_EQ(winsim::DspEnableStatus(*machine, L"dsp", 1, kMfx, kModule), BYTE{0xa5});
  unsigned char status = 0;
  ASSERT_EQ(GetModuleEnablementStatus(status, ks.Get(), 1, kModule, kMfx), S_OK);
  EXPECT_EQ(status, 0xa5);
}

TEST_F(DspProtocolTest, AFailedEnableStatusReadReturnsItsResultAndLeavesZero) {
  const HRESULT denied = static_cast<HRESULT>(0x80070005u);
  winsim::InjectFault({"IKsControl::KsProperty", 0, winsim::FaultKind::Fail, denied});
  // The status starts at a value other than zero, so the zero found afterwards must have been
  // written by the call.
  unsigned char status = 0x7f;
  EXPECT_EQ(GetModuleEnablementStatus(status, ks.Get(), 1, kModule, kMfx), denied);
  EXPECT_EQ(status, 0);
  // The injected fault is removed so that the next result comes from the DSP itself.
  winsim::ClearFaults();
  // A module the pin does not hold fails as the driver answers.
  status = 0x7f;
  // The GUID exists on the pin but under type 1, so a module is found only when type and GUID both
  // match.
  EXPECT_EQ(GetModuleEnablementStatus(status, ks.Get(), 1, kModule, 0), E_NOTFOUND);
  EXPECT_EQ(status, 0);
}

// A driver that writes into the caller's buffer and then fails the request.
class ScribblingDriver final : public IKsControl {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, void* data, ULONG dataLength, ULONG*) override {
    if (data != nullptr) std::memset(data, 0xa7, dataLength);
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

TEST(EnableStatusReadTest, WhatAFailingDriverWroteNeverBecomesTheStatus) {
  ScribblingDriver driver;
  unsigned char status = 0x7f;
  EXPECT_EQ(GetModuleEnablementStatus(status, &driver, 1, kModule, kMfx), E_FAIL);
  EXPECT_EQ(status, 0);
}

// ---- The version check -------------------------------------------------------

struct VersionCase {
  UINT pin;
  bool supported;
};

class PpVersionTest : public DspProtocolTest, public ::testing::WithParamInterface<VersionCase> {};

// A request that succeeds is not enough: pins 5 and 6 answer S_OK with versions 0 and 2 and still
// count as unsupported. Pin 9 gets the same answer from a failed request.
TEST_P(PpVersionTest, OnlyAnAnswerOfOneOffersTheInterface) {
  EXPECT_EQ(IsPpApiSupported(ks.Get(), GetParam().pin), GetParam().supported);
  ASSERT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Journal()[0].result, GetParam().pin == 9 ? E_NOTFOUND : S_OK);
}

// Pins 5, 1 and 6 answer 0, 1 and 2; pin 9 has no DSP behind it.
INSTANTIATE_TEST_SUITE_P(Answers, PpVersionTest,
                         ::testing::Values(VersionCase{5, false}, VersionCase{1, true}, VersionCase{6, false},
                                           VersionCase{9, false}));

// Pin 1 normally passes the check, so the refusal here can come only from the injected failure.
TEST_F(DspProtocolTest, AFailedVersionCheckOffersNothing) {
  winsim::InjectFault({"IKsControl::KsProperty", 0, winsim::FaultKind::Fail, E_FAIL});
  EXPECT_FALSE(IsPpApiSupported(ks.Get(), 1));
}

// ---- The module list ---------------------------------------------------------

TEST_F(DspProtocolTest, ModuleListAsksItsSizeThenReadsThatMany) {
  const std::optional<PpModuleListAnswer> list = ReadModuleList(ks.Get(), 1);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->moduleCount, 2u);
  EXPECT_EQ(list->modulesSize, 2u * 148);
  ASSERT_EQ(list->entries.size(), 2u);
  EXPECT_EQ(list->entries[0].typeCode, kMfx);
  EXPECT_TRUE(IsEqualGUID(list->entries[0].moduleGuid, kModule));
  EXPECT_EQ(list->entries[1].typeCode, 2u);
  EXPECT_TRUE(IsEqualGUID(list->entries[1].moduleGuid, kOther));

  const std::vector<winsim::KsRequest> journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  for (const winsim::KsRequest& request : journal) EXPECT_EQ(request.property, ModuleList(1));
  // The size query passes no buffer and a length of zero; the two requests differ in their data
  // part alone.
  EXPECT_TRUE(journal[0].dataNull);
  EXPECT_EQ(journal[0].dataLength, 0u);
  EXPECT_EQ(journal[1].dataLength, 8u + 2 * 148);
}

TEST_F(DspProtocolTest, AnEmptyModuleListIsASuccessWithNoEntries) {
  const std::optional<PpModuleListAnswer> list = ReadModuleList(ks.Get(), 7);
  // A pin without modules gives a list that is present but empty, which callers can tell apart
  // from the missing list of a failed request.
  ASSERT_TRUE(list);
  EXPECT_EQ(list->moduleCount, 0u);
  EXPECT_TRUE(list->entries.empty());
}

TEST_F(DspProtocolTest, AFailedModuleListRequestGivesNoList) {
  for (const unsigned occurrence : {1u, 2u}) {
    // With the count reset in each round, the final count shows where the function stopped: after
    // one call when the size query fails, after two when the read fails.
    winsim::ResetCallCounts();
    winsim::ClearFaults();
    winsim::InjectFault({"IKsControl::KsProperty", occurrence, winsim::FaultKind::Fail, E_FAIL});
    EXPECT_FALSE(ReadModuleList(ks.Get(), 1)) << "request " << occurrence;
    EXPECT_EQ(winsim::CallCount("IKsControl::KsProperty"), occurrence);
  }
  EXPECT_FALSE(ReadModuleList(ks.Get(), 9));  // no DSP behind the pin
}

// A driver whose module-list answer is not what it should be: the size query
// reports `size` bytes with result `sizeResult`, and the read fills them with
// `answer`, cut or padded.
class ModuleListDriver final : public IKsControl {
 public:
  ModuleListDriver(ULONG size, Bytes answer, HRESULT sizeResult = S_OK)
      : size_(size), answer_(std::move(answer)), sizeResult_(sizeResult) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The tests keep this object on the stack, so the reference counts are fixed numbers and a
  // release never deletes it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // A data length of zero is taken as the size query and anything else as the read. The size is
  // reported in both cases, also when the result is a failure.
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY, ULONG, void* data, ULONG dataLength,
                                       ULONG* bytesReturned) override {
    ++calls;
    *bytesReturned = size_;
    if (dataLength == 0) return sizeResult_;
    // The result for a buffer that is too small; it also keeps the copy below within the caller's
    // buffer.
    if (dataLength < size_) return static_cast<HRESULT>(0x8007007Au);
    Bytes fill = answer_;
    // Resizing cuts a longer answer and pads a shorter one with zeros, so exactly the announced
    // number of bytes is copied.
    fill.resize(size_);
    std::memcpy(data, fill.data(), fill.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }

  int calls = 0;

 private:
  ULONG size_;
  Bytes answer_;
  HRESULT sizeResult_;
};

// The count in the header and the number of entries written are separate, so a header can promise
// more than follows. The size field wraps at 32 bits: a count of 0xffffffff gives 0xffffff6c.
Bytes ListAnswer(std::uint32_t count, std::size_t entries) {
  Bytes bytes;
  Put(bytes, std::uint32_t(count * 148));
  Put(bytes, count);
  for (std::size_t k = 0; k < entries; ++k) {
    Put(bytes, std::uint32_t{1});
    Put(bytes, kModule);
    // Filler brings the 20 bytes of type and GUID up to the 148 of a full entry.
    bytes.resize(bytes.size() + 128, 0xcc);
  }
  return bytes;
}

struct ShortListCase {
  const char* name;
  ULONG size;
  Bytes answer;
  std::optional<std::size_t> entries;  // none: the pin is dropped
  friend std::ostream& operator<<(std::ostream& out, const ShortListCase& c) { return out << c.name; }
};

class ShortListTest : public ::testing::TestWithParam<ShortListCase> {};

// The answer buffer is exactly as long as the driver said, so a read past it
// would show under the address sanitizer; a list cut short drops the pin.
TEST_P(ShortListTest, ReadsOnlyWithinTheAnswer) {
  const ShortListCase& c = GetParam();
  ModuleListDriver driver(c.size, c.answer);
  const std::optional<PpModuleListAnswer> list = ReadModuleList(&driver, 1);
  // Two calls are expected in every row, even where the size is zero: a successful size query is
  // followed by the read regardless.
  EXPECT_EQ(driver.calls, 2);
  // Asserted, not just expected, because the line below reads the expected count, which is absent
  // in the rows without a list.
  ASSERT_EQ(list.has_value(), c.entries.has_value());
  if (list) {
    EXPECT_EQ(list->entries.size(), *c.entries);
  }
}

// The count must fit the bytes received. Two announced entries need 304 bytes, so 156 or 303 drop
// the list, while one announced entry in 307 bytes is accepted and the surplus ignored.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShortListTest,
    ::testing::Values(ShortListCase{"Nothing", 0, {}, std::nullopt},
                      ShortListCase{"HalfAHeader", 4, ListAnswer(1, 1), std::nullopt},
                      ShortListCase{"HeaderOfOneWithoutItsEntry", 8, ListAnswer(1, 1), std::nullopt},
                      ShortListCase{"TwoAnnouncedOneThere", 8 + 148, ListAnswer(2, 2), std::nullopt},
                      ShortListCase{"LastEntryCutByOneByte", 8 + 2 * 148 - 1, ListAnswer(2, 2), std::nullopt},
                      ShortListCase{"CountFarBeyondTheAnswer", 8 + 148, ListAnswer(0xffffffffu, 1), std::nullopt},
                      ShortListCase{"ExactlyTheEntries", 8 + 148, ListAnswer(1, 1), 1},
                      ShortListCase{"MoreBytesThanAnnounced", 8 + 2 * 148 + 3, ListAnswer(1, 2), 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeQueryCase {
  const char* name;
  HRESULT result;
  ULONG size;
  bool listed;  // the list is read (a second request) and given
  friend std::ostream& operator<<(std::ostream& out, const SizeQueryCase& c) { return out << c.name; }
};

class SizeQueryTest : public ::testing::TestWithParam<SizeQueryCase> {};

// Success and "more data" with the size both answer the size query; "more
// data" without a size and every other failure leave the pin without a list.
TEST_P(SizeQueryTest, AnsweredBySuccessOrByMoreDataWithTheSize) {
  const SizeQueryCase& c = GetParam();
  // The answer is a valid list of one entry, 156 bytes, so the outcome depends only on the result
  // and size of the first request.
  ModuleListDriver driver(c.size, ListAnswer(1, 1), c.result);
  const std::optional<PpModuleListAnswer> list = ReadModuleList(&driver, 1);
  EXPECT_EQ(driver.calls, c.listed ? 2 : 1);
  ASSERT_EQ(list.has_value(), c.listed);
  if (list) {
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(list->entries[0].moduleGuid, kModule));
    // Which convention the driver follows is kept for the snapshot.
    EXPECT_EQ(list->sizeAsMoreData, FAILED(c.result));
  }
}

// S_FALSE counts as success because its sign bit is clear. 0x800700EA is the single failure code
// accepted; the codes for a small buffer and for an overflow are refused although they come with
// the same size.
INSTANTIATE_TEST_SUITE_P(
    Answers, SizeQueryTest,
    ::testing::Values(SizeQueryCase{"Success", S_OK, 8 + 148, true},
                      SizeQueryCase{"SuccessNotZero", S_FALSE, 8 + 148, true},
                      SizeQueryCase{"MoreData", static_cast<HRESULT>(0x800700EAu), 8 + 148, true},
                      SizeQueryCase{"MoreDataWithoutASize", static_cast<HRESULT>(0x800700EAu), 0, false},
                      SizeQueryCase{"BufferTooSmall", static_cast<HRESULT>(0x8007007Au), 8 + 148, false},
                      SizeQueryCase{"BufferOverflowStatus", static_cast<HRESULT>(0x80000005u), 8 + 148, false},
                      SizeQueryCase{"Failure", E_FAIL, 8 + 148, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The offload pin ---------------------------------------------------------

TEST_F(DspProtocolTest, OffloadPinIsTheDescriptorsOffloadPinOfTheNodeAsked) {
  // Nodes 0 and 4 have an engine each, node 3 has none and gives an empty optional.
  EXPECT_EQ(ReadOffloadPinId(ks.Get(), 0), 1u);
  EXPECT_EQ(ReadOffloadPinId(ks.Get(), 4), 9u);
  EXPECT_FALSE(ReadOffloadPinId(ks.Get(), 3));
  const std::vector<winsim::KsRequest> journal = Journal();
  ASSERT_EQ(journal.size(), 3u);
  // Get and topology: 0x10000001.
  EXPECT_EQ(Bytes(journal[0].property.begin() + 20, journal[0].property.begin() + 24), (Bytes{1, 0, 0, 0x10}));
  EXPECT_EQ(journal[2].result, E_NOTFOUND);
}

// ---- Module types --------------------------------------------------------------

TEST(VornModuleTypeTest, MapsTheFirmwareNumbersBothWays) {
  // One table drives both directions, so the two mappings cannot drift apart for these three
  // types.
  const std::pair<std::uint32_t, ModuleType> pairs[] = {{0, ModuleType::SFX}, {1, ModuleType::MFX}, {2, ModuleType::EFX}};
  for (const auto& [code, type] : pairs) {
    EXPECT_EQ(FromVornModuleType(code), type) << code;
    EXPECT_EQ(ToVornModuleType(type), code) << code;
  }
}

TEST(VornModuleTypeTest, RefusesTypesWithoutACounterpart) {
  // The first number after the known ones and the largest possible one.
  for (const std::uint32_t code : {3u, 0xffffffffu}) {
    try {
      FromVornModuleType(code);
      ADD_FAILURE() << code << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported Vorn module type");
    }
  }
  // LFX is a regular module type without a firmware number, and 7 is forced in by a cast; both
  // must throw instead of yielding a code. The message differs from that of the other direction.
  for (const ModuleType type : {ModuleType::LFX, static_cast<ModuleType>(7)}) {
    try {
      ToVornModuleType(type);
      ADD_FAILURE() << static_cast<int>(type) << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported audio module type");
    }
  }
}

}  // namespace
