// The C interface on simulated machines, through korvane_c.h alone: results
// and error texts, the logger, the catalogue as data, the UTF-8 edges.
#include "korvane/korvane_c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlMachine.h"
#include "EmptyMachineLog.h"
#include "GoldenLog.h"
#include "PlatformFixture.h"
#include "unicode/Unicode.h"
#include "winsim/DemoMachines.h"
#include "winsim/Machine.h"

namespace {

using control_machine::kDeviceId;

// Names the one module that AddDspSpeakers puts on the machine. The single "Subpaths" before
// "Modules" reads as MFX on Windows 8.1; before that version the same shape means LFX, so this
// path is good just while the simulated version is 8.1 or later.
const std::string kFwPath = "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/MFX";
// Well formed, yet it matches no module on the machines used here, so a lookup fails with this
// path in the error text. The Greek letters take two bytes each in UTF-8 and the speaker symbol
// four, which puts multi-byte characters into buffer sizes and cut points.
const std::string kPathNowhere = "hdaudio/Ηχεία 🔊/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/EFX";
const std::string kNotFound = "Could not find a matching audio module for path: ";

struct Logged {
  unsigned char level;
  std::string text;
  bool operator==(const Logged& other) const { return level == other.level && text == other.text; }
};

// The log a host's callback receives, with the length checked against the
// terminating zero.
struct Recorder {
  // Filled without a lock, so a Recorder belongs in tests where one thread calls the handle.
  std::vector<Logged> entries;
  static void KORVANE_C_CALL Log(void* context, unsigned char level, const char* text, size_t length) {
    auto* self = static_cast<Recorder*>(context);
    // Reads one char past the counted length: the interface promises a zero there, so a host may
    // use the text with or without the length.
    EXPECT_EQ(text[length], '\0');
    self->entries.push_back({level, std::string(text, length)});
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Logged& entry : entries) texts.push_back(entry.text);
    return texts;
  }
};

// An owning copy of a korvane_module, which holds just pointers and lengths. The fields stand in
// the order in which Catalogue() lists them, so a field moved here must be moved there too. The
// two optional texts are the ones that may be null in the C record.
struct Record {
  int32_t location, level, type, flow;
  uint32_t pin;
  std::string moduleGuid, deviceId, endpointName, endpointGuid;
  std::optional<std::string> path;
  std::optional<std::string> noPathReason;
};

// Keeps null apart from empty: a null data pointer becomes nullopt, while a non-null pointer with
// length 0 becomes an empty string. The bytes are copied, so the result does not depend on the
// record any more.
std::optional<std::string> Optional(const korvane_text& text) {
  if (text.data == nullptr) return std::nullopt;
  EXPECT_EQ(text.data[text.length], '\0');
  return std::string(text.data, text.length);
}

class KorvaneCTest : public PlatformTest {
 protected:
  // The base fixture goes first because it provides the machine. The handle is created but not
  // initialised, so that a test can still change the machine, inject a fault or set a logger
  // before Init() runs discovery.
  void SetUp() override {
    PlatformTest::SetUp();
    handle = korvane_create();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // Destroyed before the base fixture takes the platform down, and before the member `host`,
    // which may be the logger's context, goes away. A test that has destroyed the handle itself
    // leaves null here, which korvane_destroy ignores.
    korvane_destroy(handle);
    PlatformTest::TearDown();
  }

  void Listen() { ASSERT_EQ(korvane_set_logger(handle, &Recorder::Log, &host), KORVANE_OK); }
  // The ASSERT leaves this helper and not the test that called it: after a failed Init() the test
  // body runs on, with the failure recorded.
  void Init() {
    char error[256] = "";
    ASSERT_EQ(korvane_init(handle, error, sizeof error, nullptr), KORVANE_OK) << error;
  }
  // Asks for the count first and then copies the records one by one. These are separate calls, so
  // the count fits the records as long as no other thread makes the handle rediscover in between.
  // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value.
  std::vector<Record> Catalogue(uint8_t* win81 = nullptr) {
    size_t count = 0;
    char error[256] = "";
    EXPECT_EQ(korvane_catalogue(handle, &count, win81, error, sizeof error, nullptr), KORVANE_OK) << error;
    std::vector<Record> records;
    for (size_t i = 0; i < count; ++i) {
      korvane_module m{};
      EXPECT_EQ(korvane_catalogue_module(handle, i, &m, error, sizeof error, nullptr), KORVANE_OK) << error;
      // Four texts are dereferenced at once, since each record must have them; path and
      // no_path_reason stay optional, because a record has one or the other.
      records.push_back({m.location, m.level, m.type, m.flow, m.property_pin_id, *Optional(m.module_guid),
                         *Optional(m.device_id), *Optional(m.endpoint_name), *Optional(m.endpoint_guid),
                         Optional(m.path), Optional(m.no_path_reason)});
    }
    return records;
  }

  korvane_handle* handle = nullptr;
  Recorder host;
};

// The expected logs are kept as wide strings, while the callback receives UTF-8; this brings them
// to the form that Recorder::Texts() returns.
std::vector<std::string> Utf8(const std::vector<std::wstring>& log) {
  std::vector<std::string> texts;
  for (const std::wstring& message : log) texts.push_back(unicode::ToUtf8(message));
  return texts;
}

// Neither call takes a handle, so a plain TEST without a simulated machine is enough.
TEST(KorvaneCVersion, NamesTheInterfaceAndTheLibrary) {
  EXPECT_EQ(korvane_interface_version(), static_cast<uint32_t>(KORVANE_C_INTERFACE_VERSION));
  EXPECT_STREQ(korvane_library_version(), KORVANE_VERSION_TEXT);
}

// Each result has its own text, and a value that is none of them is named so.
TEST(KorvaneCResultText, NamesEachResultAndAnyOtherValue) {
  // The last two rows are values that no result has: a small positive one and the lowest int32_t.
  // They must get the fallback text rather than a null pointer or a neighbour's text.
  const struct {
    int32_t result;
    const char* text;
  } cases[] = {
      {KORVANE_OK, "korvane_c: the call succeeded"},
      {KORVANE_FAILED, "korvane_c: the operation failed (the call's error text says why)"},
      {KORVANE_EXCEPTION,
       "korvane_c: the library raised an exception, caught at the interface (the call's error text is its text)"},
      {KORVANE_BAD_ARGUMENT,
       "korvane_c: an argument was refused before the library was called (a null handle, text or pointer, text "
       "that is not UTF-8, an index beyond the catalogue)"},
      {KORVANE_MORE_DATA, "korvane_c: the block is larger than the buffer given (the size it needs has been written)"},
      {KORVANE_MISUSE,
       "korvane_c: the handle was used wrongly (destroyed, being destroyed, not made by korvane_create, or destroyed "
       "from inside its own logger); nothing was done"},
      {2, "korvane_c: not a result of this interface"},
      {INT32_MIN, "korvane_c: not a result of this interface"},
  };
  for (const auto& c : cases) EXPECT_STREQ(korvane_result_text(c.result), c.text) << c.result;
}

TEST_F(KorvaneCTest, InitLogsThroughTheCallbackAndFindsAnEmptyCatalogue) {
  Listen();
  // Both start with values that the library would not write, to show that a successful call
  // touches neither the buffer nor the needed size.
  char error[64] = "untouched";
  size_t needed = 12345;
  ASSERT_EQ(korvane_init(handle, error, sizeof error, &needed), KORVANE_OK);
  EXPECT_STREQ(error, "untouched");
  EXPECT_EQ(needed, 12345u);
  EXPECT_EQ(host.Texts(), Utf8(kFirstInitLog));
  for (const Logged& entry : host.entries) EXPECT_EQ(entry.level, KORVANE_LOG_INFO);
  // The lines the plain C host under Wine must print for the same log.
  std::vector<LogEntry> entries;
  // The golden comparison takes wide entries, so the received UTF-8 is converted back. FromUtf8
  // refuses malformed bytes, so this also checks that each logged line is valid UTF-8.
  for (const Logged& entry : host.entries) {
    std::wstring units;
    size_t badAt = 0;
    ASSERT_TRUE(unicode::FromUtf8(entry.text, units, badAt));
    entries.push_back({entry.level, units});
  }
  ExpectMatchesGolden(entries, KORVANE_FIXTURE_DATA "/first-init.log");
  // 7 is neither answer of the flag, so the 1 below must have been written by the call, even
  // though the catalogue has no records.
  uint8_t win81 = 7;
  EXPECT_TRUE(Catalogue(&win81).empty());
  EXPECT_EQ(win81, 1);
}

TEST_F(KorvaneCTest, BeforeInitTheCatalogueIsEmpty) {
  uint8_t win81 = 7;
  EXPECT_TRUE(Catalogue(&win81).empty());
  // The Windows version flag is still 0 although the simulated machine counts as 8.1: the value is
  // filled in by Init(), not read when the catalogue is asked for.
  EXPECT_EQ(win81, 0);
}

TEST_F(KorvaneCTest, ANullLoggerSilencesTheLibrary) {
  // A recorder is attached first, so the empty log shows that null replaces an earlier logger, and
  // not merely that none was ever set.
  Listen();
  ASSERT_EQ(korvane_set_logger(handle, nullptr, nullptr), KORVANE_OK);
  Init();
  EXPECT_TRUE(host.entries.empty());
}

TEST_F(KorvaneCTest, OperationsReachTheModuleAndFailWithTheClassText) {
  // The device has to be there before Init(), which runs the discovery that fills the catalogue.
  control_machine::AddDspSpeakers(*machine);
  Init();
  char error[256] = "untouched";
  const uint8_t block[3] = {1, 2, 3};
  ASSERT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", block, sizeof block, error, sizeof error, nullptr),
            KORVANE_OK);
  uint8_t read[3] = {};
  ASSERT_EQ(korvane_get_parameters(handle, kFwPath.c_str(), "12", read, sizeof read, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(std::memcmp(read, block, sizeof block), 0);
  // The module's status is 1 on a fresh machine, so reading back 0 shows that the write arrived.
  // The 9 below would remain if the read wrote nothing.
  ASSERT_EQ(korvane_set_module_status(handle, kFwPath.c_str(), 0, error, sizeof error, nullptr), KORVANE_OK);
  uint8_t status = 9;
  ASSERT_EQ(korvane_get_module_status(handle, kFwPath.c_str(), &status, error, sizeof error, nullptr), KORVANE_OK);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(error, "untouched");

  size_t needed = 0;
  // The failing path is not ASCII, so the size is checked in bytes of UTF-8, not in characters;
  // the 1 added below is for the terminating zero.
  EXPECT_EQ(korvane_get_module_status(handle, kPathNowhere.c_str(), &status, error, sizeof error, &needed),
            KORVANE_FAILED);
  EXPECT_EQ(error, kNotFound + kPathNowhere);
  EXPECT_EQ(needed, kNotFound.size() + kPathNowhere.size() + 1);
  EXPECT_EQ(status, 0);  // untouched on failure
}

// A status read that does not succeed, whatever the reason, leaves the
// host's byte as the host set it.
TEST_F(KorvaneCTest, AFailedStatusReadLeavesTheHostsByteAlone) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  korvane_handle* destroyed = korvane_create();
  ASSERT_EQ(korvane_destroy(destroyed), KORVANE_OK);
  // Each row stops a status read at a different stage: no match, a GUID that cannot be parsed, a
  // driver error after the module was found, text refused at the interface, and a handle that is
  // gone. In "ab\xC3(" the byte C3 opens a two-byte sequence, and "(" cannot continue it.
  const struct {
    const char* name;
    korvane_handle* handle;
    std::string path;
    bool driverFails;
    korvane_result result;
  } cases[] = {
      {"NoSuchModule", handle, kPathNowhere, false, KORVANE_FAILED},
      {"MalformedGuid", handle, "a/b/c/not-a-guid/EFX", false, KORVANE_EXCEPTION},
      {"DriverFails", handle, kFwPath, true, KORVANE_FAILED},
      {"PathNotUtf8", handle, "ab\xC3(", false, KORVANE_BAD_ARGUMENT},
      {"DestroyedHandle", destroyed, kFwPath, false, KORVANE_MISUSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.driverFails) winsim::InjectFault({"IKsControl::KsProperty", 0, winsim::FaultKind::Fail, E_FAIL});
    // 0xA5 is neither 0 nor 1, so a status written by mistake, or a byte cleared up front, would
    // show.
    uint8_t status = 0xA5;
    char error[256] = "";
    EXPECT_EQ(korvane_get_module_status(c.handle, c.path.c_str(), &status, error, sizeof error, nullptr), c.result)
        << error;
    EXPECT_EQ(status, 0xA5);
    // Cleared in every round, so that the driver's fault reaches neither a later row nor the
    // successful read after the loop.
    winsim::ClearFaults();
  }
  // The counterpart to the table: the same starting byte does change once the read succeeds.
  // Without it, a call that never wrote the status would pass as well.
  uint8_t status = 0xA5;
  ASSERT_EQ(korvane_get_module_status(handle, kFwPath.c_str(), &status, nullptr, 0, nullptr), KORVANE_OK);
  EXPECT_EQ(status, 1);
}

// One thread reads the catalogue while the other's calls miss and
// rediscover, replacing the object's catalogue each time: the copy is taken
// under the object's call lock, so every read is whole (the thread sanitizer
// build watches for the race itself).
TEST_F(KorvaneCTest, CatalogueReadsAreWholeWhileAnotherThreadRediscovers) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Count and record come from two calls, and the catalogue may be replaced between them. The
      // checks still hold because each discovery finds the same single module. The texts in m are
      // compared after the call has returned, so they must not point into the catalogue being
      // replaced.
      size_t count = 0;
      korvane_module m{};
      if (korvane_catalogue(handle, &count, nullptr, nullptr, 0, nullptr) != KORVANE_OK || count != 1 ||
          korvane_catalogue_module(handle, 0, &m, nullptr, 0, nullptr) != KORVANE_OK ||
          Optional(m.path) != kFwPath || Optional(m.module_guid) != "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}") {
        ++wrong;
      }
      ++reads;
    }
  });
  // Taken after Init(), so that the difference at the end counts the enumerations caused by the
  // misses and leaves out the first discovery.
  const unsigned discoveriesBefore = winsim::CallCount("IMMDeviceEnumerator::EnumAudioEndpoints");
  int misses = 0;
  // Runs until both sides have done at least 100 rounds. Counting misses alone could end the loop
  // before the reader thread had been scheduled, and nothing would have overlapped.
  while (misses < 100 || reads.load() < 100) {
    uint8_t status = 0;
    if (korvane_get_module_status(handle, kPathNowhere.c_str(), &status, nullptr, 0, nullptr) != KORVANE_FAILED) {
      ++wrong;
    }
    ++misses;
  }
  done = true;
  // Joined before `wrong` is judged, so that the reader's last round is counted too.
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each miss rediscovered.
  EXPECT_GE(winsim::CallCount("IMMDeviceEnumerator::EnumAudioEndpoints") - discoveriesBefore,
            static_cast<unsigned>(misses));
}

// One handle, texts that follow each other and differ a little: each call
// answers for its own texts, whatever the one before passed.
TEST_F(KorvaneCTest, EachCallAnswersForItsOwnTexts) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  std::string sameLength = kFwPath;
  // The path ends in "4a51}/MFX", so the sixth character from the end is the GUID's last digit: 1
  // becomes 0, and the text keeps its length. A comparison by length, or by the beginning of the
  // text, would take it for kFwPath.
  sameLength[sameLength.size() - 6] = '0';  // another module GUID, the same length
  // The endpoint name one letter longer and one shorter ("espeakers").
  const std::size_t name = kFwPath.find("espeakers");
  // "espeakers" has nine letters, so inserting at name + 9 gives "espeakerss", and erasing at name
  // + 8 gives "espeaker".
  const std::string longer = std::string(kFwPath).insert(name + 9, "s");
  const std::string shorter = std::string(kFwPath).erase(name + 8, 1);
  // The good path returns between the bad ones, so a text or an outcome kept from the previous
  // call would give a wrong answer in one of the rows. Byte positions in the UTF-8 errors count
  // from 0: in "ab\xC3(" the bad byte is number 2, in "1\xFF" number 1.
  const struct {
    std::string path;
    std::string parameter;
    int32_t result;
    std::string error;
  } calls[] = {
      {kFwPath, "12", KORVANE_OK, ""},
      {sameLength, "12", KORVANE_FAILED, kNotFound + sameLength},
      {kFwPath, "12", KORVANE_OK, ""},
      {longer, "12", KORVANE_FAILED, kNotFound + longer},
      {shorter, "12", KORVANE_FAILED, kNotFound + shorter},
      {kFwPath, "1x", KORVANE_FAILED, "Invalid parameterId format: 1x"},
      {"ab\xC3(", "12", KORVANE_BAD_ARGUMENT, "korvane_c: the module path is not valid UTF-8 (byte 2)"},
      {kFwPath, "1\xFF", KORVANE_BAD_ARGUMENT, "korvane_c: the parameter id is not valid UTF-8 (byte 1)"},
      {kFwPath, "12", KORVANE_OK, ""},
  };
  uint8_t block[3] = {1, 2, 3};
  ASSERT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", block, sizeof block, nullptr, 0, nullptr),
            KORVANE_OK);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.path + " " + c.parameter);
    char error[512] = "";
    // Zeroed in each round, so that a matching block must come from this very call and not from an
    // earlier row.
    uint8_t read[3] = {};
    EXPECT_EQ(korvane_get_parameters(handle, c.path.c_str(), c.parameter.c_str(), read, sizeof read, error,
                                     sizeof error, nullptr),
              c.result);
    EXPECT_EQ(error, c.error);
    if (c.result == KORVANE_OK) {
      EXPECT_EQ(std::memcmp(read, block, sizeof block), 0);
    }
  }
}

// A buffer too small gets the text cut at a character boundary, and the size
// it needs, with which the call is made again.
TEST_F(KorvaneCTest, ASmallErrorBufferGetsWholeCharactersAndTheSizeNeeded) {
  Init();
  const std::string whole = kNotFound + kPathNowhere;
  // The prefix has 49 bytes and "hdaudio/" 8, so the letter starts at byte 57 and cut is 58. The
  // buffer of 59 bytes has room for 58 bytes of text and the zero, which would split the letter;
  // the text must therefore stop after 57 bytes.
  const size_t cut = whole.find("Η") + 1;  // inside the two bytes of the Greek letter
  // Filled with 'x' rather than zeros, so the terminating zero that std::string looks for has to
  // come from the call.
  std::vector<char> error(cut + 1, 'x');
  size_t needed = 0;
  EXPECT_EQ(korvane_set_module_status(handle, kPathNowhere.c_str(), 1, error.data(), error.size(), &needed),
            KORVANE_FAILED);
  EXPECT_EQ(std::string(error.data()), whole.substr(0, cut - 1));
  // An ASSERT, because the value sizes the buffer of the next call. That buffer is exactly as
  // large as needed, which shows that the size reported includes the terminating zero.
  ASSERT_EQ(needed, whole.size() + 1);
  error.assign(needed, 'x');
  EXPECT_EQ(korvane_set_module_status(handle, kPathNowhere.c_str(), 1, error.data(), error.size(), &needed),
            KORVANE_FAILED);
  EXPECT_EQ(std::string(error.data()), whole);
  // No buffer at all: only the size.
  needed = 0;
  EXPECT_EQ(korvane_set_module_status(handle, kPathNowhere.c_str(), 1, nullptr, 0, &needed), KORVANE_FAILED);
  EXPECT_EQ(needed, whole.size() + 1);
}

TEST_F(KorvaneCTest, AnExceptionInTheLibraryBecomesItsCodeAndText) {
  // No device is added: the path is rejected while it is being parsed, so an empty catalogue is
  // enough to reach the exception.
  Init();
  char error[128] = "";
  // The module GUID element is read without a "Modules" before it.
  EXPECT_EQ(korvane_set_module_status(handle, "a/b/c/not-a-guid/EFX", 1, error, sizeof error, nullptr),
            KORVANE_EXCEPTION);
  EXPECT_STREQ(error, "Invalid module path: invalid module GUID format");
}

TEST_F(KorvaneCTest, InitPassesAFailedActivationAsAnException) {
  control_machine::AddDspSpeakers(*machine);
  // E_NOINTERFACE is 0x80004002, the number in the text below. The speakers are added first so
  // that there is a device to activate. The fault is injected before Init(), whose discovery makes
  // the activation.
  winsim::InjectFault({"IMMDevice::Activate", 1, winsim::FaultKind::Fail, E_NOINTERFACE});
  Listen();
  char error[128] = "";
  EXPECT_EQ(korvane_init(handle, error, sizeof error, nullptr), KORVANE_EXCEPTION);
  EXPECT_STREQ(error, "Device activation failed! Result: 0x80004002");
}

TEST_F(KorvaneCTest, InitInASingleThreadedApartmentFailsWithTheComText) {
  // This puts the thread in a single-threaded apartment. COM refuses a later request for another
  // model on the same thread with RPC_E_CHANGED_MODE, 0x80010106, which is the code in the
  // expected text.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  char error[128] = "";
  EXPECT_EQ(korvane_init(handle, error, sizeof error, nullptr), KORVANE_FAILED);
  EXPECT_STREQ(error, "Failed to initialize COM! Result: 0x80010106");
  // The handle is destroyed before this test gives up its own COM initialisation. Setting it to
  // null keeps TearDown() from destroying the same handle twice.
  korvane_destroy(handle);
  handle = nullptr;
  CoUninitialize();
}

// One row of the table. The call is a plain function pointer, so the lambdas that fill it cannot
// capture anything: what they need comes through the parameters or from namespace scope.
struct BadCall {
  const char* name;
  korvane_result (*call)(korvane_handle* handle, char* error, size_t size);
  const char* text;
};

// A non-null target for rows in which the data or status pointer is not the argument at fault.
uint8_t gByte = 0;

class KorvaneCBadArgument : public KorvaneCTest, public ::testing::WithParamInterface<BadCall> {};

// Initialised first, so that the refusal comes from the argument in the row and not from the state
// of the handle. No device is added, which leaves the catalogue with 0 records for the row that
// asks beyond it.
TEST_P(KorvaneCBadArgument, IsRefusedWithOurText) {
  Init();
  char error[160] = "";
  EXPECT_EQ(GetParam().call(handle, error, sizeof error), KORVANE_BAD_ARGUMENT);
  EXPECT_STREQ(error, GetParam().text);
}

// The name in each row becomes the end of the test's name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, KorvaneCBadArgument,
    ::testing::Values(
        BadCall{"NullHandle", [](korvane_handle*, char* e, size_t n) { return korvane_init(nullptr, e, n, nullptr); },
                "korvane_c: the handle is null"},
        BadCall{"NullPath",
                [](korvane_handle* h, char* e, size_t n) {
                  // In each row one argument is wrong and the rest would pass the interface. The
                  // path "a" in other rows is valid UTF-8 that names no module; those rows still
                  // get KORVANE_BAD_ARGUMENT, so the arguments are checked before the module is
                  // looked up.
                  return korvane_set_module_status(h, nullptr, 1, e, n, nullptr);
                },
                "korvane_c: the module path is null"},
        BadCall{"PathNotUtf8",
                [](korvane_handle* h, char* e, size_t n) {
                  return korvane_set_module_status(h, "ab\xC3(", 1, e, n, nullptr);
                },
                "korvane_c: the module path is not valid UTF-8 (byte 2)"},
        BadCall{"PathWithAnEncodedSurrogate",
                [](korvane_handle* h, char* e, size_t n) {
                  // ED A0 80 is the three-byte pattern for U+D800, a surrogate, which UTF-8 does
                  // not allow. The position reported is where the sequence starts, right after the
                  // "a".
                  return korvane_get_module_status(h, "a\xED\xA0\x80", &gByte, e, n, nullptr);
                },
                "korvane_c: the module path is not valid UTF-8 (byte 1)"},
        BadCall{"NullParameterId",
                [](korvane_handle* h, char* e, size_t n) {
                  // Null data with size 0 is a valid empty block, so the parameter id is the one
                  // thing wrong here.
                  return korvane_set_parameters(h, "a", nullptr, nullptr, 0, e, n, nullptr);
                },
                "korvane_c: the parameter id is null"},
        BadCall{"ParameterIdNotUtf8",
                [](korvane_handle* h, char* e, size_t n) {
                  return korvane_get_parameters(h, "a", "\xFF", &gByte, 1, e, n, nullptr);
                },
                "korvane_c: the parameter id is not valid UTF-8 (byte 0)"},
        BadCall{"NullSize",
                [](korvane_handle* h, char* e, size_t n) {
                  return korvane_read_parameters(h, "a", "12", &gByte, nullptr, e, n, nullptr);
                },
                "korvane_c: the size pointer is null"},
        BadCall{"NullStatus",
                [](korvane_handle* h, char* e, size_t n) {
                  return korvane_get_module_status(h, "a", nullptr, e, n, nullptr);
                },
                "korvane_c: the status pointer is null"},
        BadCall{"RecordBeyondTheCatalogue",
                [](korvane_handle* h, char* e, size_t n) {
                  // Left uninitialised because the call is refused before a record is written.
                  // Index 0 is already too high for an empty catalogue. The row after this one
                  // uses the same index with a null record and gets the pointer's text, so the
                  // pointer is checked before the index.
                  korvane_module m;
                  return korvane_catalogue_module(h, 0, &m, e, n, nullptr);
                },
                "korvane_c: record 0 is beyond the catalogue's 0 record(s)"},
        BadCall{"NullRecord",
                [](korvane_handle* h, char* e, size_t n) { return korvane_catalogue_module(h, 0, nullptr, e, n, nullptr); },
                "korvane_c: the record pointer is null"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(KorvaneCTest, ANullErrorBufferWithASizeIsRefusedUntouched) {
  // With no usable buffer the call reports through its result alone: the needed size is left as it
  // was, unlike a null buffer with size 0, which is a plain request for the size.
  size_t needed = 77;
  EXPECT_EQ(korvane_init(handle, nullptr, 16, &needed), KORVANE_BAD_ARGUMENT);
  EXPECT_EQ(needed, 77u);
  EXPECT_EQ(korvane_set_logger(nullptr, nullptr, nullptr), KORVANE_BAD_ARGUMENT);
  korvane_destroy(nullptr);
}

// Every non-zero size with a null block is refused in the class's words,
// one byte as well as many; the module keeps its block.
TEST_F(KorvaneCTest, NullBlocksGoToTheClassAsTheyAre) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  char error[256] = "";
  const uint8_t kept[2] = {0x5A, 0xA5};
  ASSERT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", kept, sizeof kept, error, sizeof error, nullptr),
            KORVANE_OK)
      << error;
  // The sizes run up to the largest uint64_t, so the refusal has to come before anything is
  // allocated or added to the size. The number must also appear in the text unshortened.
  for (const uint64_t size : {uint64_t{1}, uint64_t{2}, uint64_t{4}, uint64_t{8}, uint64_t{64000}, UINT64_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", nullptr, size, error, sizeof error, nullptr),
              KORVANE_FAILED);
    EXPECT_EQ(std::string(error), "SetParameters(): data is null but size is " + std::to_string(size) +
                                      "; nothing was sent");
    EXPECT_EQ(korvane_get_parameters(handle, kFwPath.c_str(), "12", nullptr, size, error, sizeof error, nullptr),
              KORVANE_FAILED);
    EXPECT_EQ(std::string(error), "GetParameters(): data is null but size is " + std::to_string(size) +
                                      "; nothing was read");
  }
  // The two bytes written at the start are still there, so none of the refused writes reached the
  // module.
  uint8_t read[2] = {};
  ASSERT_EQ(korvane_get_parameters(handle, kFwPath.c_str(), "12", read, sizeof read, error, sizeof error, nullptr),
            KORVANE_OK)
      << error;
  EXPECT_EQ(std::memcmp(read, kept, sizeof kept), 0);
  // Null is refused just when a size claims that there is data: with size 0 both directions
  // succeed.
  ASSERT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", nullptr, 0, error, sizeof error, nullptr), KORVANE_OK)
      << error;
  ASSERT_EQ(korvane_get_parameters(handle, kFwPath.c_str(), "12", nullptr, 0, error, sizeof error, nullptr), KORVANE_OK)
      << error;
}

// A host that does not know a block's size asks for it first (a null
// buffer), then reads; a buffer too small is told the size it needs.
TEST_F(KorvaneCTest, TheSizeQueryAnswersTheBlocksSizeThenReadsIt) {
  // Replaces the fixture's machine, which must happen before Init() discovers it.
  Use(winsim::BuildDemoLaptop());
  Init();
  const std::string speakers =
      "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX";
  char error[256] = "untouched";
  // With a null buffer the incoming value does not count as a capacity: 5 is less than the block's
  // 16 bytes, yet the call succeeds and overwrites it with 16. That value then serves as the
  // capacity of the next call.
  uint64_t size = 5;
  ASSERT_EQ(korvane_read_parameters(handle, speakers.c_str(), "12", nullptr, &size, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(size, 16u);
  std::vector<uint8_t> block(16, 0xee);
  ASSERT_EQ(korvane_read_parameters(handle, speakers.c_str(), "12", block.data(), &size, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(block, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                         0xdd, 0xee, 0xff}));
  EXPECT_STREQ(error, "untouched");
  // A larger buffer takes the block and says how much of it that is.
  std::vector<uint8_t> larger(32, 0x5a);
  // The size goes in as the capacity, 32, and comes out as the length of the block, 16. Byte 16,
  // the first one beyond the block, must keep its filler.
  size = larger.size();
  ASSERT_EQ(korvane_read_parameters(handle, speakers.c_str(), "12", larger.data(), &size, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), larger.begin()));
  EXPECT_EQ(larger[16], 0x5a);

  // Eight bytes cannot take the 16-byte block. Nothing is copied, not even the part that would
  // fit, and size changes from 8 to the 16 needed, so the host can allocate and call again.
  std::vector<uint8_t> small(8, 0x5a);
  size = small.size();
  EXPECT_EQ(korvane_read_parameters(handle, speakers.c_str(), "12", small.data(), &size, error, sizeof error, nullptr),
            KORVANE_MORE_DATA);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(small, std::vector<uint8_t>(8, 0x5a));
  EXPECT_STREQ(error, "korvane_c: the block holds 16 bytes, more than the 8 bytes of data");

  // APO blocks: the FX property value, of any size, none at all included.
  const std::string apo = "func_01&ven_abcd&dev_1234/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX";
  const std::string key = "{a1b2c3d4-0000-4000-8000-000000000003},9";
  // The same key is the parameter id in the call and the name of the registry value here. It is
  // widened char by char, which is right because it is plain ASCII.
  machine->SetBinary(control_machine::kSpeakersFx, std::wstring(key.begin(), key.end()), {7, 8, 9});
  ASSERT_EQ(korvane_read_parameters(handle, apo.c_str(), key.c_str(), nullptr, &size, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(size, 3u);
  // An empty value counts as a block of 0 bytes and is read with success; a value that does not
  // exist is a failure, as the table below shows.
  machine->SetBinary(control_machine::kSpeakersFx, std::wstring(key.begin(), key.end()), {});
  size = 9;
  ASSERT_EQ(korvane_read_parameters(handle, apo.c_str(), key.c_str(), small.data(), &size, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(size, 0u);

  // Failures are the class's, with its texts; the size is left alone.
  const struct {
    std::string path;
    const char* parameter;
    std::string text;
  } failures[] = {
      {speakers, "99", "Call to GetModuleParameterData() failed! Result: 0x80070490"},
      {speakers, "x", "Invalid parameterId format: x"},
      {apo, "{a1b2c3d4-0000-4000-8000-000000000003},7", "Call to GetApoPropertyBinaryBlob() failed"},
      {kPathNowhere, "12", kNotFound + kPathNowhere},
  };
  for (const auto& failure : failures) {
    // Set anew for each row. A failed read leaves it at 77, whereas KORVANE_MORE_DATA writes the
    // size needed, so a host may trust the size after that result but not after KORVANE_FAILED.
    size = 77;
    EXPECT_EQ(korvane_read_parameters(handle, failure.path.c_str(), failure.parameter, nullptr, &size, error,
                                      sizeof error, nullptr),
              KORVANE_FAILED);
    EXPECT_EQ(error, failure.text);
    EXPECT_EQ(size, 77u);
  }
}

// Every path the catalogue offers resolves to its own record, and a record
// that an earlier one shadows has none; the records hold what the log's dump
// holds.
TEST_F(KorvaneCTest, TheDemoCataloguesPathsAddressTheirModules) {
  Use(winsim::BuildDemoLaptop());
  Listen();
  Init();
  const std::vector<Record> records = Catalogue();
  ASSERT_FALSE(records.empty());
  std::string dump;
  // Each match overwrites the one before, so the last dump in the log is the one compared.
  for (const Logged& entry : host.entries) {
    if (entry.text.rfind("=======", 0) == 0) dump = entry.text;
  }
  size_t paths = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    // Rebuilds the text that the dump prints for this record, number included, so a record that is
    // out of order fails as well as one with a wrong field.
    const std::string heading = "Module #" + std::to_string(i) + ": \n* Module GUID: " + r.moduleGuid +
                                "\n* DeviceId: " + r.deviceId + "\n* EndpointName: " + r.endpointName +
                                "\n* Audio Endpoint GUID: " + r.endpointGuid + "\n* Location (0 = UNKNOWN, 1 = FW, 2 = APO): " +
                                std::to_string(r.location) + "\n* Level (0 = NOT_WRAPPED, 1 = WRAPPED): " +
                                std::to_string(r.level) + "\n* Type (0 = LFX, 1 = SFX, 2 = MFX, 3 = EFX): " +
                                std::to_string(r.type) + "\n* Flow (0 = Render, 1 = Capture): " +
                                std::to_string(r.flow) + "\n* Property pin ID (FW modules only): " +
                                std::to_string(r.pin) + "\n";
    EXPECT_NE(dump.find(heading), std::string::npos) << heading;
    // Comparing the two flags for inequality demands exactly one of them: a path, or the reason
    // why there is none.
    EXPECT_NE(r.path.has_value(), r.noPathReason.has_value());
    if (!r.path) continue;
    ++paths;
    // Resolved against the stored catalogue (whether the module answers a
    // status request is the module's business).
    host.entries.clear();
    // The result is not checked, on purpose: the log shows whether the path was resolved. It was
    // cleared just before, so it holds the lines of this one call.
    uint8_t status = 0;
    korvane_get_module_status(handle, r.path->c_str(), &status, nullptr, 0, nullptr);
    const std::vector<std::string> log = host.Texts();
    EXPECT_NE(std::find(log.begin(), log.end(), "MATCHING MODULE FOUND"), log.end()) << *r.path;
    // The resolver logs one "NO MATCH" per record before the one it takes:
    // the path takes this very record.
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), "NO MATCH")), i) << *r.path;
    EXPECT_EQ(std::find(log.begin(), log.end(), "AudioModulesUtils: DiscoverAudioModules() starting..."), log.end());
  }
  EXPECT_GT(paths, 0u);
  // An ASSERT, because the next line indexes record 12. That record agrees with record 10 in all
  // that a path can express, and the resolver takes the first match, so a path for it would reach
  // the wrong module.
  ASSERT_EQ(records.size(), 13u);
  EXPECT_EQ(records[12].noPathReason,
            "its module path names module #10 first (the same module GUID, type, endpoint name and device id)");
}

// The path rules themselves are the module path's unit tests; here the two
// answers reach the host.
TEST_F(KorvaneCTest, TheCataloguePathFollowsTheWindowsVersion) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  std::vector<Record> records = Catalogue();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, KORVANE_TYPE_MFX);
  EXPECT_EQ(records[0].path, kFwPath);
  EXPECT_FALSE(records[0].noPathReason.has_value());

  // Windows 8 is version 6.2 and 8.1 is 6.3. The same handle is initialised again, which must read
  // the version anew and rebuild the catalogue: the module is unchanged, but its path is gone.
  machine->SetWindowsVersion({6, 2, 0});
  Init();
  uint8_t win81 = 7;
  records = Catalogue(&win81);
  EXPECT_EQ(win81, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].path.has_value());
  EXPECT_EQ(records[0].noPathReason,
            "MFX modules have no module path before Windows 8.1 (one \"Subpaths\" means LFX there)");
}

// A lone surrogate in the platform's text comes out as U+FFFD, in the log
// and in the catalogue alike.
TEST_F(KorvaneCTest, LoneSurrogatesComeOutAsReplacementCharacters) {
  control_machine::AddDspAdapter(*machine);
  winsim::EndpointDesc speakers;
  speakers.guid = control_machine::kSpeakers;
  speakers.name = L"Speakers";
  speakers.connectedTo = std::make_pair(control_machine::kAdapter, 3u);
  std::wstring value = control_machine::kSpeakersPath;
  // Inserted before the last three characters, which turns "espeakers" into "espeak", the lone
  // surrogate and "ers".
  value.insert(value.size() - 3, 1, static_cast<wchar_t>(0xD800));
  speakers.properties = winsim::RegistryValues{{control_machine::kDevicePathValue, control_machine::Text(value)}};
  winsim::AddEndpoint(*machine, speakers);
  Listen();
  Init();
  const std::vector<Record> records = Catalogue();
  ASSERT_EQ(records.size(), 1u);
  // The literal is in two parts because a hex escape runs on over hex digits: without the break,
  // the "e" of "ers" would become part of \xBD.
  EXPECT_EQ(records[0].endpointName, "espeak\xEF\xBF\xBD" "ers");
  // UTF-8 cannot carry the path that names it.
  EXPECT_FALSE(records[0].path.has_value());
  // The replacement character does not convert back to the surrogate, so a path built from the
  // converted name would not match the module. The record therefore gives this reason instead of a
  // path.
  EXPECT_EQ(records[0].noPathReason,
            "the device id or endpoint name holds a lone UTF-16 surrogate, which UTF-8 cannot carry, so no module "
            "path in UTF-8 names this module");
  bool logged = false;
  for (const Logged& entry : host.entries) logged = logged || entry.text.find("espeak\xEF\xBF\xBD" "ers") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A callback that calls back into its handle: an operation gets the class's
// refusal, the catalogue copy is made.
struct CallingBack {
  korvane_handle* handle = nullptr;
  int32_t statusResult = 99;
  std::string statusError;
  int32_t catalogueResult = 99;
  static void KORVANE_C_CALL Log(void* context, unsigned char, const char* text, size_t) {
    auto* self = static_cast<CallingBack*>(context);
    // Reacts to the one message that ends Init(), when the catalogue is already filled. Other
    // messages return at once, so lines logged by the calls below do not start them again.
    if (std::strcmp(text, "Korvane DLL: Init() completed successfully.") != 0) return;
    char error[128] = "";
    uint8_t status = 0;
    // kFwPath would resolve from outside the logger, so the failure is due to the place of the
    // call and not to its arguments.
    self->statusResult = korvane_get_module_status(self->handle, kFwPath.c_str(), &status, error, sizeof error, nullptr);
    self->statusError = error;
    size_t count = 0;
    self->catalogueResult = korvane_catalogue(self->handle, &count, nullptr, error, sizeof error, nullptr);
  }
};

TEST_F(KorvaneCTest, ALoggerMayCallBackIntoItsHandle) {
  control_machine::AddDspSpeakers(*machine);
  CallingBack back;
  back.handle = handle;
  ASSERT_EQ(korvane_set_logger(handle, &CallingBack::Log, &back), KORVANE_OK);
  Init();
  // Both results start at 99, so these checks also fail if the callback never ran.
  EXPECT_EQ(back.statusResult, KORVANE_FAILED);
  EXPECT_EQ(back.statusError, "Korvane DLL: a call from inside the logger is not allowed");
  EXPECT_EQ(back.catalogueResult, KORVANE_OK);
  EXPECT_EQ(Catalogue().size(), 1u);
}

// A callback that, as its handle's parameter call begins, makes calls with
// other texts: on a second handle (allowed) and on its own (refused). The
// outer call's converted texts must come through both untouched.
struct NestedTexts {
  korvane_handle* own = nullptr;
  korvane_handle* other = nullptr;
  int32_t otherResult = 99;
  std::string otherError;
  int32_t ownResult = 99;
  std::string ownError;
  std::vector<std::string> log;
  static void KORVANE_C_CALL Log(void* context, unsigned char, const char* text, size_t length) {
    auto* self = static_cast<NestedTexts*>(context);
    self->log.emplace_back(text, length);
    // The 35 characters are the message up to "called"; the rest holds the path and the parameter
    // id, which vary. The nested calls do not come back here: `other` has no logger, and the call
    // on `own` is a read, not a SetParameters().
    if (std::strncmp(text, "Korvane DLL: SetParameters() called", 35) != 0) return;
    char error[256] = "";
    uint8_t block[1] = {7};
    self->otherResult =
        korvane_set_parameters(self->other, kPathNowhere.c_str(), "99", block, 1, error, sizeof error, nullptr);
    self->otherError = error;
    self->ownResult = korvane_get_parameters(self->own, kPathNowhere.c_str(), "98", block, 1, error, sizeof error,
                                             nullptr);
    self->ownError = error;
  }
};

TEST_F(KorvaneCTest, CallsFromInsideTheLoggerLeaveTheOuterCallsTextsAlone) {
  control_machine::AddDspSpeakers(*machine);
  // Done before the logger is set, so the first line recorded is the one that opens
  // SetParameters().
  Init();
  korvane_handle* other = korvane_create();
  ASSERT_NE(other, nullptr);
  char error[256] = "";
  ASSERT_EQ(korvane_init(other, error, sizeof error, nullptr), KORVANE_OK) << error;
  NestedTexts nested;
  nested.own = handle;
  nested.other = other;
  ASSERT_EQ(korvane_set_logger(handle, &NestedTexts::Log, &nested), KORVANE_OK);
  const uint8_t block[3] = {4, 5, 6};
  EXPECT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", block, sizeof block, error, sizeof error, nullptr),
            KORVANE_OK)
      << error;
  // The nested call on the second handle got as far as the lookup and failed there, while the one
  // on the same handle was turned away before it.
  EXPECT_EQ(nested.otherResult, KORVANE_FAILED);
  EXPECT_EQ(nested.otherError, kNotFound + kPathNowhere);
  EXPECT_EQ(nested.ownResult, KORVANE_FAILED);
  EXPECT_EQ(nested.ownError, "Korvane DLL: a call from inside the logger is not allowed");
  ASSERT_FALSE(nested.log.empty());
  EXPECT_EQ(nested.log.front(), "Korvane DLL: SetParameters() called\r\nmodulePath=" + kFwPath + "\r\nparameterId=12");
  const std::string resolving = "Calling FindMatchingAudioModule() for module path: " + kFwPath;
  // The outer call looks up its path after the nested calls have come and gone. One such line with
  // kFwPath intact shows that its converted text was not overwritten and that the first lookup
  // found the module.
  EXPECT_EQ(std::count(nested.log.begin(), nested.log.end(), resolving), 1);
  // The logger's context is a local of this test, and the handle lives until TearDown(), so it is
  // detached here. It also keeps the read below out of the recorded log.
  ASSERT_EQ(korvane_set_logger(handle, nullptr, nullptr), KORVANE_OK);
  uint8_t read[3] = {};
  ASSERT_EQ(korvane_get_parameters(handle, kFwPath.c_str(), "12", read, sizeof read, error, sizeof error, nullptr),
            KORVANE_OK);
  EXPECT_EQ(std::memcmp(read, block, sizeof block), 0);
  korvane_destroy(other);
}

// Threads that share a handle each get the answer for their own texts: one
// path resolves, the other is refused with itself in the text.
TEST_F(KorvaneCTest, ThreadsSharingAHandleKeepTheirOwnTexts) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  const uint8_t block[3] = {8, 9, 10};
  char error[256] = "";
  ASSERT_EQ(korvane_set_parameters(handle, kFwPath.c_str(), "12", block, sizeof block, error, sizeof error, nullptr),
            KORVANE_OK);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 2 read the block, threads 1 and 3 ask for a path that has no match. The
      // misses make the shared handle rediscover, so the reads must also succeed while the
      // catalogue is being replaced.
      const bool resolves = t % 2 == 0;
      for (int i = 0; i < 25; ++i) {
        char text[256] = "";
        uint8_t read[3] = {};
        if (resolves) {
          if (korvane_get_parameters(handle, kFwPath.c_str(), "12", read, sizeof read, text, sizeof text, nullptr) !=
                  KORVANE_OK ||
              std::memcmp(read, block, sizeof block) != 0) {
            ++wrong;
          }
        } else if (korvane_get_parameters(handle, kPathNowhere.c_str(), "13", read, sizeof read, text, sizeof text,
                                          nullptr) != KORVANE_FAILED ||
                   text != kNotFound + kPathNowhere) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Threads share a handle: copies of the catalogue and operations interleave
// without a torn record (the thread sanitizer build watches the rest).
TEST_F(KorvaneCTest, ThreadsShareAHandle) {
  control_machine::AddDspSpeakers(*machine);
  Init();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        char error[256] = "";
        if (t % 2 == 0) {
          size_t count = 0;
          korvane_module m{};
          // Two calls again, with other threads in between. Here the operations use a path that
          // resolves, so this test covers copies beside ordinary calls, while the rediscovery test
          // covers copies beside a catalogue being replaced.
          if (korvane_catalogue(handle, &count, nullptr, error, sizeof error, nullptr) != KORVANE_OK || count != 1 ||
              korvane_catalogue_module(handle, 0, &m, error, sizeof error, nullptr) != KORVANE_OK ||
              m.type != KORVANE_TYPE_MFX) {
            ++wrong;
          }
        } else {
          uint8_t status = 0;
          if (korvane_get_module_status(handle, kFwPath.c_str(), &status, error, sizeof error, nullptr) !=
              KORVANE_OK) {
            ++wrong;
          }
        }
      }
    });
  }
  // All threads must be done before `wrong` is read, and before TearDown() destroys the handle
  // they share.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
