// CLSIDFromString and StringFromCLSID: the braced form in and out, and the
// ProgIDs the machine registers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

// Checks the conversion between GUIDs and text in both directions, with this value as the expected
// result of the parses that succeed. A parameterized suite feeds single texts to the parser, while
// the other tests cover class lookup through the registry, null arguments and a round trip from
// GUID to text and back. Failed parses are checked for their output as well as their code: the
// destination must come back as the zero GUID.
constexpr GUID kGuid{0x8f1a2b3c, 0x4d5e, 0x4f60, {0x81, 0x72, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8}};

struct ParseCase {
  const char* name;
  const wchar_t* text;
  HRESULT expected;
  friend std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }
};

class ClsidFromStringTest : public PlatformTest, public ::testing::WithParamInterface<ParseCase> {};

// The destination starts as all ones, which is neither possible outcome. Leaving it untouched
// therefore fails the test both for accepted texts, which must give kGuid, and for refused ones,
// which must give zeros.
TEST_P(ClsidFromStringTest, AcceptsOnlyTheBracedForm) {
  const ParseCase& c = GetParam();
  GUID parsed{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  EXPECT_EQ(CLSIDFromString(c.text, &parsed), c.expected);
  EXPECT_EQ(parsed, SUCCEEDED(c.expected) ? kGuid : GUID{});
}

// The full form has 38 characters: 32 digits, 4 dashes and 2 braces. Several refused texts keep
// that length, such as the one with a 0 in place of the last dash, so a check of length and braces
// alone would not pass. This suite registers no ProgID that could make a refused text succeed.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClsidFromStringTest,
    ::testing::Values(
        ParseCase{"Lower", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", S_OK},
        ParseCase{"Upper", L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}", S_OK},
        ParseCase{"Mixed", L"{8f1A2b3C-4D5e-4f60-8172-93a4B5C6d7E8}", S_OK},
        ParseCase{"Unbraced", L"8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8", CO_E_CLASSSTRING},
        ParseCase{"NoClosingBrace", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8", CO_E_CLASSSTRING},
        ParseCase{"TrailingCharacter", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}x", CO_E_CLASSSTRING},
        ParseCase{"LeadingSpace", L" {8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", CO_E_CLASSSTRING},
        ParseCase{"OneDigitShort", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e}", CO_E_CLASSSTRING},
        ParseCase{"MisplacedDash", L"{8f1a2b3-c4d5e-4f60-8172-93a4b5c6d7e8}", CO_E_CLASSSTRING},
        ParseCase{"NotHex", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7g8}", CO_E_CLASSSTRING},
        ParseCase{"Parentheses", L"(8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8)", CO_E_CLASSSTRING},
        ParseCase{"EndsInsideAGroup", L"{8f1a2b3c-4d", CO_E_CLASSSTRING},
        ParseCase{"LastDashMissing", L"{8f1a2b3c-4d5e-4f60-8172093a4b5c6d7e8}", CO_E_CLASSSTRING},
        ParseCase{"DashInsideTheLastGroup", L"{8f1a2b3c-4d5e-4f60-8172-93a4b-c6d7e8}", CO_E_CLASSSTRING},
        // Characters beyond ASCII whose low byte is a hex digit ('0', 'A') are no digits.
        ParseCase{"WideCharacterOverADigit", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7\u0130" L"8}", CO_E_CLASSSTRING},
        ParseCase{"FullwidthLetter", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7\uFF41" L"8}", CO_E_CLASSSTRING},
        ParseCase{"Empty", L"", CO_E_CLASSSTRING}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

class GuidTextTest : public PlatformTest {};

// A text that is no braced GUID names a class by its registered ProgID, as on
// Windows: the default value of its CLSID key under SOFTWARE\Classes.
TEST_F(GuidTextTest, ARegisteredProgIdGivesItsClass) {
  // One usable registration and two that exist but cannot give a class: a string that is no GUID,
  // and a number where a string is needed.
  machine->SetString(L"SOFTWARE\\Classes\\Vendor.Tuner\\CLSID", L"", L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}");
  machine->SetString(L"SOFTWARE\\Classes\\Vendor.Broken\\CLSID", L"", L"not a GUID");
  machine->SetDword(L"SOFTWARE\\Classes\\Vendor.Number\\CLSID", L"", 1);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(L"Vendor.Tuner", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, kGuid));
  // The last text leads to a key that exists, but that key has no CLSID subkey of its own. The
  // destination is set to kGuid before each call, so the result left by the earlier success cannot
  // hide a missing reset.
  for (const wchar_t* text : {L"Vendor.Broken", L"Vendor.Number", L"Vendor.Missing", L"Vendor.Tuner\\CLSID"}) {
    clsid = kGuid;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID{}));
  }
}

// The text given with the null destination is well formed, so only the pointer can be the cause of
// the error.
TEST_F(GuidTextTest, NullArgumentsAreInvalid) {
  GUID parsed{};
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", nullptr), E_INVALIDARG);
  EXPECT_EQ(StringFromCLSID(kGuid, nullptr), E_INVALIDARG);
}

TEST_F(GuidTextTest, StringFromClsidIsBracedUpperCaseTaskMemory) {
  // The last row shows the padding and grouping: 0x0000000a becomes 0000000A, and the first two of
  // the eight trailing bytes, 01 and 00, form the group 0100.
  const struct {
    GUID guid;
    const wchar_t* text;
  } cases[] = {
      {kGuid, L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}"},
      {GUID{}, L"{00000000-0000-0000-0000-000000000000}"},
      {GUID{0x0000000a, 0x00b0, 0x0c00, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0}},
       L"{0000000A-00B0-0C00-0100-0000000000F0}"},
  };
  for (const auto& c : cases) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(c.guid, &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), c.text);
    // Exactly one block is outstanding in each round, which holds only because the round before
    // freed its text; a leak would show here as 2.
    EXPECT_EQ(winsim::Ledger().coTaskMemBlocks, 1);
    GUID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, c.guid);
    CoTaskMemFree(text);
  }
}

}  // namespace
