// Injected faults, call counters and the call record.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

using winsim::Fault;
using winsim::FaultKind;

// Drives the simulator's fault injection through the platform calls themselves: a test names a
// call, an occurrence and a kind of fault, makes the call, then checks its result, its out
// parameters and its count. The fixture supplies a COM class and a registry value, so that the
// calls have something to succeed on when no fault fires. One table of call names and lambdas
// serves both the parameterized failure test and the counter test. Faults, counts and the record
// are shared by the calls of a test, so where a test resets or installs decides which call is the
// first occurrence.
constexpr GUID kGuid{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};
constexpr CLSID kTestClass{0x6b1f0c2a, 0x44d3, 0x4e1b, {0x9a, 0x10, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
// One code stands for HRESULTs and registry results alike. It differs from 0 and 1, and from the
// -1 that some cases return when a side condition does not hold, so a match points to the injected
// fault.
constexpr LONG kCode = 0x4242;
const wchar_t* const kSoftware = L"SOFTWARE";

class FaultTest : public MtaTest {
 protected:
  // The base SetUp must run first, since the lines after it use the machine. The factory hands out
  // the reference QueryInterface adds and drops the one from Create, so a caller's single Release
  // frees the object, and a refused interface leaves none behind. The DWORD sits directly under
  // HKEY_LOCAL_MACHINE, so it can be queried without opening a key, which would add to the counts.
  void SetUp() override {
    MtaTest::SetUp();
    machine->RegisterClassFactory(kTestClass, [](const std::shared_ptr<winsim::Machine>&, REFIID riid, void** ppv) {
      winsim::TestKsControl* control = winsim::TestKsControl::Create();
      const HRESULT hr = control->QueryInterface(riid, ppv);
      control->Release();
      return hr;
    });
    machine->SetDword(L"", L"Value", 1);
  }
};

// Gives the result of the open, not of the close. The key starts null and is closed only if one
// was handed out, so the helper also serves when a fault makes the open fail.
LONG OpenAndClose() {
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoftware, 0, KEY_READ, &key);
  if (key != nullptr) RegCloseKey(key);
  return result;
}

// ---- Every faultable call fails with the code it is given ------------------

// Each invocation cleans up after itself should the fault not fire, and
// reports its result as a LONG: the HRESULT or registry code, or 0/1 for a
// BOOL or a pointer.
struct FailCase {
  // Names the call to the fault and the counter, and also becomes the test's name suffix. It must
  // therefore be unique in the table and hold only letters, digits or underscores, as GoogleTest
  // requires.
  const char* call;
  std::function<LONG()> invoke;
  LONG expected;
  friend std::ostream& operator<<(std::ostream& out, const FailCase& c) { return out << c.call; }
};

class FailTest : public FaultTest, public ::testing::WithParamInterface<FailCase> {};

// The fault aims at occurrence 1 and the count must end at 1, so a case's lambda has to reach the
// call it names exactly once.
TEST_P(FailTest, ReturnsTheInjectedCodeOnTheTargetedCall) {
  const FailCase& c = GetParam();
  winsim::ResetCallCounts();  // SetUp has entered COM already
  winsim::InjectFault({c.call, 1, FaultKind::Fail, kCode});
  EXPECT_EQ(c.invoke(), c.expected);
  EXPECT_EQ(winsim::CallCount(c.call), 1u);
}

const FailCase kFailCases[] = {
    {"CoInitializeEx",
     [] {
       const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
       // Read before CoUninitialize can change it. The fixture's own entry accounts for the 1; a 2
       // would mean that the failed call was counted, and the lambda then returns -1, which cannot
       // equal the expected code.
       const LONG count = winsim::ThreadComInitCount();
       if (SUCCEEDED(hr)) CoUninitialize();
       return count == 1 ? hr : -1;  // a failed start must not count
     },
     kCode},
    {"CoCreateInstance",
     [] {
       // Starting from a non-null address, the pointer can only end null if the failing call
       // clears it.
       int sentinel = 0;
       void* object = &sentinel;
       const HRESULT hr = CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, winsim::UuidOf<IUnknown>::value, &object);
       if (object != nullptr && SUCCEEDED(hr)) static_cast<IUnknown*>(object)->Release();
       return object == nullptr ? hr : -1;
     },
     kCode},
    {"CoTaskMemAlloc",
     [] {
       // The allocator has no result code, so the case reports 0 for a null pointer and 1 for a
       // block. Freeing null does nothing, so the free needs no check.
       void* block = CoTaskMemAlloc(4);
       CoTaskMemFree(block);
       return LONG{block != nullptr};
     },
     0},
    {"CLSIDFromString", [] { GUID guid{}; return CLSIDFromString(L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", &guid); },
     kCode},
    {"StringFromCLSID",
     [] {
       LPOLESTR text = nullptr;
       const HRESULT hr = StringFromCLSID(kGuid, &text);
       CoTaskMemFree(text);
       return text == nullptr ? hr : -1;
     },
     kCode},
    {"RegOpenKeyW",
     [] {
       // Calls RegOpenKeyW directly because the helper above goes through RegOpenKeyExW, which has
       // its own faults and count.
       HKEY key = nullptr;
       const LONG result = RegOpenKeyW(HKEY_LOCAL_MACHINE, kSoftware, &key);
       if (key != nullptr) RegCloseKey(key);
       return result;
     },
     kCode},
    {"RegOpenKeyExW", [] { return OpenAndClose(); }, kCode},
    {"RegQueryInfoKeyW",
     [] {
       DWORD count = 0;
       return RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
     },
     kCode},
    {"RegEnumKeyExW",
     [] {
       wchar_t name[32];
       DWORD length = 32;
       return RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
     },
     kCode},
    {"RegQueryValueExW",
     [] {
       DWORD size = 0;
       return RegQueryValueExW(HKEY_LOCAL_MACHINE, L"Value", nullptr, nullptr, nullptr, &size);
     },
     kCode},
    {"VerifyVersionInfoW",
     [] {
       // The major version stays 0 and the condition is "greater or equal", which any version
       // meets. FALSE can therefore come only from the fault.
       OSVERSIONINFOEXW info{};
       info.dwOSVersionInfoSize = sizeof(info);
       return LONG{VerifyVersionInfoW(&info, VER_MAJORVERSION,
                                      VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL))};
     },
     FALSE},
};

INSTANTIATE_TEST_SUITE_P(Calls, FailTest, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.call); });

// ---- Occurrences, counters and the record ----------------------------------

TEST_F(FaultTest, OnlyTheTargetedOccurrenceFails) {
  // Occurrences are counted per name: the opens are numbers 1, 2 and 3, and only number 2 matches.
  // The failed open counts too, hence the total of 3.
  winsim::InjectFault({"RegOpenKeyExW", 2, FaultKind::Fail, ERROR_ACCESS_DENIED});
  EXPECT_EQ(OpenAndClose(), ERROR_SUCCESS);
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenAndClose(), ERROR_SUCCESS);
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 3u);
  EXPECT_EQ(winsim::CallCount("RegOpenKeyW"), 0u);  // each name counts on its own
}

TEST_F(FaultTest, OccurrenceZeroTargetsEveryCall) {
  winsim::InjectFault({"RegOpenKeyExW", 0, FaultKind::Fail, ERROR_ACCESS_DENIED});
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
  winsim::ClearFaults();
  EXPECT_EQ(OpenAndClose(), ERROR_SUCCESS);
}

// Counters are found by the address of the literal naming the call: however
// many names have been counted, each keeps its own count, and a reset starts
// them all again.
TEST_F(FaultTest, EveryNameKeepsItsOwnCountAsMoreNamesAreCounted) {
  const auto countAll = [] {
    std::vector<unsigned> counts;
    for (const FailCase& c : kFailCases) counts.push_back(winsim::CallCount(c.call));
    return counts;
  };
  // The first pass asks for at least 1, not exactly 1, so a call that also counts another name is
  // allowed; the second pass must then double each count. The second round proves the reset:
  // without it a name called once a pass would go from 3 to 4 instead of doubling to 6.
  for (int round = 0; round < 2; ++round) {
    winsim::ResetCallCounts();
    for (const FailCase& c : kFailCases) c.invoke();
    const std::vector<unsigned> once = countAll();
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_GE(once[i], 1u) << kFailCases[i].call;
    for (const FailCase& c : kFailCases) c.invoke();
    std::vector<unsigned> doubled = once;
    for (unsigned& count : doubled) count *= 2;
    EXPECT_EQ(countAll(), doubled);
  }
}

// A reset clears the counts but keeps the fault, so the next open is occurrence 1 again and fails
// a second time.
TEST_F(FaultTest, ResetCountsOccurrencesAfresh) {
  winsim::InjectFault({"RegOpenKeyExW", 1, FaultKind::Fail, ERROR_ACCESS_DENIED});
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenAndClose(), ERROR_SUCCESS);
  winsim::ResetCallCounts();
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 0u);
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
}

// The E_FAIL given with each fault must not surface: this kind reports success and only withholds
// the result. The out parameters start non-null, so a null afterwards was written by the call.
TEST_F(FaultTest, NullResultSucceedsWithNothingHandedOut) {
  for (const char* call : {"CoCreateInstance", "RegOpenKeyExW", "StringFromCLSID", "CoTaskMemAlloc"}) {
    winsim::InjectFault({call, 1, FaultKind::NullResult, E_FAIL});
  }
  int sentinel = 0;
  void* object = &sentinel;
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, winsim::UuidOf<IUnknown>::value, &object), S_OK);
  EXPECT_EQ(object, nullptr);
  HKEY key = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoftware, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  wchar_t sentinelText = L'#';
  LPOLESTR text = &sentinelText;
  EXPECT_EQ(StringFromCLSID(kGuid, &text), S_OK);
  EXPECT_EQ(text, nullptr);
  // Succeeds in getting null only if this is the first counted allocation, so it also shows that
  // no call above used up the fault.
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
}

// SOFTWARE exists under the root, as the opens in other tests show, so the emptiness comes from
// the faults. The count starts at 99 to prove that 0 is written, and E_FAIL is again not returned.
TEST_F(FaultTest, EmptyListLeavesAKeyWithoutSubkeys) {
  winsim::InjectFault({"RegEnumKeyExW", 1, FaultKind::EmptyList, E_FAIL});
  winsim::InjectFault({"RegQueryInfoKeyW", 1, FaultKind::EmptyList, E_FAIL});
  wchar_t name[32];
  DWORD length = 32;
  EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  DWORD subkeys = 99;
  EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
}

// Occurrence 0 would hit every one of these calls if they could be faulted, so each must still do
// its work: the last reference goes, and the COM count returns to 1.
TEST_F(FaultTest, ReleasingCallsAreNeitherFailedNorCounted) {
  const char* const releasing[] = {"IUnknown::Release", "IKsControl::Release", "CoTaskMemFree",
                                   "PropVariantClear",  "RegCloseKey",         "CoUninitialize"};
  for (const char* call : releasing) winsim::InjectFault({call, 0, FaultKind::Fail, kCode});

  winsim::TestKsControl* control = winsim::TestKsControl::Create();
  EXPECT_EQ(control->Release(), 0u);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_LPWSTR;
  value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(wchar_t)));
  EXPECT_EQ(PropVariantClear(&value), S_OK);
  CoTaskMemFree(CoTaskMemAlloc(1));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSoftware, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // S_FALSE because the fixture has already entered COM on this thread; the count is 2 until
  // CoUninitialize.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  EXPECT_EQ(winsim::ThreadComInitCount(), 1);

  for (const char* call : releasing) EXPECT_EQ(winsim::CallCount(call), 0u) << call;
}

// Stopping keeps the record readable, and starting again empties it. RegCloseKey and CoTaskMemFree
// run while recording is on but leave no entry, so three names remain.
TEST_F(FaultTest, RecordKeepsTheOrderOfCallsMadeWhileOn) {
  OpenAndClose();  // before recording
  winsim::RecordCalls(true);
  GUID guid{};
  CLSIDFromString(L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", &guid);
  OpenAndClose();
  CoTaskMemFree(CoTaskMemAlloc(1));
  winsim::RecordCalls(false);
  OpenAndClose();  // after recording
  const std::vector<std::string> expected{"CLSIDFromString", "RegOpenKeyExW", "CoTaskMemAlloc"};
  EXPECT_EQ(winsim::RecordedCalls(), expected);

  winsim::RecordCalls(true);
  EXPECT_TRUE(winsim::RecordedCalls().empty());
  winsim::RecordCalls(false);
}

// The first open proves that the fault was in force, so the later success is due to the
// installation.
TEST_F(FaultTest, InstallingAMachineStartsWithoutFaultsOrCounts) {
  winsim::InjectFault({"RegOpenKeyExW", 0, FaultKind::Fail, ERROR_ACCESS_DENIED});
  winsim::RecordCalls(true);
  EXPECT_EQ(OpenAndClose(), ERROR_ACCESS_DENIED);
  // Installing the same machine again counts as a new start too.
  winsim::Install(machine);
  EXPECT_EQ(winsim::CallCount("RegOpenKeyExW"), 0u);
  EXPECT_TRUE(winsim::RecordedCalls().empty());
  EXPECT_EQ(OpenAndClose(), ERROR_SUCCESS);
  EXPECT_TRUE(winsim::RecordedCalls().empty());  // recording is off again
}

}  // namespace
