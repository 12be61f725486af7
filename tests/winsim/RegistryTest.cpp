// The registry functions over a machine's tree, and the machine's own edits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

const std::wstring kBase = L"SOFTWARE\\Korvane";

// An opened key, closed when the test is done with it.
class Key {
 public:
  Key() = default;
  // Two copies would close the same handle twice, and the second close fails with
  // ERROR_INVALID_HANDLE.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    // An open that failed leaves the handle null, and closing null is an error in itself, so an
    // unused Key makes no call.
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Gives the open functions the slot they write to. A handle already held is not closed first, so
  // a Key can take one successful open only; a second would overwrite the first and leave it
  // counted as open.
  HKEY* Put() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class RegistryTest : public PlatformTest {
 protected:
  // The path is taken relative to the from key, which is the local machine root unless a test
  // passes an opened key. The caller's Key owns the resulting handle.
  LONG Open(const std::wstring& path, Key& key, HKEY from = HKEY_LOCAL_MACHINE) {
    return RegOpenKeyExW(from, path.c_str(), 0, KEY_READ, key.Put());
  }
};

TEST_F(RegistryTest, MultimediaDeviceKeysExistOnEveryMachine) {
  for (const wchar_t* flow : {L"Render", L"Capture"}) {
    Key key;
    EXPECT_EQ(Open(std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") + flow, key),
              ERROR_SUCCESS)
        << "missing " << flow;
  }
}

struct OpenCase {
  const char* name;
  const wchar_t* path;
  LONG expected;
  friend std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }
};

class OpenKeyTest : public RegistryTest, public ::testing::WithParamInterface<OpenCase> {
 protected:
  // The tree is filled after the base set-up has run. Creating Alpha\Beta also creates Alpha on
  // the way, which is why the OtherCase row can open the middle key although no line here names it
  // alone.
  void SetUp() override {
    RegistryTest::SetUp();
    machine->CreateKey(kBase + L"\\Alpha\\Beta");
    machine->CreateKey(kBase + L"\\Locked\\Inner");
    // The key stays in the tree and only reading it is refused, so opening it gives
    // ERROR_ACCESS_DENIED and not ERROR_FILE_NOT_FOUND.
    machine->SetDenyRead(kBase + L"\\Locked", true);
  }
};

TEST_P(OpenKeyTest, BothOpenFunctionsAnswerAlike) {
  const OpenCase& c = GetParam();
  Key viaEx;
  Key viaPlain;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, viaEx.Put()), c.expected);
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, c.path, viaPlain.Put()), c.expected);
  // Both handles start as null, so this also shows that a failed open puts nothing in the slot.
  EXPECT_EQ(viaEx.Get() != nullptr, c.expected == ERROR_SUCCESS);
  EXPECT_EQ(viaPlain.Get() != nullptr, c.expected == ERROR_SUCCESS);
  // Both Keys are still in scope, so a success counts two open handles, one from each function. A
  // failed open must not be counted at all.
  EXPECT_EQ(winsim::Ledger().openRegistryKeys, c.expected == ERROR_SUCCESS ? 2 : 0);
}

// Each path component has to match a whole name, whatever its case: Alph does not find Alpha, and
// a missing Nobody ends the walk before its Alpha is looked for.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenKeyTest,
    ::testing::Values(OpenCase{"Exact", L"SOFTWARE\\Korvane\\Alpha\\Beta", ERROR_SUCCESS},
                      OpenCase{"OtherCase", L"software\\KORVANE\\aLpHa", ERROR_SUCCESS},
                      OpenCase{"MissingLeaf", L"SOFTWARE\\Korvane\\Alpha\\Gamma", ERROR_FILE_NOT_FOUND},
                      OpenCase{"MissingMiddle", L"SOFTWARE\\Nobody\\Alpha", ERROR_FILE_NOT_FOUND},
                      OpenCase{"PrefixOfAName", L"SOFTWARE\\Korvane\\Alph", ERROR_FILE_NOT_FOUND},
                      OpenCase{"Denied", L"SOFTWARE\\Korvane\\Locked", ERROR_ACCESS_DENIED}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, OpensRelativeToAKeyAndReopensTheSameKey) {
  machine->SetDword(kBase + L"\\Alpha\\Beta", L"Mark", 7);
  Key base;
  ASSERT_EQ(Open(kBase, base), ERROR_SUCCESS);
  Key beta;
  // The path starts at the opened base key, so it must not repeat SOFTWARE\Korvane. Its lower case
  // still finds Alpha\Beta.
  ASSERT_EQ(Open(L"alpha\\beta", beta, base.Get()), ERROR_SUCCESS);
  Key again;
  Key againEmpty;
  // A null path and an empty one both mean the key itself. Each open still gives a new handle,
  // which has to be closed separately from beta's.
  ASSERT_EQ(RegOpenKeyExW(beta.Get(), nullptr, 0, KEY_READ, again.Put()), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyW(beta.Get(), L"", againEmpty.Put()), ERROR_SUCCESS);
  EXPECT_NE(again.Get(), beta.Get());
  EXPECT_NE(againEmpty.Get(), beta.Get());
  // The four are base, beta, again and againEmpty.
  EXPECT_EQ(winsim::Ledger().openRegistryKeys, 4);
  // Mark was stored only under Alpha\Beta, so reading 7 through both handles proves that they lead
  // to that key and not to its parent.
  for (HKEY key : {again.Get(), againEmpty.Get()}) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    EXPECT_EQ(RegQueryValueExW(key, L"Mark", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(data, 7u);
  }
}

TEST_F(RegistryTest, ClosedHandleIsNoLongerAKey) {
  // A raw handle is used here because the test needs its value after closing it. A Key would close
  // it a second time when destroyed.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(winsim::Ledger().openRegistryKeys, 1);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(winsim::Ledger().openRegistryKeys, 0);

  Key child;
  DWORD count = 0;
  DWORD size = 0;
  wchar_t name[8];
  DWORD nameLength = 8;
  // SOFTWARE\Microsoft exists on the machine, so the stale handle alone can make this open fail.
  // The calls below give the same error for counting, enumerating, reading and closing again.
  EXPECT_EQ(RegOpenKeyExW(key, L"Microsoft", 0, KEY_READ, child.Put()), ERROR_INVALID_HANDLE);
  EXPECT_EQ(child.Get(), nullptr);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, L"", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, PredefinedRootNeedsNoClosingAndIsNotCounted) {
  // Closing the root succeeds however often it is done, and the root stays usable: the query below
  // still reads it. The count of open keys must not drop below zero either.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  DWORD subkeys = 0;
  EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);  // SOFTWARE
  EXPECT_EQ(winsim::Ledger().openRegistryKeys, 0);
}

TEST_F(RegistryTest, NullResultSlotIsAnInvalidParameter) {
  // The path is one that opens elsewhere in these tests, so the missing slot is the only cause of
  // the error.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE", nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, OpenKeyStaysReadableWhenDeletedOrItsMachineReplaced) {
  // Setting a value creates the key that holds it, along with any missing parents.
  machine->SetDword(kBase + L"\\Gone", L"Mark", 5);
  Key key;
  ASSERT_EQ(Open(kBase + L"\\Gone", key), ERROR_SUCCESS);
  // Deleting the base takes its whole subtree along, so Gone disappears from the tree while key
  // still refers to it.
  machine->DeleteKey(kBase);
  EXPECT_FALSE(machine->KeyExists(kBase + L"\\Gone"));
  winsim::Install(std::make_shared<winsim::Machine>());
  // The new machine has already replaced the old one as the installed machine, and this drops the
  // test's own reference to the old one. The open handle therefore has to keep the key's data
  // alive by itself.
  machine.reset();
  DWORD data = 0;
  DWORD size = sizeof(data);
  EXPECT_EQ(RegQueryValueExW(key.Get(), L"mark", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(data, 5u);
  Key reopened;
  // A new open looks in the installed machine, which never had this key.
  EXPECT_EQ(Open(kBase + L"\\Gone", reopened), ERROR_FILE_NOT_FOUND);
}

// ---- Enumeration -----------------------------------------------------------

std::vector<std::wstring> EnumerateSubkeys(HKEY key) {
  // Asks for index 0, 1, 2 and so on until the key reports that there are no more items. The
  // buffer takes names of up to 63 characters plus the terminator.
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[64];
    // The call replaces the capacity with the length of the name, so this has to be set again on
    // every round.
    DWORD length = 64;
    const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(result, ERROR_SUCCESS);
    // An unexpected error ends the loop too, since the same error at every index would otherwise
    // keep it running forever.
    if (result != ERROR_SUCCESS) break;
    EXPECT_EQ(std::wstring(name).size(), length);
    names.emplace_back(name, length);
  }
  return names;
}

TEST_F(RegistryTest, SubkeysComeInCaseInsensitiveOrderWithTheirOwnSpelling) {
  // Windows sorts by the upper-cased name, so '_' comes after every letter.
  for (const wchar_t* name : {L"beta", L"a_b", L"Gamma", L"aZ", L"Alpha"}) machine->CreateKey(kBase + L"\\" + name);
  // Creating a key that exists under another spelling adds the child but does not rename it: the
  // list below still says Alpha, and has it once.
  machine->CreateKey(kBase + L"\\ALPHA\\Child");  // the same key as Alpha
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);
  // Upper-cased, the names are ALPHA, AZ, A_B, BETA and GAMMA. Z is 0x5A and '_' is 0x5F, so aZ
  // comes before a_b. Comparing in lower case would put a_b first, as '_' lies below the 'l' of
  // alpha.
  EXPECT_EQ(EnumerateSubkeys(key.Get()), (std::vector<std::wstring>{L"Alpha", L"aZ", L"a_b", L"beta", L"Gamma"}));
}

// One handle walked index by index, backwards and again, while keys come and
// go between the calls: every index names what the key holds at that moment.
TEST_F(RegistryTest, EnumerationThroughOneHandleFollowsTheKeyAsItChanges) {
  for (const wchar_t* name : {L"B", L"D", L"F"}) machine->CreateKey(kBase + L"\\" + name);
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);
  // Returns the name, or '#' and the error code when there is none, so that one string comparison
  // covers both outcomes.
  const auto at = [&](DWORD index) {
    wchar_t name[8] = {};
    DWORD length = 8;
    const LONG result = RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    return result == ERROR_SUCCESS ? std::wstring(name, length) : L"#" + std::to_wstring(result);
  };
  EXPECT_EQ(at(0), L"B");
  EXPECT_EQ(at(1), L"D");
  EXPECT_EQ(at(0), L"B");
  EXPECT_EQ(at(2), L"F");
  // The new key sorts first and moves the others up by one: the list is now A, B, D, F.
  machine->CreateKey(kBase + L"\\A");
  EXPECT_EQ(at(2), L"D");
  EXPECT_EQ(at(3), L"F");
  // The list is A, B, F, so F moves down to index 2 and index 3 is past the end.
  machine->DeleteKey(kBase + L"\\D");
  EXPECT_EQ(at(2), L"F");
  EXPECT_EQ(at(3), L"#" + std::to_wstring(ERROR_NO_MORE_ITEMS));
  machine->CreateKey(kBase + L"\\B\\Child");  // below a subkey: the list stays
  EXPECT_EQ(at(1), L"B");
  // The list is A, B, d, F. Deleting D forgot its spelling, so the new one is used, while opening
  // by D still finds the key.
  machine->CreateKey(kBase + L"\\d");  // back, with its new spelling
  EXPECT_EQ(at(2), L"d");
  Key again;
  EXPECT_EQ(Open(kBase + L"\\D", again), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EnumerationNeedsRoomForTheTerminator) {
  machine->CreateKey(kBase + L"\\Alpha");
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);
  // The length goes in as a capacity that includes the terminator and comes out without it. Alpha
  // has 5 characters, so 5 is one too few and 6 just fits. A call that fails leaves the length as
  // it was passed.
  const struct {
    DWORD capacity;
    LONG expected;
    DWORD lengthAfter;
  } cases[] = {{0, ERROR_MORE_DATA, 0}, {5, ERROR_MORE_DATA, 5}, {6, ERROR_SUCCESS, 5}, {32, ERROR_SUCCESS, 5}};
  for (const auto& c : cases) {
    // The marks show whether a call that fails has written a part of the name.
    wchar_t name[32] = {L'#', L'#', L'\0'};
    DWORD length = c.capacity;
    EXPECT_EQ(RegEnumKeyExW(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), c.expected)
        << "capacity " << c.capacity;
    EXPECT_EQ(length, c.lengthAfter) << "capacity " << c.capacity;
    EXPECT_EQ(std::wstring(name), c.expected == ERROR_SUCCESS ? L"Alpha" : L"##") << "capacity " << c.capacity;
  }
  wchar_t name[32];
  DWORD length = 32;
  // The base has a single subkey, so index 1 is already past the end.
  EXPECT_EQ(RegEnumKeyExW(key.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, QueryInfoReportsCountsAndLongestEntries) {
  machine->CreateKey(kBase + L"\\Alpha");
  machine->CreateKey(kBase + L"\\LongerName\\Deeper\\AndDeeperStill");
  machine->SetDword(kBase, L"", 1);
  machine->SetString(kBase, L"Name12", L"abc");
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);
  wchar_t className[4] = {L'x', L'\0'};
  DWORD classLength = 4;
  // No correct answer is 99, so a count that should be zero passes only if the call has written
  // it.
  DWORD subkeys = 99, maxSubkey = 99, maxClass = 99, values = 99, maxValueName = 99, maxValueData = 99,
        security = 99;
  FILETIME written{1, 1};
  ASSERT_EQ(RegQueryInfoKeyW(key.Get(), className, &classLength, nullptr, &subkeys, &maxSubkey, &maxClass, &values,
                             &maxValueName, &maxValueData, &security, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(className), L"");
  EXPECT_EQ(classLength, 0u);
  EXPECT_EQ(subkeys, 2u);
  EXPECT_EQ(maxSubkey, 10u);  // LongerName, without terminator; deeper keys do not count
  EXPECT_EQ(maxClass, 0u);
  // The unnamed default value counts like any other, beside Name12.
  EXPECT_EQ(values, 2u);
  // Name12 has 6 characters, and the terminator is not counted. The longest data below does
  // include its terminator.
  EXPECT_EQ(maxValueName, 6u);
  EXPECT_EQ(maxValueData, 8u);  // "abc" and its terminator in UTF-16
  EXPECT_EQ(security, 0u);
  // The two halves joined by OR are zero only if both are, and both started as 1.
  EXPECT_EQ(written.dwLowDateTime | written.dwHighDateTime, 0u);
  // Each result is optional, so a call that asks for nothing still succeeds.
  EXPECT_EQ(RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

// ---- Values ----------------------------------------------------------------

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndNoNameIsTheDefaultValue) {
  machine->SetDword(kBase, L"", 11);
  machine->SetDword(kBase, L"Level", 22);
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);
  // Null and the empty name both reach the default value, 11. Levels and Leve show that a name is
  // compared over its whole length, not as a prefix.
  const struct {
    const wchar_t* name;
    LONG expected;
    DWORD value;
  } cases[] = {{nullptr, ERROR_SUCCESS, 11}, {L"", ERROR_SUCCESS, 11},          {L"Level", ERROR_SUCCESS, 22},
               {L"LEVEL", ERROR_SUCCESS, 22}, {L"Levels", ERROR_FILE_NOT_FOUND, 0}, {L"Leve", ERROR_FILE_NOT_FOUND, 0}};
  for (const auto& c : cases) {
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // A std::wstring cannot be made from a null pointer, so the row without a name gets a label of
    // its own.
    const std::wstring label = c.name != nullptr ? c.name : L"(no name)";
    EXPECT_EQ(RegQueryValueExW(key.Get(), c.name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), c.expected)
        << label;
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(data, c.value);
    }
  }
}

TEST_F(RegistryTest, ValueDataNeedsABufferOfItsWholeSize) {
  machine->SetString(kBase, L"Text", L"abc");  // 8 bytes
  Key key;
  ASSERT_EQ(Open(kBase, key), ERROR_SUCCESS);

  DWORD type = REG_NONE;
  DWORD size = 0;
  // Without a data buffer the call only reports type and size, so a size of 0 on entry is no error
  // here.
  ASSERT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 8u);
  // With every result left out the call merely tells whether the value exists.
  EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  const std::vector<BYTE> stored{'a', 0, 'b', 0, 'c', 0, 0, 0};
  const struct {
    DWORD capacity;
    LONG expected;
  } cases[] = {{0, ERROR_MORE_DATA}, {7, ERROR_MORE_DATA}, {8, ERROR_SUCCESS}, {12, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    // The filler shows exactly which bytes were written. With a capacity of 7 all twelve must keep
    // it, because nothing is stored in part; with 12 the last four must keep it.
    std::vector<BYTE> buffer(12, 0xEE);
    DWORD bufferSize = c.capacity;
    type = REG_NONE;
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, &type, buffer.data(), &bufferSize), c.expected)
        << "capacity " << c.capacity;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "capacity " << c.capacity;
    // The size needed is reported even when the buffer is too small, so a caller can allocate 8
    // bytes and ask again.
    EXPECT_EQ(bufferSize, 8u) << "capacity " << c.capacity;
    std::vector<BYTE> expected(12, 0xEE);
    if (c.expected == ERROR_SUCCESS) std::copy(stored.begin(), stored.end(), expected.begin());
    EXPECT_EQ(buffer, expected) << "capacity " << c.capacity;
  }
  BYTE byte = 0;
  // A buffer without a size is refused, since its capacity cannot be known.
  EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
}

// ---- The machine's side ----------------------------------------------------

TEST_F(RegistryTest, StringDataIsUtf16LittleEndianWithATerminator) {
  // 0x1F600 lies above 0xFFFF: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and
  // lower ten 0xDE00, each stored low byte first. That row needs a wchar_t wider than 16 bits to
  // hold the character in one unit.
  const struct {
    std::wstring text;
    std::vector<BYTE> bytes;
  } cases[] = {
      {L"", {0, 0}},
      {L"ab", {'a', 0, 'b', 0, 0, 0}},
      {std::wstring(1, static_cast<wchar_t>(0x20AC)), {0xAC, 0x20, 0, 0}},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // a surrogate pair
  };
  for (const auto& c : cases) EXPECT_EQ(winsim::StringData(c.text), c.bytes) << "text of " << c.text.size() << " units";
}

TEST_F(RegistryTest, MachineEditsReachValuesWhateverTheCase) {
  machine->SetDword(kBase, L"Level", 0x01020304);
  // Numbers are stored low byte first, whatever the order in the source.
  EXPECT_EQ(machine->GetValue(kBase, L"level")->data, (std::vector<BYTE>{4, 3, 2, 1}));
  // Writing under another spelling replaces the one value, both its type and its data: four bytes
  // become one.
  machine->SetBinary(kBase, L"LEVEL", {9});
  const std::optional<winsim::RegistryValue> replaced = machine->GetValue(L"software\\korvane", L"Level");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(replaced->data, std::vector<BYTE>{9});

  // Removing the value leaves its key in place, as the check on the key below shows.
  machine->DeleteValue(kBase, L"LeVeL");
  EXPECT_FALSE(machine->GetValue(kBase, L"Level"));
  EXPECT_TRUE(machine->KeyExists(L"software\\KORVANE"));
  EXPECT_FALSE(machine->GetValue(kBase + L"\\Nowhere", L"Level"));
  EXPECT_FALSE(machine->KeyExists(kBase + L"\\Nowhere"));  // reading creates nothing
}

}  // namespace
