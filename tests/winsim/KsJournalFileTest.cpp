// The request journal in a file: a request's line, and the lines appended as
// requests are answered, by every machine installed while WINSIM_KS_JOURNAL
// names the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceMachine.h"
#include "PpRequestBytes.h"
#include "winsim/KsJournalFile.h"

namespace {

using namespace device_machine;
using namespace pp_bytes;

struct LineCase {
  const char* name;
  // The request is built by Request below, in the order in which the line shows its parts.
  winsim::KsRequest request;
  const char* line;
  friend std::ostream& operator<<(std::ostream& out, const LineCase& c) { return out << c.name; }
};

// Fills the fields one by one in the order adapter, property, length, null flag, bytes in, bytes
// out, bytes returned, result. `length` and `null` are given apart from `in`, because a request
// can have a buffer of length 0 or no buffer at all.
winsim::KsRequest Request(std::wstring adapter, Bytes property, ULONG length, bool null, Bytes in, Bytes out,
                          ULONG returned, HRESULT result) {
  winsim::KsRequest request;
  request.adapter = std::move(adapter);
  request.property = std::move(property);
  request.dataLength = length;
  request.dataNull = null;
  request.dataIn = std::move(in);
  request.dataOut = std::move(out);
  request.bytesReturned = returned;
  request.result = result;
  return request;
}

class KsRequestLineTest : public ::testing::TestWithParam<LineCase> {};

// A line is seven parts with a space between them. Zeros that end a buffer become a count: 05 00
// 07 00 00 00 is written 050007*3, and six zeros alone are *6. A null buffer is "null", an empty
// one "-". The space and the accented letter in an adapter name become "?", which keeps the number
// of parts at seven.
TEST_P(KsRequestLineTest, SaysTheRequestOnOneLine) { EXPECT_EQ(winsim::KsRequestLine(GetParam().request), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Requests, KsRequestLineTest,
    ::testing::Values(
        LineCase{"SizeQueryWithoutBuffer", Request(L"codec", {0x01, 0xab}, 0, true, {}, {}, 304, S_OK),
                 "codec 01ab 0 null null 304 0x00000000"},
        LineCase{"ZerosEndingABufferElided", Request(L"codec", {0x0f}, 6, false, {0, 0, 0, 0, 0, 0}, {5, 0, 7, 0, 0, 0},
                                                     3, S_OK),
                 "codec 0f 6 *6 050007*3 3 0x00000000"},
        LineCase{"ZerosInsideKept", Request(L"codec", {0x00, 0x10}, 2, false, {0, 9}, {0, 9}, 0, E_NOTFOUND),
                 "codec 0010 2 0009 0009 0 0x80070490"},
        LineCase{"EmptyPartsAndAnOddName",
                 Request(L"h\u00e9 da", {}, 0, false, {}, {}, 0, static_cast<HRESULT>(0x80070492u)),
                 "h??da - 0 - - 0 0x80070492"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A file of the test's own, removed afterwards.
class KsJournalFileTest : public DeviceTest {
 protected:
  void TearDown() override {
    // The variable belongs to the whole process. Left set, it would make machines installed by
    // later tests append to this path.
    unsetenv(winsim::kKsJournalVariable);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    DeviceTest::TearDown();
  }
  std::vector<std::string> Lines() const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Formats the journal that the machine holds in memory, as the text to compare the file with.
  std::vector<std::string> JournalLines(const winsim::Machine& of) const {
    std::vector<std::string> lines;
    for (const winsim::KsRequest& request : winsim::KsJournal(of)) lines.push_back(winsim::KsRequestLine(request));
    return lines;
  }

  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the name, so TearDown has to remove the file between them.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ks-journal-" + std::to_string(::getpid()) + ".txt"))
                               .string();
};

TEST_F(KsJournalFileTest, EachAnsweredRequestIsAppendedAsItsLine) {
  // Journalling to a file also fills the journal in memory: nothing here calls SetKsJournal, yet
  // the comparison at the end reads from it.
  winsim::JournalKsRequestsTo(*machine, path);
  const ComPtr<IKsControl> filter = Filter();
  ULONG returned = 0;
  Bytes list = ModuleList(1);
  filter->KsProperty(reinterpret_cast<PKSPROPERTY>(list.data()), static_cast<ULONG>(list.size()), nullptr, 0, &returned);
  Bytes status = Module(1, SET, 0, kModuleA);
  BYTE on = 1;
  filter->KsProperty(reinterpret_cast<PKSPROPERTY>(status.data()), static_cast<ULONG>(status.size()), &on, 1, &returned);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines, JournalLines(*machine));
}

TEST_F(KsJournalFileTest, EveryMachineInstalledWhileTheVariableNamesTheFileAppendsToIt) {
  { std::ofstream(path) << "earlier\n"; }
  // Set before the machines are installed, since the variable is what connects them to the file.
  setenv(winsim::kKsJournalVariable, path.c_str(), 1);
  for (int run = 0; run < 2; ++run) {
    auto next = std::make_shared<winsim::Machine>();
    Build(*next);
    Use(next);
    const ComPtr<IKsControl> filter = Filter();
    ULONG returned = 0;
    Bytes version = Version(1);
    BYTE answer[5] = {};
    filter->KsProperty(reinterpret_cast<PKSPROPERTY>(version.data()), static_cast<ULONG>(version.size()), answer,
                       sizeof(answer), &returned);
  }
  const std::vector<std::string> lines = Lines();
  // The line that was there and one from each of the two runs: the file is appended to, not
  // started afresh.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_EQ(lines[1], lines[2]);
  // `machine` is the one installed last. Its own journal holds one request, though the file holds
  // those of both runs.
  EXPECT_EQ(std::vector<std::string>{lines[2]}, JournalLines(*machine));
}

}  // namespace
