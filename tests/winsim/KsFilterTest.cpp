// An adapter's KS filter: how KsProperty reads request bytes and answers
// them, what the DSP keeps of writes, and the journal of requests.
#include <gtest/gtest.h>

#include <ostream>

#include "DeviceMachine.h"
#include "PpRequestBytes.h"

namespace {

using namespace device_machine;
using namespace pp_bytes;

// Stands for a GUID the filter does not know. Where it comes decides the answer: as the property
// set of a request it gives kSetNotFound, as the module set inside a ModuleList request it gives
// E_NOTFOUND.
constexpr GUID kOtherSet{0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
// These results are 0x80070000 plus a Win32 error code, so 0x7A is code 122. The literals are
// unsigned and too large for the signed HRESULT, hence the casts.
const HRESULT kSetNotFound = static_cast<HRESULT>(0x80070492u);
const HRESULT kSmallBuffer = static_cast<HRESULT>(0x8007007Au);
const HRESULT kNotSupported = static_cast<HRESULT>(0x80070032u);
const HRESULT kDenied = static_cast<HRESULT>(0x80070005u);

struct Reply {
  HRESULT result;
  // The filter's count of bytes, which is not the size of `data`: that keeps the length that was
  // sent.
  ULONG returned;
  Bytes data;
};

// Sends `property` with `data` as the data buffer (none when it is empty).
Reply Send(const ComPtr<IKsControl>& filter, Bytes property, Bytes data = {}) {
  // A value that no case expects. A case that expects 0 passes only if the filter itself wrote the
  // 0, also when it failed.
  ULONG returned = 0xdead;
  // Both buffers are copies taken by value, so the filter can write to them without changing the
  // caller's tables. Empty data goes as a null pointer with length 0, which is how the tests ask
  // for a size.
  const HRESULT hr = filter->KsProperty(reinterpret_cast<PKSPROPERTY>(property.data()),
                                        static_cast<ULONG>(property.size()), data.empty() ? nullptr : data.data(),
                                        static_cast<ULONG>(data.size()), &returned);
  // Hands back the data buffer as the call left it, so a test can also see that a refused request
  // did not touch it.
  return {hr, returned, data};
}

class KsFilterTest : public DeviceTest {};

// ---- Reading requests ------------------------------------------------------

struct AnswerCase {
  const char* name;
  Bytes property;
  Bytes data;
  HRESULT result;
  // Counts on failure too: a descriptor read into 8 bytes gives kSmallBuffer and the 12 bytes it
  // needs. Reading an enable status without a buffer gives kSmallBuffer with 0.
  ULONG returned;
  Bytes answer;  // the start of the data buffer afterwards
  friend std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }
};

class AnswerTest : public KsFilterTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, AnswersAsTheDriverDoes) {
  const AnswerCase& c = GetParam();
  const Reply reply = Send(Filter(), c.property, c.data);
  EXPECT_EQ(reply.result, c.result) << std::hex << reply.result;
  EXPECT_EQ(reply.returned, c.returned);
  // The next line takes as many bytes from the reply as the expected answer has, so a shorter
  // reply must stop the test here. An empty `answer` checks no bytes, and a shorter one checks
  // just the start.
  ASSERT_GE(reply.data.size(), c.answer.size());
  EXPECT_EQ(Bytes(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(c.answer.size())), c.answer);
}

// Builds the list of pin 1: a size, a count, then one record per module. A record is 4 bytes of
// type, 16 of GUID and 128 more, 148 in all. The size field counts the records alone, 296, while
// the whole answer has 8 + 296 = 304 bytes.
Bytes ModuleListAnswer() {
  Bytes bytes;
  Put(bytes, std::uint32_t{2 * 148});
  Put(bytes, std::uint32_t{2});
  for (const auto& [type, guid] : {std::make_pair(0u, kModuleA), std::make_pair(2u, kModuleB)}) {
    Put(bytes, std::uint32_t{type});
    Put(bytes, guid);
    // The new bytes are zero. The ModuleList case sends a buffer full of 0xff, so the filter has
    // to write these zeros and not skip over them.
    bytes.resize(bytes.size() + 128);
  }
  return bytes;
}

// Buffers start as 0xff where the case has to tell written bytes from untouched ones: after
// DescriptorOfAnotherNode they are still 0xff. Sizes sit at the edge, as 303 bytes for a list of
// 304. A parameter is read into 64004 bytes, a 4-byte length and room for 64000 bytes of block;
// the four bytes 00 11 22 33 come back as length 4 and a count of 8.
const AnswerCase kAnswers[] = {
    {"DescriptorOfTheEngineNode", Descriptor(0), Bytes(12, 0xff), S_OK, 12, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
    {"DescriptorOfAnotherNode", Descriptor(3), Bytes(12, 0xff), E_NOTFOUND, 0, Bytes(12, 0xff)},
    {"DescriptorIntoASmallBuffer", Descriptor(0), Bytes(8, 0), kSmallBuffer, 12, {}},
    {"DescriptorWritten", Descriptor(0, SET | TOPOLOGY), Bytes(12, 0), kNotSupported, 0, {}},
    {"OtherEngineProperty", Header(kEngineSet, 5, GET, 0), Bytes(12, 0), E_NOTFOUND, 0, {}},
    {"VersionOfTheOffloadPin", Version(1), Bytes(5, 0xff), S_OK, 5, {1, 0, 0, 0, 0}},
    {"VersionTwo", Version(7), Bytes(5, 0), S_OK, 5, {2, 0, 0, 0, 0}},
    {"VersionOfAPinWithoutDsp", Version(3), Bytes(5, 0), E_NOTFOUND, 0, {}},
    {"VersionWritten", Version(1, SET), Bytes(5, 0), kNotSupported, 0, {}},
    {"ModuleListSize", ModuleList(1), {}, S_OK, 8 + 2 * 148, {}},
    {"EmptyModuleListSize", ModuleList(7), {}, S_OK, 8, {}},
    {"EmptyModuleList", ModuleList(7), Bytes(8, 0xff), S_OK, 8, Bytes(8, 0)},
    {"ModuleList", ModuleList(1), Bytes(304, 0xff), S_OK, 304, ModuleListAnswer()},
    {"ModuleListIntoASmallBuffer", ModuleList(1), Bytes(303, 0), kSmallBuffer, 304, {}},
    {"ModuleListOfAnotherModuleSet", ModuleList(1, kOtherSet), Bytes(304, 0), E_NOTFOUND, 0, {}},
    {"ModuleListCutShort", Cut(ModuleList(1), 40), Bytes(304, 0), E_INVALIDARG, 0,
     {}},
    {"EnableStatus", Module(1, GET, 0, kModuleA), {0xff}, S_OK, 1, {1}},
    {"EnableStatusOff", Module(1, GET, 2, kModuleB), {0xff}, S_OK, 1, {0}},
    {"EnableStatusOfTheGuidUnderAnotherType", Module(1, GET, 1, kModuleA), {0xff}, E_NOTFOUND, 0, {0xff}},
    {"EnableStatusOnAnotherPin", Module(7, GET, 0, kModuleA), {0xff}, E_NOTFOUND, 0, {}},
    {"EnableStatusWithoutBuffer", Module(1, GET, 0, kModuleA), {}, kSmallBuffer, 0, {}},
    {"EnableStatusCutShort", Cut(Module(1, GET, 0, kModuleA), 68), {0},
     E_INVALIDARG, 0, {}},
    {"Parameter", Parameter(1, GET, 0, kModuleA, 12), Bytes(64004, 0), S_OK, 8, {4, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0}},
    {"UnknownParameter", Parameter(1, GET, 0, kModuleA, 13), Bytes(64004, 0), E_NOTFOUND, 0, {}},
    {"ParameterOfAnUnknownModule", Parameter(1, GET, 0, kModuleB, 12), Bytes(64004, 0), E_NOTFOUND, 0, {}},
    {"ParameterIntoASmallBuffer", Parameter(1, GET, 0, kModuleA, 12), Bytes(7, 0), kSmallBuffer, 8, {}},
    {"ParameterCutShort", Cut(Parameter(1, GET, 0, kModuleA, 12), 72),
     Bytes(64004, 0), E_INVALIDARG, 0, {}},
    {"UnknownPrivateProperty", Header(kPpSet, 4, GET, 1), Bytes(8, 0), E_NOTFOUND, 0, {}},
    {"UnknownPropertySet", Header(kOtherSet, 0, GET, 1), Bytes(8, 0), kSetNotFound, 0, {}},
    {"NeitherReadNorWrite", Version(1, 0), Bytes(5, 0), E_INVALIDARG, 0, {}},
    {"ReadAndWrite", Version(1, GET | SET), Bytes(5, 0), E_INVALIDARG, 0, {}},
    {"ShorterThanAProperty", Cut(Version(1), 20), Bytes(5, 0), E_INVALIDARG, 0, {}},
};

// The case name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, AnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the DSP keeps ----------------------------------------------------

TEST_F(KsFilterTest, KeepsWhatIsWrittenAndReportsEachChange) {
  std::vector<winsim::Change> notices;
  // The listener is asked about each write, and its result decides whether the write stands. S_OK
  // accepts it; the next test returns a failure instead.
  machine->SetChangeListener([&notices](const winsim::ChangeNotice& notice) {
    EXPECT_EQ(notice.changes.size(), 1u);
    notices.insert(notices.end(), notice.changes.begin(), notice.changes.end());
    return S_OK;
  });
  const ComPtr<IKsControl> filter = Filter();

  EXPECT_EQ(Send(filter, Module(1, SET, 0, kModuleA), {0x7f}).result, S_OK);
  // The byte is kept as it was sent. 0x7f does not become 1, though both are non-zero.
  EXPECT_EQ(winsim::DspEnableStatus(*machine, kCodec, 1, 0, kModuleA), BYTE{0x7f});
  EXPECT_EQ(Send(filter, Module(1, GET, 0, kModuleA), {0}).data, Bytes{0x7f});

  // A write to a parameter the module does not hold yet creates it.
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 40), Block(3, {1, 2, 3})).result, S_OK);
  EXPECT_EQ(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 40), (Bytes{1, 2, 3}));
  // The answer is the 4-byte length and the 3 bytes of the block, so 7 bytes are reported. The
  // comparison after that covers the whole 64004-byte buffer.
  const Reply read = Send(filter, Parameter(1, GET, 0, kModuleA, 40), Bytes(64004, 0));
  EXPECT_EQ(read.returned, 7u);
  EXPECT_EQ(read.data, Block(3, {1, 2, 3}));
  // A new block replaces the old one whole, and an empty one is a block too.
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 12), Block(0, {})).result, S_OK);
  EXPECT_EQ(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 12), Bytes{});
  // Each notice names the one place its write changed.
  const std::vector<winsim::Change> changed = {winsim::Change::Enable(kCodec, 1, 0, kModuleA),
                                               winsim::Change::Parameter(kCodec, 1, 0, kModuleA, 40),
                                               winsim::Change::Parameter(kCodec, 1, 0, kModuleA, 12)};
  // The order is that of the writes. The two reads in between gave no notice.
  EXPECT_EQ(notices, changed);

  // A length past what the buffer holds, or past the block size, is refused.
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 40), Block(10, {9}, 13)).result, E_INVALIDARG);
  // Here the buffer does hold the block, 4 + 64001 = 64005 bytes, so what refuses it is the block
  // size. The write before it fails on the buffer: 13 bytes leave 9 after the length, and it
  // claims 10.
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 40), Block(64001, {9}, 64005)).result, E_INVALIDARG);
  EXPECT_EQ(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 40), (Bytes{1, 2, 3}));
  // A refused write gives no notice, so the list is the same as before the two attempts.
  EXPECT_EQ(notices, changed);

  // What the machine describes now has the new state.
  const winsim::AdapterDesc codec = winsim::Adapters(*machine).front();
  EXPECT_EQ(codec.ppPins.front().modules.front().enabled, 0x7f);
  EXPECT_EQ(codec.ppPins.front().modules.front().parameters.at(40), (Bytes{1, 2, 3}));
  EXPECT_FALSE(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 41));
  // Type and GUID together name a module. kModuleA is there as type 0, so asking for it as type 1
  // finds nothing.
  EXPECT_FALSE(winsim::DspEnableStatus(*machine, kCodec, 1, 1, kModuleA));
  // The listener holds a reference to `notices`, a local of this test, so it has to go before the
  // test returns.
  machine->SetChangeListener(nullptr);
}

TEST_F(KsFilterTest, AWriteTheDiskDoesNotTakeFailsAndIsUndone) {
  // Initialised from a constant expression, so the lambda below can use it without capturing it.
  const HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
  machine->SetChangeListener([](const winsim::ChangeNotice&) { return kDiskFull; });
  winsim::SetKsJournal(*machine, true);
  const ComPtr<IKsControl> filter = Filter();

  const Reply enable = Send(filter, Module(1, SET, 0, kModuleA), {0x7f});
  EXPECT_EQ(enable.result, kDiskFull);
  EXPECT_EQ(enable.returned, 0u);
  // The enable byte is back at 1, the value it had before the write of 0x7f.
  EXPECT_EQ(winsim::DspEnableStatus(*machine, kCodec, 1, 0, kModuleA), BYTE{1});
  // An existing block keeps its bytes; a new one does not appear.
  const std::optional<Bytes> before = winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 12);
  // Without this check two empty results would compare equal below, and a block missing from the
  // start would look like one that was kept.
  ASSERT_TRUE(before);
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 12), Block(2, {9, 9})).result, kDiskFull);
  EXPECT_EQ(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 12), before);
  EXPECT_EQ(Send(filter, Parameter(1, SET, 0, kModuleA, 40), Block(1, {9})).result, kDiskFull);
  EXPECT_FALSE(winsim::DspParameter(*machine, kCodec, 1, 0, kModuleA, 40));
  // The journal shows what the caller got.
  const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
  // Three writes were sent. The Dsp calls in between look at the machine directly and are not
  // requests, so they leave no entry.
  ASSERT_EQ(journal.size(), 3u);
  for (const winsim::KsRequest& entry : journal) EXPECT_EQ(entry.result, kDiskFull);
  // Reads never ask the disk.
  EXPECT_EQ(Send(filter, Module(1, GET, 0, kModuleA), {0}).result, S_OK);
  // The failing listener was still set during the read above, which shows that a read does not
  // depend on it.
  machine->SetChangeListener(nullptr);
}

// ---- The journal -----------------------------------------------------------

TEST_F(KsFilterTest, JournalIsOffUntilTurnedOn) {
  const ComPtr<IKsControl> filter = Filter();
  Send(filter, Version(1), Bytes(5, 0));
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
}

TEST_F(KsFilterTest, JournalKeepsEachRequestByteForByte) {
  winsim::SetKsJournal(*machine, true);
  const ComPtr<IKsControl> filter = Filter();
  Send(filter, ModuleList(1));
  Send(filter, Module(1, SET, 0, kModuleA), {0x05});
  // Makes KsProperty itself return kDenied. The request has to reach the journal all the same, and
  // the caller's buffer has to stay as it was, at 0xee.
  winsim::InjectFault({"IKsControl::KsProperty", 0, winsim::FaultKind::Fail, kDenied});
  const Reply refused = Send(filter, Version(1), Bytes(5, 0xee));
  EXPECT_EQ(refused.result, kDenied);
  EXPECT_EQ(refused.data, Bytes(5, 0xee));

  const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0].adapter, kCodec);
  EXPECT_EQ(journal[0].property, ModuleList(1));
  EXPECT_EQ(journal[0].dataLength, 0u);
  EXPECT_TRUE(journal[0].dataNull);
  // A size query: no buffer, yet the needed size is recorded, 8 + 2 * 148 = 304.
  EXPECT_EQ(journal[0].bytesReturned, 304u);
  EXPECT_EQ(journal[0].result, S_OK);

  EXPECT_EQ(journal[1].property, Module(1, SET, 0, kModuleA));
  EXPECT_EQ(journal[1].dataLength, 1u);
  EXPECT_FALSE(journal[1].dataNull);
  EXPECT_EQ(journal[1].dataIn, Bytes{0x05});
  // For a write, the buffer after the call still holds the byte that was sent, so both sides of
  // the entry show it.
  EXPECT_EQ(journal[1].dataOut, Bytes{0x05});

  // A failed request is kept too, with what it carried.
  EXPECT_EQ(journal[2].property, Version(1));
  EXPECT_EQ(journal[2].dataIn, Bytes(5, 0xee));
  EXPECT_EQ(journal[2].result, kDenied);

  // So is one too short to be read, so that a malformed request never passes for none.
  winsim::ClearFaults();
  EXPECT_EQ(Send(filter, Cut(Version(1), 20), Bytes(5, 0)).result, E_INVALIDARG);
  ASSERT_EQ(winsim::KsJournal(*machine).size(), 4u);
  EXPECT_EQ(winsim::KsJournal(*machine)[3].property, Cut(Version(1), 20));

  winsim::ClearKsJournal(*machine);
  EXPECT_TRUE(winsim::KsJournal(*machine).empty());
}

TEST_F(KsFilterTest, JournalKeepsTheNewestEntriesWithinItsBound) {
  // With room for two entries, the requests for pins 1, 3 and 7 push out the oldest, that for pin
  // 1. The failed request for pin 3 takes a place like any other.
  winsim::SetKsJournal(*machine, true, 2);
  const ComPtr<IKsControl> filter = Filter();
  for (const ULONG pin : {1u, 3u, 7u}) Send(filter, Version(pin), Bytes(5, 0));
  const std::vector<winsim::KsRequest> journal = winsim::KsJournal(*machine);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].property, Version(3));
  EXPECT_EQ(journal[0].result, E_NOTFOUND);
  EXPECT_EQ(journal[1].property, Version(7));
  EXPECT_EQ(journal[1].dataOut, (Bytes{2, 0, 0, 0, 0}));

  // Turning the journal off stops new entries but keeps the old ones; ClearKsJournal is what
  // empties it.
  winsim::SetKsJournal(*machine, false);
  Send(filter, Version(1), Bytes(5, 0));
  EXPECT_EQ(winsim::KsJournal(*machine).size(), 2u);
}

}  // namespace
