// The layout every machine-file writer gives a document: a container of plain
// values on one line while it fits in 120 columns, a line a member otherwise,
// and texts and numbers as JSON writes them.
#include <gtest/gtest.h>

#include <string>

#include "machinefile/Document.h"
#include "machinefile/Forms.h"

namespace {

TEST(DocumentLayoutTest, LaysADocumentOutAsItsWritersDo) {
  const std::string fits(111, 'x');  // {"k": "…"} ends in column 120
  const struct {
    std::string document;
    std::string text;
  } cases[] = {
      {R"({"k": ")" + fits + R"("})", R"({"k": ")" + fits + "\"}\n"},
      {R"({"k": ")" + fits + R"(x"})", "{\n  \"k\": \"" + fits + "x\"\n}\n"},
      // A member's name counts towards its line.
      {R"({"a": {"b": [1, 2]}, "long name": {"k": ")" + std::string(97, 'x') + R"("}})",
       "{\n  \"a\": {\"b\": [1, 2]},\n  \"long name\": {\n    \"k\": \"" + std::string(97, 'x') + "\"\n  }\n}\n"},
      // Escapes in names and texts; each kind of number; empty containers.
      {R"({"n\"a\u00e9": "t\tx\u0001\\", "x": [-1, 18446744073709551615, 2.5, true, null, {}, []]})",
       "{\n  \"n\\\"a\xc3\xa9\": \"t\\tx\\u0001\\\\\",\n  \"x\": [-1, 18446744073709551615, 2.5, true, null, {}, []]\n}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machinefile::DocumentText(machinefile::ParseDocument(c.document)), c.text) << c.document;
  }
}

}  // namespace
