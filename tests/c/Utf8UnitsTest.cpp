// The UTF-8 the C interface takes, into the library's units: the ASCII run a
// text starts with is copied eight bytes at a time (and was once copied through
// a buffer of 128 units), so every run length around those steps meets every
// kind of byte that can end it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode/Unicode.h"

namespace {

struct Decoded {
  bool ok = true;
  std::wstring units;
  std::size_t badAt = 0;
};

// Byte by byte, as every text was decoded before the ASCII run was taken apart.
Decoded Plainly(const std::string& text) {
  Decoded out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto point = unicode::NextFromUtf8(text, at);
    if (!point) return {false, out.units, start};
    unicode::AppendUtf16(out.units, *point);
  }
  return out;
}

TEST(Utf8Units, EveryAsciiRunLengthMeetsEveryEnding) {
  const std::vector<std::string> endings = {
      "",                     // the text is all ASCII
      "\xC3\xA9",             // two bytes
      "\xE2\x82\xAC",         // three bytes
      "\xF0\x9F\x94\x8A",     // four bytes: a surrogate pair
      "\xC3(",                // a sequence cut short
      "\xED\xA0\x80",         // an encoded surrogate
      "\xC0\xAF",             // overlong
      "\x80",                 // a continuation byte first
      "\xF4\x90\x80\x80",     // beyond U+10FFFF
      "\xE2\x82",             // cut short by the end
  };
  const std::string after = "/Modules/{5e5e0c8e}/MFX";  // ASCII again after the ending
  for (std::size_t run : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 120, 127, 128, 129, 135, 136, 255, 256, 257, 300}) {
    std::string ascii;
    for (std::size_t k = 0; k < run; ++k) ascii.push_back(static_cast<char>(0x20 + (k * 7) % 0x5F));
    for (const std::string& ending : endings) {
      for (const std::string& text : {ascii + ending, ascii + ending + after}) {
        SCOPED_TRACE(::testing::Message() << "run " << run << ", ending of " << ending.size() << " byte(s), "
                                          << text.size() << " bytes in all");
        const Decoded expected = Plainly(text);
        std::wstring units = L"left over from an earlier call, longer than some of the texts here";
        std::size_t badAt = 12345;
        ASSERT_EQ(unicode::FromUtf8(text, units, badAt), expected.ok);
        if (expected.ok) {
          EXPECT_EQ(units, expected.units);
          EXPECT_EQ(badAt, 12345u);
        } else {
          EXPECT_EQ(badAt, expected.badAt);
        }
      }
    }
  }
}

TEST(Utf8Units, AsciiComesOutUnitForUnitAndTheRestDecoded) {
  std::wstring units;
  std::size_t badAt = 0;
  ASSERT_TRUE(unicode::FromUtf8("", units, badAt));
  EXPECT_EQ(units, L"");
  ASSERT_TRUE(unicode::FromUtf8(std::string("nul\0inside", 10), units, badAt));
  EXPECT_EQ(units, std::wstring(L"nul\0inside", 10));
  ASSERT_TRUE(unicode::FromUtf8("hdaudio/\xCE\x97\xCF\x87\xCE\xB5\xCE\xAF\xCE\xB1 \xF0\x9F\x94\x8A/x\x7F", units, badAt));
  EXPECT_EQ(units, std::wstring(L"hdaudio/\x0397\x03C7\x03B5\x03AF\x03B1 ") + wchar_t(0xD83D) + wchar_t(0xDD0A) + L"/x\x7F");
  EXPECT_FALSE(unicode::FromUtf8(std::string(70, 'a') + "\xFF", units, badAt));
  EXPECT_EQ(badAt, 70u);
}

}  // namespace
