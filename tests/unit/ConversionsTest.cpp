#include "addressing/Conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "PlatformFixture.h"
#include "addressing/Messages.h"

using namespace korvane::addressing;

namespace {

constexpr GUID kSample{0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}};

struct SplitCase {
  std::wstring text;
  std::vector<std::wstring> elements;
};

class SplitStringTest : public ::testing::TestWithParam<SplitCase> {};

// A separator closes an element, and the rest after the last separator counts only if it is not
// empty. So "a//" gives "a" and one empty element, "/" gives one empty element and empty text
// gives none.
TEST_P(SplitStringTest, KeepsInnerEmptyElementsAndDropsOneTrailing) {
  EXPECT_EQ(SplitString(GetParam().text, L'/'), GetParam().elements);
}

INSTANTIATE_TEST_SUITE_P(Edges, SplitStringTest,
                         ::testing::Values(SplitCase{L"a//b", {L"a", L"", L"b"}}, SplitCase{L"/a", {L"", L"a"}},
                                           SplitCase{L"a/", {L"a"}}, SplitCase{L"/", {L""}}, SplitCase{L"", {}},
                                           SplitCase{L"a//", {L"a", L""}}, SplitCase{L"abc", {L"abc"}}));

class GuidTextTest : public PlatformTest {};

TEST_F(GuidTextTest, PrintsBracedLowerCase) {
  EXPECT_EQ(GuidToString(GUID{}), L"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(GuidToString(kSample), L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e}");
}

TEST_F(GuidTextTest, ParsesAnyLetterCaseToTheSameBytes) {
  const GUID upper = StringToGuid(L"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}");
  // The whole structure is compared as memory, which covers the byte order of the first three
  // fields as well as their values.
  EXPECT_EQ(0, std::memcmp(&upper, &kSample, sizeof(GUID)));
  EXPECT_EQ(GuidToString(upper), L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e}");
}

TEST_F(GuidTextTest, RefusesTextThatIsNotABracedGuid) {
  for (const std::wstring text : {L"Modules", L"1da5d803-d492-4edd-8c23-e0c0ffee7f0e", L""}) {
    try {
      StringToGuid(text);
      // The failure is recorded without leaving the loop, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted a non-GUID text";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Call to CLSIDFromString() API failed with error code: 0x800401f3");
    }
  }
}

// The text is 38 characters of GUID plus two zeros, 40 in all; characters from the first zero on
// must not make the parse fail.
TEST_F(GuidTextTest, StopsAtTheFirstZeroCharacter) {
  std::wstring text = L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e}";
  text.push_back(L'\0');
  text.push_back(L'\0');
  EXPECT_EQ(StringToGuid(text), kSample);
}

// Each character takes two bytes, low byte first, so 0x1234 becomes 0x34, 0x12. Writing adds a
// terminator but reading does not strip one: the bytes {0, 0} come back as a string of length one,
// not as empty text.
TEST(ByteTextTest, RoundTripsUtf16LittleEndianWithTerminator) {
  EXPECT_EQ(WideStringToBytes(L""), (Bytes{0, 0}));
  EXPECT_EQ(WideStringToBytes(L"a\x1234"), (Bytes{'a', 0, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(BytesToWideString({0, 0}), std::wstring(1, L'\0'));
  EXPECT_EQ(BytesToWideString({}), L"");
  EXPECT_EQ(BytesToWideString({'a', 0, 'b'}), L"a");  // the odd byte is dropped
  EXPECT_EQ(BytesToWideString({0x34, 0x12}), L"\x1234");
}

struct DecimalCase {
  std::wstring text;
  int value;
};

class ShortDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ShortDecimalTest, ReadsLeadingNumber) { EXPECT_EQ(ParseShortDecimal(GetParam().text), GetParam().value); }

// The row with embedded zeros passes its length, because a plain literal would end at the first
// zero. The lowest value is written as a subtraction since 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Accepted, ShortDecimalTest,
                         ::testing::Values(DecimalCase{L"7", 7}, DecimalCase{L"  7", 7}, DecimalCase{L"7abc", 7},
                                           DecimalCase{L"+5", 5}, DecimalCase{L"-12", -12},
                                           DecimalCase{std::wstring(L"5\0\0", 3), 5},
                                           DecimalCase{L"\t\n 2147483647", 2147483647},
                                           DecimalCase{L"-2147483648", -2147483647 - 1},
                                           DecimalCase{L"000000000000000000001", 1},
                                           // Each white-space character the C library skips.
                                           DecimalCase{L" 12", 12}, DecimalCase{L"\t12", 12},
                                           DecimalCase{L"\n12", 12}, DecimalCase{L"\v12", 12},
                                           DecimalCase{L"\f12", 12}, DecimalCase{L"\r12", 12}));

TEST(ShortDecimalRefusalTest, NamesTheFailureAsTheStandardConversionDoes) {
  for (const std::wstring text : {L"", L"x5", L" ", L"-", L"+ 5", L",5"}) {
    try {
      ParseShortDecimal(text);
      ADD_FAILURE() << "accepted text without a number";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
  }
  // Past the limit on the last digit only, either sign.
  for (const std::wstring text : {L"2147483648", L"-2147483649", L"99999999999999999999", L"21474836470",
                                  L"-21474836480", L"-21474836489"}) {
    try {
      ParseShortDecimal(text);
      ADD_FAILURE() << "accepted a number out of range";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoi argument out of range");
    }
  }
}

// Hex prints no prefix and no leading zeros, and it affects just its own value: the 10 that
// follows it is still written in decimal.
TEST(MessageTest, WritesResultCodesAsTheirThirtyTwoBitPattern) {
  EXPECT_EQ(Compose("Result: 0x", Hex(static_cast<std::int32_t>(0x80010106u))), L"Result: 0x80010106");
  EXPECT_EQ(ComposeNarrow("code 0x", Hex(std::int32_t{5})), "code 0x5");
  EXPECT_EQ(Compose("n=", 12, " 0x", Hex(std::uint32_t{255}), " after=", 10), L"n=12 0xff after=10");
}

}  // namespace
