// The tool's reading of what a user types: hex blocks, counts, UTF-8 at the
// edges, and the words a mistyped command was near.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Text.h"

namespace {

// Feeds the text helpers literal input and compares whole results, including the exact wording of
// messages, so rewording one in the tool means changing it here too. The hex and shell-word
// parsers return an optional and explain a refusal through the `problem` argument, which is
// checked only after a failure. RefuseNul throws instead, and the hint helpers return an empty
// string when they have nothing to say.
TEST(HexTest, BlocksAreReadAsTyped) {
  std::string problem;
  EXPECT_EQ(korvanectl::ParseHex("00ff10", problem), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  // A 0x prefix, either letter case and spaces between groups are all accepted.
  EXPECT_EQ(korvanectl::ParseHex("0xDE AD be ef", problem), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(korvanectl::ParseHex("", problem), std::vector<std::uint8_t>{});
  EXPECT_FALSE(korvanectl::ParseHex("abc", problem).has_value());
  EXPECT_EQ(problem, "it has an odd number of hex digits (3); each byte takes two");
  // Two digits in total would make one byte if spaces were skipped; each group has to be even by
  // itself, and the message names the odd one.
  EXPECT_FALSE(korvanectl::ParseHex("0 f", problem).has_value());
  EXPECT_EQ(problem, "'0' has an odd number of hex digits; each byte takes two");
  EXPECT_FALSE(korvanectl::ParseHex("12-34", problem).has_value());
  // Positions count from 1, so the dash at index 2 is reported as 3.
  EXPECT_EQ(problem, "'-' at position 3 is not a hex digit");
  EXPECT_EQ(korvanectl::HexDump({}), "");
  // The hex column is padded to its full width even for a short row, which keeps the text column
  // in place, and the zero byte shows as a dot.
  EXPECT_EQ(korvanectl::HexDump({0x41, 0x00}), "00000000  41 00                                             |A.|\n");
}

TEST(TextTest, Utf8AndUtf16MeetAtTheEdges) {
  // U+1F3B5 lies beyond 16 bits, so it becomes a surrogate pair: less 0x10000 it is 0xf3b5, whose
  // top ten bits give 0xd83c and low ten 0xdfb5. The pair is expected whatever the width of
  // wchar_t.
  EXPECT_EQ(korvanectl::Widen("a\xc3\xa9\xf0\x9f\x8e\xb5"),
            (std::wstring{L'a', wchar_t(0xe9), wchar_t(0xd83c), wchar_t(0xdfb5)}));
  EXPECT_EQ(korvanectl::Narrow(std::wstring{L'a', wchar_t(0xe9), wchar_t(0xd83c), wchar_t(0xdfb5)}),
            "a\xc3\xa9\xf0\x9f\x8e\xb5");
  // Broken input is replaced, never passed on half.
  EXPECT_EQ(korvanectl::Widen("\xc3"), std::wstring(1, wchar_t(0xfffd)));
  EXPECT_EQ(korvanectl::Narrow(std::wstring(1, wchar_t(0xd800))), "\xef\xbf\xbd");
  const std::wstring fffd(1, wchar_t(0xfffd));
  // Overlong, an encoded surrogate, beyond U+10FFFF, a stray continuation
  // byte, a sequence cut short: each bad byte is one replacement.
  EXPECT_EQ(korvanectl::Widen("\xc0\x80"), fffd + fffd);
  // Its bits would decode to U+D800, a surrogate, which UTF-8 may not carry.
  EXPECT_EQ(korvanectl::Widen("\xed\xa0\x80"), fffd + fffd + fffd);
  // Its bits would decode to U+110000, one past the last code point.
  EXPECT_EQ(korvanectl::Widen("\xf4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of the
  // \x80 escape.
  EXPECT_EQ(korvanectl::Widen("\x80" "a"), fffd + L"a");
  EXPECT_EQ(korvanectl::Widen("\xf0\x9f\x8e"), fffd + fffd + fffd);
  EXPECT_EQ(korvanectl::Widen("\xe2\x82\xac"), std::wstring(1, wchar_t(0x20ac)));
  // A high surrogate before anything but a low one stands alone.
  EXPECT_EQ(korvanectl::Narrow(std::wstring{wchar_t(0xd83c), L'a', wchar_t(0xdfb5)}), "\xef\xbf\xbd" "a\xef\xbf\xbd");
  // 0x7ff is the last value that fits two UTF-8 bytes and 0x800 the first that needs three.
  EXPECT_EQ(korvanectl::Narrow(std::wstring{wchar_t(0x7ff), wchar_t(0x800)}), "\xdf\xbf\xe0\xa0\x80");
  EXPECT_EQ(korvanectl::ParseCount("4294967295"), 4294967295ull);
  EXPECT_FALSE(korvanectl::ParseCount("-1").has_value());
  EXPECT_FALSE(korvanectl::ParseCount("1e3").has_value());
  // Twenty nines exceed 64 bits, and the overflow has to be refused, not wrapped or clamped.
  EXPECT_FALSE(korvanectl::ParseCount("99999999999999999999").has_value());
}

TEST(TextTest, MistypedWordsFindWhatTheyMeant) {
  const std::vector<std::string> commands = {"modules", "get", "set", "enable", "disable", "status", "log", "help"};
  EXPECT_EQ(korvanectl::SimilarWords("modul", commands), (std::vector<std::string>{"modules"}));
  EXPECT_EQ(korvanectl::SimilarWords("stauts", commands), (std::vector<std::string>{"status"}));  // a swap
  // Both words are one letter away, and they come back in the order of the list.
  EXPECT_EQ(korvanectl::SimilarWords("et", commands), (std::vector<std::string>{"get", "set"}));
  // One swap gives "get"; "set" would take a changed letter as well and is not offered.
  EXPECT_EQ(korvanectl::SimilarWords("gte", commands), (std::vector<std::string>{"get"}));
  EXPECT_TRUE(korvanectl::SimilarWords("bogus", commands).empty());
  EXPECT_TRUE(korvanectl::SimilarWords("", commands).empty());
  EXPECT_TRUE(korvanectl::EqualIgnoringCase("FUNC_01&Ven", "func_01&vEN"));
  EXPECT_FALSE(korvanectl::EqualIgnoringCase("func_01", "func_02"));
  // A shared beginning is not enough; the lengths have to agree.
  EXPECT_FALSE(korvanectl::EqualIgnoringCase("func", "func_"));
}

// A path or file name wrapped in quotes the shell passed on, or with white
// space at an end, gets a hint; one typed on purpose gets none.
TEST(TextTest, QuotesAndWhiteSpaceAroundANameGetAHint) {
  // A lone quote mark gets no hint, since one character cannot be both the opening and the closing
  // quote, and neither does a pair of different marks.
  const struct {
    std::string text;
    std::string hint;
  } cases[] = {
      {"\"a/b\"", "it is wrapped in double quote marks, which reached the tool as part of it (quoted twice, or quoted "
                  "where the shell keeps quotes); leave the inner quotes out"},
      {"'a/b'", "it is wrapped in single quote marks, which reached the tool as part of it (quoted twice, or quoted "
                "where the shell keeps quotes); leave the inner quotes out"},
      {" a/b", "it begins with white space, which is part of it as typed"},
      {"a/b\t", "it ends with white space, which is part of it as typed"},
      {"a/b\n", "it ends with white space, which is part of it as typed"},
      {"a/b", ""},
      {"\"", ""},
      {"\"a/b'", ""},
      {"a \"b\" c", ""},
      {"", ""},
  };
  // The second argument becomes the subject of the hint's sentence.
  for (const auto& c : cases) EXPECT_EQ(korvanectl::TypingHint(c.text, "it"), c.hint) << c.text;
}

TEST(TextTest, TextWithANulInsideIsRefusedWhereItWouldBeCut) {
  EXPECT_NO_THROW(korvanectl::RefuseNul("func_01/espeakers", "the module path"));
  try {
    // The length is passed because building the string from the literal alone would stop at the
    // NUL and leave just "path".
    korvanectl::RefuseNul(std::string("path\0x", 6), "the module path");
    ADD_FAILURE() << "not refused";
  } catch (const korvanectl::UsageError& e) {
    // Bytes count from 1: four letters come first, so the NUL is byte 5.
    EXPECT_STREQ(e.what(), "the module path holds a NUL character (\\0) at byte 5, which would cut it short there: "
                           "'path\\0...'");
  }
  EXPECT_THROW(korvanectl::RefuseNul(std::string(1, '\0'), "argument 1"), korvanectl::UsageError);
}

TEST(TextTest, DidYouMeanNamesTheNearestWords) {
  const std::vector<std::string> options = {"--json", "--verbose", "--size", "--out", "--dry-run"};
  // The result opens with a semicolon so that it can follow an error message directly, and it is
  // empty when no word is near.
  EXPECT_EQ(korvanectl::DidYouMean("--jsn", options), "; did you mean '--json'?");
  EXPECT_EQ(korvanectl::DidYouMean("--dryrun", options), "; did you mean '--dry-run'?");
  EXPECT_EQ(korvanectl::DidYouMean("--zzzzzz", options), "");
  EXPECT_EQ(korvanectl::DidYouMean("et", {"get", "set"}), "; did you mean 'get' or 'set'?");
  EXPECT_EQ(korvanectl::DidYouMean("a", {"ab", "ac", "ad"}), "; did you mean 'ab', 'ac' or 'ad'?");
}

TEST(TextTest, ALineSplitsIntoWordsAsAShellSplitsThem) {
  using Words = std::vector<std::string>;
  // A '#' starts a comment only at the start of a word and unquoted, so a#b stays whole. A
  // backslash is literal in single quotes; in double quotes it escapes a quote, backslash, dollar
  // or backtick and otherwise stays, as in "c\d". An empty pair of quotes still makes a word.
  // Variables, the tilde and wildcards are left as typed.
  const struct {
    std::string line;
    Words words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"# a comment", {}},
      {"set @3 12 --hex 00ff  # then a comment", {"set", "@3", "12", "--hex", "00ff"}},
      {"a#b", {"a#b"}},
      {"func_01&ven_abcd/{5e5e}/SFX", {"func_01&ven_abcd/{5e5e}/SFX"}},
      {"'two words' \"and three here\"", {"two words", "and three here"}},
      {"'' \"\" x", {"", "", "x"}},
      {"pre'mid'\"dle\"post", {"premiddlepost"}},
      {"'#not' \"#a\" \\#comment", {"#not", "#a", "#comment"}},
      {"'a\\b' \"c\\d\" \"\\\"\\\\\\$\\`\"", {"a\\b", "c\\d", "\"\\$`"}},
      {"a\\ b\\'c", {"a b'c"}},
      {"$HOME ~ *.json", {"$HOME", "~", "*.json"}},
      {"tab\tparted", {"tab", "parted"}},
  };
  for (const auto& c : cases) {
    std::string problem;
    const std::optional<Words> words = korvanectl::ShellWords(c.line, problem);
    // ASSERT ends the test here, because the next line dereferences the result.
    ASSERT_TRUE(words.has_value()) << c.line << ": " << problem;
    EXPECT_EQ(*words, c.words) << c.line;
  }
  // Columns count from 1 and point at the opening quote. In the second row the escaped quote does
  // not close the string, so the one at column 3 is blamed.
  const struct {
    std::string line;
    std::string problem;
  } refused[] = {
      {"set 'open", "the quote (') at column 5 is not closed"},
      {"x \"a\\\"", "the quote (\") at column 3 is not closed"},
      {"trailing \\", "it ends in a backslash, which escapes nothing (lines do not continue)"},
  };
  for (const auto& c : refused) {
    std::string problem;
    EXPECT_FALSE(korvanectl::ShellWords(c.line, problem).has_value()) << c.line;
    EXPECT_EQ(problem, c.problem) << c.line;
  }
}

}  // namespace
