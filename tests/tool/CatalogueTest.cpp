// The tool's own reading of what the library logs and what a user types: the
// catalogue dump, the module path offered for each module, hex blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Catalogue.h"
#include "Text.h"

namespace {

using korvanectl::CatalogueEntry;

// Builds one record in the layout ParseCatalogueDump reads. Only the index, GUID, name, location
// and type vary. Level 1, flow 0 and pin 7 are fixed, and the first test expects exactly those
// values back.
std::wstring Record(int index, const std::wstring& guid, const std::wstring& name, int location, int type) {
  return L"Module #" + std::to_wstring(index) + L": \n* Module GUID: " + guid +
         L"\n* DeviceId: func_01&ven_abcd&dev_1234\n* EndpointName: " + name +
         L"\n* Audio Endpoint GUID: {8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}\n* Location (0 = UNKNOWN, 1 = FW, 2 = "
         L"APO): " +
         std::to_wstring(location) +
         L"\n* Level (0 = NOT_WRAPPED, 1 = WRAPPED): 1\n* Type (0 = LFX, 1 = SFX, 2 = MFX, " + L"3 = EFX): " +
         std::to_wstring(type) + L"\n* Flow (0 = Render, 1 = Capture): 0\n* Property pin ID (FW " +
         L"modules only): 7\n";
}

// The two totals are passed in rather than counted from the records, so a test can make them
// disagree with what the records hold.
std::wstring Dump(const std::wstring& records, int fw, int apo) {
  const std::wstring rule(39, L'=');
  return rule + L"\nDiscovered audio modules: \n" + rule + L"\n" + records +
         L"\nDiscovered FW audio module(s) count: " + std::to_wstring(fw) +
         L"\nDiscovered APO audio module(s) count: " + std::to_wstring(apo) + L"\n\n";
}

// With its braces this is 38 characters long, the length IsBracedGuid asks for.
const std::wstring kGuid = L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}";

TEST(CatalogueDumpTest, ReadsEveryFieldOfEveryRecord) {
  // One record has location 1 (FW) and the other location 2 (APO), which is why the totals are 1
  // and 1.
  const auto entries = korvanectl::ParseCatalogueDump(
      Dump(Record(0, kGuid, L"espeakers", 1, 1) + Record(1, kGuid, L"two\nlines", 2, 3), 1, 1));
  // ASSERT rather than EXPECT, because the lines below dereference the optional and index the
  // vector.
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  const CatalogueEntry& first = (*entries)[0];
  EXPECT_EQ(first.moduleGuid, kGuid);
  EXPECT_EQ(first.deviceId, L"func_01&ven_abcd&dev_1234");
  EXPECT_EQ(first.endpointName, L"espeakers");
  EXPECT_EQ(first.endpointGuid, L"{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}");
  EXPECT_EQ(first.location, 1);
  EXPECT_EQ(first.level, 1);
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(first.flow, 0);
  EXPECT_EQ(first.propertyPinId, 7u);
  // A name with a line feed of its own is read whole.
  EXPECT_EQ((*entries)[1].endpointName, L"two\nlines");
  // A dump without modules gives an empty list, not an empty optional, so a caller can tell
  // "nothing found" from "not a dump".
  EXPECT_TRUE(korvanectl::ParseCatalogueDump(Dump(L"", 0, 0)).value().empty());
}

TEST(CatalogueDumpTest, RefusesWhatIsNotAWholeDump) {
  const std::wstring good = Dump(Record(0, kGuid, L"espeakers", 1, 1), 1, 0);
  // Apart from the first, an ordinary log line, each text is the good dump with a single change,
  // so an acceptance points at one rule. The substr(20) drops the 12 characters of "Module #0: "
  // with its line feed and then "* Module", so the record starts in the middle of its GUID line.
  const std::vector<std::wstring> broken = {
      L"Korvane DLL: Init() starting...",
      good.substr(0, good.size() - 1),                              // cut short
      Dump(Record(1, kGuid, L"espeakers", 1, 1), 1, 0),             // numbered wrongly
      Dump(Record(0, kGuid, L"espeakers", 1, 1), 2, 0),             // counts that do not add up
      Dump(Record(0, kGuid, L"espeakers", 1, 1).substr(20), 1, 0),  // a field missing
  };
  for (const std::wstring& text : broken) {
    // The texts are plain ASCII, so narrowing them character by character keeps the failure
    // message readable.
    EXPECT_FALSE(korvanectl::ParseCatalogueDump(text).has_value()) << std::string(text.begin(), text.end());
  }
}

// The GUID check handed to ModulePathFor. It looks at length and braces only, and the length test
// comes first so that front() and back() are not reached on an empty string.
bool IsBracedGuid(const std::wstring& text) { return text.size() == 38 && text.front() == L'{' && text.back() == L'}'; }

// One row of the table below. With a path, the result must equal it and why is not looked at; with
// an empty path, the reason must contain why.
struct PathCase {
  int type;
  bool win81;
  std::wstring name;
  std::wstring path;  // empty: none
  std::string why;    // part of the reason when there is none
};

TEST(ModulePathTest, EachTypeHasTheFormOfItsWindowsVersionOrNone) {
  const std::wstring d = L"func_01&ven_abcd&dev_1234/";
  // The number of Subpaths segments depends on the type: two for SFX, one for MFX and LFX, none
  // for EFX. SFX has the same path on both versions, while MFX and EFX need 8.1 and LFX needs an
  // older Windows.
  const PathCase cases[] = {
      {1, true, L"e", d + L"e/Subpaths/Subpaths/Modules/" + kGuid + L"/SFX", ""},
      {1, false, L"e", d + L"e/Subpaths/Subpaths/Modules/" + kGuid + L"/SFX", ""},
      {2, true, L"e", d + L"e/Subpaths/Modules/" + kGuid + L"/MFX", ""},
      {2, false, L"e", L"", "MFX modules have no module path before Windows 8.1"},
      {3, true, L"e", d + L"e/Modules/" + kGuid + L"/EFX", ""},
      {3, false, L"e", L"", "EFX modules have no module path before Windows 8.1"},
      {0, true, L"e", L"", "LFX modules have no module path on Windows 8.1 or later"},
      {0, false, L"e", d + L"e/Subpaths/Modules/" + kGuid + L"/LFX", ""},
      // Names that the library would read as something else.
      {1, true, L"left/right", L"", "holds a '/' or a path keyword"},
      {1, true, L"Subpaths", L"", "holds a '/' or a path keyword"},
      {3, true, L"Modules", L"", "holds a '/' or a path keyword"},
  };
  for (const PathCase& c : cases) {
    CatalogueEntry entry;
    entry.moduleGuid = kGuid;
    entry.deviceId = L"func_01&ven_abcd&dev_1234";
    entry.endpointName = c.name;
    entry.type = c.type;
    const korvanectl::ReadyPath ready = korvanectl::ModulePathFor(entry, c.win81, IsBracedGuid);
    // Names the row in a failure, for example "1 8.1 left/right".
    const std::string label =
        std::to_string(c.type) + (c.win81 ? " 8.1 " : " old ") + std::string(c.name.begin(), c.name.end());
    if (c.path.empty()) {
      EXPECT_FALSE(ready.path.has_value()) << label;
      EXPECT_NE(ready.whyNone.find(c.why), std::string::npos) << label << ": " << ready.whyNone;
    } else {
      // The fallback text makes a missing path show up as a plain mismatch, where value() would
      // throw and end the loop.
      EXPECT_EQ(ready.path.value_or(L"(none)"), c.path) << label;
    }
  }
}

TEST(HexTest, BlocksAreReadAsTyped) {
  // Shared by all the calls below and read only straight after a refused one, so each refusal has
  // to write its own message over the last.
  std::string problem;
  EXPECT_EQ(korvanectl::ParseHex("00ff10", problem), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  // A 0x prefix, spaces between bytes and digits of either case are accepted.
  EXPECT_EQ(korvanectl::ParseHex("0xDE AD be ef", problem), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  // No input is a block of zero bytes, not an error.
  EXPECT_EQ(korvanectl::ParseHex("", problem), std::vector<std::uint8_t>{});
  EXPECT_FALSE(korvanectl::ParseHex("abc", problem).has_value());
  EXPECT_EQ(problem, "it has an odd number of hex digits (3); each byte takes two");
  // Two digits in all, yet refused: digits are not paired across a space, so each group must hold
  // whole bytes.
  EXPECT_FALSE(korvanectl::ParseHex("0 f", problem).has_value());
  EXPECT_EQ(problem, "'0' has an odd number of hex digits; each byte takes two");
  EXPECT_FALSE(korvanectl::ParseHex("12-34", problem).has_value());
  // Positions count from one: the '-' has index 2 and is reported as 3.
  EXPECT_EQ(problem, "'-' at position 3 is not a hex digit");
  EXPECT_EQ(korvanectl::HexDump({}), "");
  // A row holds the offset, the bytes and their text, where 0x00 shows as a dot.
  EXPECT_EQ(korvanectl::HexDump({0x41, 0x00}), "00000000  41 00                                             |A.|\n");
}

TEST(TextTest, Utf8AndUtf16MeetAtTheEdges) {
  // U+1F3B5 lies beyond 16 bits, so it becomes two units: less 0x10000 it is 0xF3B5, whose upper
  // bits give 0xD83C and lower ten bits 0xDFB5. The pair is expected even where wchar_t is 32 bits
  // wide.
  EXPECT_EQ(korvanectl::Widen("a\xc3\xa9\xf0\x9f\x8e\xb5"),
            (std::wstring{L'a', wchar_t(0xe9), wchar_t(0xd83c), wchar_t(0xdfb5)}));
  EXPECT_EQ(korvanectl::Narrow(std::wstring{L'a', wchar_t(0xe9), wchar_t(0xd83c), wchar_t(0xdfb5)}),
            "a\xc3\xa9\xf0\x9f\x8e\xb5");
  // Broken input is replaced, never passed on half.
  EXPECT_EQ(korvanectl::Widen("\xc3"), std::wstring(1, wchar_t(0xfffd)));
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(korvanectl::Narrow(std::wstring(1, wchar_t(0xd800))), "\xef\xbf\xbd");
  const std::wstring fffd(1, wchar_t(0xfffd));
  // Overlong, an encoded surrogate, beyond U+10FFFF, a stray continuation
  // byte, a sequence cut short: each bad byte is one replacement.
  EXPECT_EQ(korvanectl::Widen("\xc0\x80"), fffd + fffd);
  EXPECT_EQ(korvanectl::Widen("\xed\xa0\x80"), fffd + fffd + fffd);
  // These bytes would decode to 0x110000, one past the last code point.
  EXPECT_EQ(korvanectl::Widen("\xf4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  // The literal is split because "\x80a" would take the a as another hex digit.
  EXPECT_EQ(korvanectl::Widen("\x80" "a"), fffd + L"a");
  EXPECT_EQ(korvanectl::Widen("\xf0\x9f\x8e"), fffd + fffd + fffd);
  EXPECT_EQ(korvanectl::Widen("\xe2\x82\xac"), std::wstring(1, wchar_t(0x20ac)));
  // A high surrogate before anything but a low one stands alone.
  EXPECT_EQ(korvanectl::Narrow(std::wstring{wchar_t(0xd83c), L'a', wchar_t(0xdfb5)}), "\xef\xbf\xbd" "a\xef\xbf\xbd");
  // The last code point that fits two UTF-8 bytes and the first that needs three.
  EXPECT_EQ(korvanectl::Narrow(std::wstring{wchar_t(0x7ff), wchar_t(0x800)}), "\xdf\xbf\xe0\xa0\x80");
  EXPECT_EQ(korvanectl::ParseCount("4294967295"), 4294967295ull);
  EXPECT_FALSE(korvanectl::ParseCount("-1").has_value());
  EXPECT_FALSE(korvanectl::ParseCount("1e3").has_value());
  // Twenty digits exceed the 64-bit maximum of 18446744073709551615, so this must be refused
  // rather than wrapped round.
  EXPECT_FALSE(korvanectl::ParseCount("99999999999999999999").has_value());
}

}  // namespace
