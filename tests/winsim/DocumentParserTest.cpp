// The machine-file parser: every text it takes is the document the standard
// parser makes of it, member order and number types included; what it does
// not take is refused as before (a duplicate member by its pointer, text that
// is not JSON by its line and column).
#include <gtest/gtest.h>

#include <string>

#include "machinefile/Document.h"

namespace {

using machinefile::Json;

// The same document, and numbers of the same type throughout.
void ExpectSame(const Json& ours, const Json& theirs, const std::string& text) {
  ASSERT_EQ(ours.type(), theirs.type()) << text;
  ASSERT_EQ(ours.dump(), theirs.dump()) << text;
  if (ours.is_structured()) {
    auto a = ours.begin();
    for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b) ExpectSame(*a, *b, text);
  }
}

TEST(DocumentParserTest, TakesWhatTheStandardParserTakesAsItDoes) {
  const std::string big(70000, 'a');
  const char* texts[] = {
      "{}", " [ ] ", "{\"a\": 1, \"b\": [true, false, null], \"c\": {\"d\": \"e\"}}",
      // Numbers: each kind as the standard parser types it.
      "[0, -0, 7, -7, 18446744073709551615, -9223372036854775808, 18446744073709551616, -9223372036854775809]",
      "[1.5, -2e3, 0.25E-2]",
      // Escapes, the BMP by \u, a pair of surrogates, UTF-8 as it is.
      R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\u0000", "\ud83d\ude00", "é€😀", "{2}.\\\\?\\hdaudio"])",
      "\xEF\xBB\xBF{\"after a byte-order mark\": 1}",
      // Many members, some with short names alike.
      "{\"1\": 1, \"2\": 2, \"3\": 3, \"4\": 4, \"5\": 5, \"6\": 6, \"7\": 7, \"8\": 8, \"9\": 9, \"10\": 10, "
      "\"11\": 1}",
  };
  for (const char* text : texts) ExpectSame(machinefile::ParseDocument(text), Json::parse(text), text);
  const std::string large = "{\"block\": \"" + big + "\"}";
  ExpectSame(machinefile::ParseDocument(large), Json::parse(large), "a long text");
}

TEST(DocumentParserTest, RefusesAsTheStandardParserDoesWithThePosition) {
  const struct {
    std::string text;
    std::string position;
    std::string problem;  // its start
  } cases[] = {
      {"{\"a\": 1, \"a\": 2}", "/a", "\"a\" is given twice"},
      {"{\"x\": [{\"1\": 0, \"2\": 0, \"3\": 0, \"4\": 0, \"5\": 0, \"6\": 0, \"7\": 0, \"8\": 0, \"9\": 0, "
       "\"2\": 1}]}",
       "/x/0/2", "\"2\" is given twice"},
      {"{\"a\": 01}", "line 1, column 8", "not valid JSON"},
      {"{\"a\": \"\\ud800\"}", "line 1, column 14", "not valid JSON"},
      {"{\"a\": \"\xC0\xAF\"}", "line 1, column 8", "not valid JSON"},
      {"{\"a\": \"tab\there\"}", "line 1, column 11", "not valid JSON"},
      {"{\"a\": 1} x", "line 1, column 10", "not valid JSON"},
      {"{\"a\": tru}", "line 1, column 10", "not valid JSON"},
      {"", "line 1, column 1", "not valid JSON"},
      {std::string(257, '['), "line 1, column 257", "arrays and objects nest deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    try {
      machinefile::ParseDocument(c.text);
      ADD_FAILURE() << "parsed " << c.text;
    } catch (const machinefile::Problem& problem) {
      EXPECT_EQ(problem.position, c.position) << c.text;
      EXPECT_EQ(problem.text.rfind(c.problem, 0), 0u) << c.text << ": " << problem.text;
    }
  }
  // Nesting to the bound is taken.
  const std::string deep = std::string(256, '[') + std::string(256, ']');
  ExpectSame(machinefile::ParseDocument(deep), Json::parse(deep), "256 levels");
}

}  // namespace
