#include "addressing/ModulePath.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "facade/Catalogue.h"

using korvane::AudioModule;
using korvane::ModuleCatalogue;
using korvane::ModuleType;
using korvane::addressing::FindMatchingAudioModule;
using korvane::addressing::ModulePathFor;
using korvane::addressing::ModulePathsFor;

namespace {

constexpr GUID kModule{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};
// Text form of kModule, in the lower-case braced style the search log prints; change the two
// together, or no path built from it matches a record.
const std::wstring G = L"{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}";

AudioModule Record(ModuleType type, std::uint32_t pin, const std::wstring& device = L"D",
                   const std::wstring& name = L"E") {
  AudioModule record;
  record.moduleGuid = kModule;
  record.type = type;
  record.endpoint.deviceId = device;
  record.endpoint.endpointName = name;
  record.propertyPinId = pin;  // tells the records apart
  return record;
}

enum class Outcome { Match, Rejected, Throws };

struct PathCase {
  // Becomes the test name suffix, so it must be unique in the table and hold only characters
  // googletest accepts in a name.
  const char* name;
  std::wstring path;
  bool win81;
  Outcome outcome;
  // Rows that do not match pass {}, which is the zero value LFX; only the Match branch reads it.
  ModuleType type;        // for Match: the type of the record found
  const wchar_t* error;   // for Rejected: the level-1 message
};

class ModulePathTest : public PlatformTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // One record of each type on endpoint D/E, pin = type.
  ModuleCatalogue catalogue{Record(ModuleType::LFX, 0), Record(ModuleType::SFX, 1), Record(ModuleType::MFX, 2),
                            Record(ModuleType::EFX, 3)};
  RecordingLogger host;
  KorvaneLogger logger;
  void SetUp() override {
    // The override replaces the base SetUp, so the platform fixture is prepared only if it is
    // called here.
    PlatformTest::SetUp();
    logger.SetInner(&host);
  }
};

TEST_P(ModulePathTest, ReadsThePathAsTheTableSays) {
  const PathCase& c = GetParam();
  AudioModule found;
  // No catalogue record has pin 99, so finding it unchanged after a rejection proves that the
  // output record was not overwritten.
  found.propertyPinId = 99;
  switch (c.outcome) {
    case Outcome::Match:
      ASSERT_TRUE(FindMatchingAudioModule(logger, c.path, catalogue, c.win81, found));
      EXPECT_EQ(found.type, c.type);
      EXPECT_EQ(found.propertyPinId, static_cast<std::uint32_t>(c.type));
      EXPECT_EQ(host.entries.back(), (LogEntry{0, L"MATCHING MODULE FOUND"}));
      break;
    case Outcome::Rejected:
      EXPECT_FALSE(FindMatchingAudioModule(logger, c.path, catalogue, c.win81, found));
      EXPECT_EQ(found.propertyPinId, 99u);
      // Two opening lines plus one error: a rejected path never reaches the catalogue search,
      // which would add its own log lines.
      ASSERT_EQ(host.entries.size(), 3u);
      EXPECT_EQ(host.entries.back(), (LogEntry{1, c.error}));
      break;
    case Outcome::Throws:
      try {
        FindMatchingAudioModule(logger, c.path, catalogue, c.win81, found);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid module path: invalid module GUID format");
      }
      // The exception leaves before anything more is logged, so only the two opening lines exist
      // and no level-1 message accompanies it.
      EXPECT_EQ(host.entries.size(), 2u);
      break;
  }
  // Every outcome shares the two opening lines; the fatal check keeps the indexing below within
  // bounds.
  ASSERT_GE(host.entries.size(), 2u);
  EXPECT_EQ(host.entries[0], (LogEntry{0, L"Calling FindMatchingAudioModule() for module path: " + c.path}));
  EXPECT_EQ(host.entries[1], (LogEntry{0, c.win81 ? L"Is Windows 8.1 or higher: YES" : L"Is Windows 8.1 or higher: NO"}));
}

const wchar_t* kTooShort = L"Invalid module path: too little elements";
const wchar_t* kNotGuid = L"Invalid module path - path element expected to be GUID but is not";
const wchar_t* kBadType = L"Invalid module path - invalid module type";

// At least five elements are needed, and one trailing empty element is dropped: D/E/Modules/G/
// counts as four and is too short, while D/E/Subpaths/Modules/G/ counts as five and leaves
// "Modules" in the GUID position, which throws. A last element "Modules" has no follower to check,
// so D/E/Subpaths/G/Modules still resolves. The type is settled before the GUID is parsed:
// D/E/Y/Q/X before 8.1 is rejected for its type, but on 8.1 it gets as far as the bad GUID and
// throws. The last element is not compared with the record, hence the plain X.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ModulePathTest,
    ::testing::Values(
        PathCase{"FourElements", L"D/E/Modules/" + G, true, Outcome::Rejected, {}, kTooShort},
        PathCase{"EfxOn81", L"D/E/Modules/" + G + L"/X", true, Outcome::Match, ModuleType::EFX, nullptr},
        PathCase{"EfxBefore81", L"D/E/Modules/" + G + L"/X", false, Outcome::Rejected, {}, kBadType},
        PathCase{"MfxOn81", L"D/E/Subpaths/Modules/" + G + L"/X", true, Outcome::Match, ModuleType::MFX, nullptr},
        PathCase{"LfxBefore81", L"D/E/Subpaths/Modules/" + G + L"/X", false, Outcome::Match, ModuleType::LFX,
                 nullptr},
        PathCase{"SfxOn81", L"D/E/Subpaths/Subpaths/Modules/" + G + L"/X", true, Outcome::Match, ModuleType::SFX,
                 nullptr},
        PathCase{"SfxBefore81", L"D/E/Subpaths/Subpaths/Modules/" + G + L"/X", false, Outcome::Match,
                 ModuleType::SFX, nullptr},
        PathCase{"ThreeSubpaths", L"D/E/Subpaths/Subpaths/Subpaths/Modules/" + G + L"/X", true, Outcome::Rejected,
                 {}, kBadType},
        PathCase{"TrailingSlashTooShort", L"D/E/Modules/" + G + L"/", true, Outcome::Rejected, {}, kTooShort},
        PathCase{"TrailingSlashKeywordAsGuid", L"D/E/Subpaths/Modules/" + G + L"/", true, Outcome::Throws, {},
                 nullptr},
        PathCase{"FinalModulesKeywordUnchecked", L"D/E/Subpaths/" + G + L"/Modules", true, Outcome::Match,
                 ModuleType::MFX, nullptr},
        PathCase{"ModulesAtSecondToLast", L"D/E/X/Modules/" + G, true, Outcome::Throws, {}, nullptr},
        PathCase{"KeywordCheckFirst", L"D/E/Modules/Q/X", true, Outcome::Rejected, {}, kNotGuid},
        // Every "Modules" is followed by a GUID, not only the first one.
        PathCase{"SecondModulesNeedsAGuidToo", L"D/E/Modules/" + G + L"/Modules/Q/X", true, Outcome::Rejected, {},
                 kNotGuid},
        PathCase{"NoKeywordBadGuidOn81", L"D/E/Y/Q/X", true, Outcome::Throws, {}, nullptr},
        PathCase{"NoKeywordBadGuidBefore81", L"D/E/Y/Q/X", false, Outcome::Rejected, {}, kBadType},
        PathCase{"NoKeywordGoodGuid", L"D/E/Y/" + G + L"/X", true, Outcome::Match, ModuleType::EFX, nullptr},
        PathCase{"ExtraElementsBeforeModules", L"D/E/a/b/Subpaths/c/Modules/" + G + L"/X", true, Outcome::Match,
                 ModuleType::MFX, nullptr},
        PathCase{"UpperCaseGuid", L"D/E/Modules/{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}/X", true, Outcome::Match,
                 ModuleType::EFX, nullptr},
        PathCase{"KeywordCaseMatters", L"D/E/subpaths/Modules/" + G + L"/X", true, Outcome::Match, ModuleType::EFX,
                 nullptr},
        PathCase{"KeywordWithBlankIsOrdinary", L"D/E/Subpaths /Modules/" + G + L"/X", true, Outcome::Match,
                 ModuleType::EFX, nullptr}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class ModuleMatchTest : public PlatformTest {
 protected:
  RecordingLogger host;
  KorvaneLogger logger;
  void SetUp() override {
    PlatformTest::SetUp();
    logger.SetInner(&host);
  }
  // Five elements without "Subpaths", which reads as EFX when the 8.1 flag is true.
  const std::wstring efxPath = L"D/E/Modules/" + G + L"/X";
};

TEST_F(ModuleMatchTest, LogsTheSearchAndOneNoMatchPerRecordBeforeTheMatch) {
  // The first record fails on its device id and the second on its type, giving two NO MATCH lines.
  // The third matches and ends the search, so the equally good fourth leaves no trace in the log.
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 1, L"other"), Record(ModuleType::SFX, 2),
                                  Record(ModuleType::EFX, 3), Record(ModuleType::EFX, 4)};
  AudioModule found;
  ASSERT_TRUE(FindMatchingAudioModule(logger, efxPath, catalogue, true, found));
  EXPECT_EQ(found.propertyPinId, 3u);  // the first match wins
  const std::vector<std::wstring> expected{
      L"Calling FindMatchingAudioModule() for module path: " + efxPath,
      L"Is Windows 8.1 or higher: YES",
      L"Looking for the following module on the module list: \n* GUID: " + G +
          L"\n* Type: 3\n* Endpoint Name: E\n* Device ID: D\n",
      L"NO MATCH",
      L"NO MATCH",
      L"MATCHING MODULE FOUND"};
  EXPECT_EQ(host.Messages(), expected);
}

TEST_F(ModuleMatchTest, ComparesNamesExactlyAndReportsTheMiss) {
  // Each record misses by one detail: the case of the device id, the case of the endpoint name, or
  // a trailing blank in that name.
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 1, L"d"), Record(ModuleType::EFX, 2, L"D", L"e"),
                                  Record(ModuleType::EFX, 3, L"D", L"E ")};
  AudioModule found;
  EXPECT_FALSE(FindMatchingAudioModule(logger, efxPath, catalogue, true, found));
  EXPECT_EQ(host.Count(L"NO MATCH"), 3u);
  // A well-formed path without a matching record is logged at level 0, unlike a malformed path,
  // which is logged at level 1.
  EXPECT_EQ(host.entries.back(), (LogEntry{0, L"Matching module not found on the list"}));
}

TEST_F(ModuleMatchTest, EmptyCatalogueMissesWithoutNoMatchLines) {
  AudioModule found;
  EXPECT_FALSE(FindMatchingAudioModule(logger, efxPath, {}, true, found));
  EXPECT_EQ(host.Count(L"NO MATCH"), 0u);
  EXPECT_EQ(host.entries.back().message, L"Matching module not found on the list");
}

// Without a listener the index finds the record the walk finds: the first of
// a module that appears twice, nothing for a near miss or an empty catalogue.
// The catalogue keeps its index only until its records change.
TEST_F(ModuleMatchTest, WithoutAListenerTheIndexFindsWhatTheWalkFinds) {
  KorvaneLogger silent;
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 1, L"d"), Record(ModuleType::SFX, 2),
                                  Record(ModuleType::EFX, 3),       Record(ModuleType::EFX, 4),
                                  Record(ModuleType::EFX, 5, L"D", L"E "), Record(ModuleType::SFX, 6, L"D2")};
  const korvane::addressing::ModuleIndex index(catalogue);
  const korvane::addressing::ModuleIndex none({});
  const std::wstring paths[] = {efxPath,
                                L"d/E/Modules/" + G + L"/X",
                                L"D/E/Subpaths/Subpaths/Modules/" + G + L"/X",
                                L"D2/E/Subpaths/Subpaths/Modules/" + G + L"/X",
                                L"D/E /Modules/" + G + L"/X",
                                L"D/E/Subpaths/Modules/" + G + L"/X",
                                L"D/F/Modules/" + G + L"/X"};
  for (const std::wstring& path : paths) {
    const std::string shown(path.begin(), path.end());
    AudioModule walked;
    AudioModule looked;
    const bool walkFound = FindMatchingAudioModule(silent, path, catalogue, true, walked);
    EXPECT_EQ(FindMatchingAudioModule(silent, path, catalogue, true, looked, &index), walkFound) << shown;
    EXPECT_EQ(looked.propertyPinId, walked.propertyPinId) << shown;
    EXPECT_FALSE(FindMatchingAudioModule(silent, path, {}, true, looked, &none)) << shown;
  }
  AudioModule found;
  ASSERT_TRUE(FindMatchingAudioModule(silent, efxPath, catalogue, true, found, &index));
  EXPECT_EQ(found.propertyPinId, 3u);

  korvane::Catalogue held;
  held = ModuleCatalogue{Record(ModuleType::EFX, 7)};
  EXPECT_EQ(held.Index().First(kModule, ModuleType::EFX, L"E", L"D"), 0u);
  held = ModuleCatalogue{Record(ModuleType::SFX, 8), Record(ModuleType::EFX, 9)};
  EXPECT_EQ(held.Index().First(kModule, ModuleType::EFX, L"E", L"D"), 1u);
  held.push_back(Record(ModuleType::MFX, 10));
  EXPECT_EQ(held.Index().First(kModule, ModuleType::MFX, L"E", L"D"), 2u);
  held.clear();
  EXPECT_EQ(held.Index().First(kModule, ModuleType::EFX, L"E", L"D"), 0u);  // the size: nothing there
}

TEST_F(ModuleMatchTest, SubpathsKeywordCountsInDeviceAndNamePositions) {
  // The path's first two elements serve twice: as device id and endpoint name, and as two counted
  // keywords, which make the type SFX.
  const ModuleCatalogue catalogue{Record(ModuleType::SFX, 7, L"Subpaths", L"Subpaths")};
  AudioModule found;
  ASSERT_TRUE(FindMatchingAudioModule(logger, L"Subpaths/Subpaths/Modules/" + G + L"/X", catalogue, true, found));
  EXPECT_EQ(found.propertyPinId, 7u);
}

// Conversions are platform calls: each element after "Modules" is converted
// once, in path order up to the first that fails, and none for a short path.
TEST_F(ModuleMatchTest, ConvertsEachGuidElementOnceAndNoneForAShortPath) {
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 3)};
  // In efxPath the element after "Modules" is also the second-to-last one, and its single
  // conversion serves both the check and the lookup. With Q after the first "Modules" the check
  // stops at one conversion; with Q after the second it has made two. In the last row no element
  // follows "Modules", so the one conversion is that of the second-to-last element.
  const struct {
    std::wstring path;
    unsigned conversions;
  } cases[] = {
      {efxPath, 1},
      {L"D/Modules/Q", 0},
      {L"D/E/Modules/Q/Modules/" + G + L"/X", 1},
      {L"D/E/Modules/" + G + L"/Modules/" + G + L"/X", 2},
      {L"D/E/Modules/" + G + L"/Modules/Q/X", 2},
      {L"D/E/Subpaths/" + G + L"/Modules", 1},
  };
  for (const auto& c : cases) {
    // Resetting just before each call keeps the conversions of earlier rows out of this row's
    // count.
    winsim::ResetCallCounts();
    AudioModule found;
    try {
      FindMatchingAudioModule(logger, c.path, catalogue, true, found);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(winsim::CallCount("CLSIDFromString"), c.conversions) << std::string(c.path.begin(), c.path.end());
  }
}

// The path a record is offered: each type on both sides of Windows 8.1, as
// the reading rules above give it, and none where no path reads back as it.
struct ComposedCase {
  const char* name;
  ModuleType type;
  bool win81;
  std::wstring device;
  std::wstring endpoint;
  // Empty when no path names the record; whyNone then holds the reason, and otherwise it is an
  // empty string.
  std::optional<std::wstring> path;
  const char* whyNone;
};

class ComposedPathTest : public PlatformTest, public ::testing::WithParamInterface<ComposedCase> {};

TEST_P(ComposedPathTest, ReadsBackAsItsRecordOrSaysWhyNone) {
  const ComposedCase& c = GetParam();
  const AudioModule record = Record(c.type, 0, c.device, c.endpoint);
  // A catalogue of one record rules out shadowing by an earlier record, so a missing path can come
  // only from the type, the platform flag or the names.
  const korvane::addressing::ModulePathOf composed = ModulePathFor({record}, 0, c.win81);
  EXPECT_EQ(composed.path, c.path);
  EXPECT_EQ(composed.whyNone, c.whyNone);
  if (!composed.path) return;
  KorvaneLogger logger;
  AudioModule found;
  EXPECT_TRUE(FindMatchingAudioModule(logger, *composed.path, {record}, c.win81, found));
}

const char* kNameInTheWay =
    "the device id or endpoint name holds a '/' or a path keyword, so no module path names this module";

// Composed paths end in the type's name. The refused names would all read back wrongly: E/F splits
// into two elements, so the endpoint name would be read as E; an endpoint called "Subpaths" turns
// an EFX path into an MFX one; a device called "Modules" demands a GUID where the endpoint name
// stands; and a device called "Subpaths" gives an SFX path three keywords, which is no valid type.
// Empty names do work, because leading empty elements are kept: //Modules/G/EFX still has five.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposedPathTest,
    ::testing::Values(
        ComposedCase{"EfxOn81", ModuleType::EFX, true, L"D", L"E", L"D/E/Modules/" + G + L"/EFX", ""},
        ComposedCase{"MfxOn81", ModuleType::MFX, true, L"D", L"E", L"D/E/Subpaths/Modules/" + G + L"/MFX", ""},
        ComposedCase{"SfxOn81", ModuleType::SFX, true, L"D", L"E", L"D/E/Subpaths/Subpaths/Modules/" + G + L"/SFX", ""},
        ComposedCase{"LfxOn81", ModuleType::LFX, true, L"D", L"E", std::nullopt,
                     "LFX modules have no module path on Windows 8.1 or later (one \"Subpaths\" means MFX there)"},
        ComposedCase{"LfxBefore81", ModuleType::LFX, false, L"D", L"E", L"D/E/Subpaths/Modules/" + G + L"/LFX", ""},
        ComposedCase{"SfxBefore81", ModuleType::SFX, false, L"D", L"E",
                     L"D/E/Subpaths/Subpaths/Modules/" + G + L"/SFX", ""},
        ComposedCase{"MfxBefore81", ModuleType::MFX, false, L"D", L"E", std::nullopt,
                     "MFX modules have no module path before Windows 8.1 (one \"Subpaths\" means LFX there)"},
        ComposedCase{"EfxBefore81", ModuleType::EFX, false, L"D", L"E", std::nullopt,
                     "EFX modules have no module path before Windows 8.1 (a path without \"Subpaths\" is refused "
                     "there)"},
        ComposedCase{"SlashInTheName", ModuleType::EFX, true, L"D", L"E/F", std::nullopt, kNameInTheWay},
        ComposedCase{"SubpathsAsTheName", ModuleType::EFX, true, L"D", L"Subpaths", std::nullopt, kNameInTheWay},
        ComposedCase{"ModulesAsTheDevice", ModuleType::MFX, true, L"Modules", L"E", std::nullopt, kNameInTheWay},
        // Counted wherever they stand, as the reader counts them: the name
        // adds one "Subpaths" to the SFX path of a record whose type needs one.
        ComposedCase{"SubpathsDeviceOfAnSfx", ModuleType::SFX, true, L"Subpaths", L"E", std::nullopt, kNameInTheWay},
        ComposedCase{"EmptyNames", ModuleType::EFX, true, L"", L"", L"//Modules/" + G + L"/EFX", ""}),
    [](const ::testing::TestParamInfo<ComposedCase>& info) { return std::string(info.param.name); });

// The resolver takes the first record that matches a path: a later record
// with the same GUID, type and endpoint gets no path of its own (the wrapped
// copy of an APO that also fills a slot, say), while other records keep theirs:
// another endpoint name, or the same name on another device (two identical
// codecs), is another path, which resolves to that record.
TEST_F(ModuleMatchTest, ALaterRecordThatAnEarlierOneShadowsHasNoPath) {
  AudioModule wrapped = Record(ModuleType::EFX, 0);
  wrapped.level = korvane::ModuleLevel::WRAPPED;
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 0), Record(ModuleType::SFX, 0), wrapped,
                                  Record(ModuleType::EFX, 3, L"D", L"F"), Record(ModuleType::EFX, 4, L"D2", L"E")};
  EXPECT_TRUE(ModulePathFor(catalogue, 0, true).path.has_value());
  EXPECT_TRUE(ModulePathFor(catalogue, 1, true).path.has_value());
  const korvane::addressing::ModulePathOf shadowed = ModulePathFor(catalogue, 2, true);
  EXPECT_FALSE(shadowed.path.has_value());
  EXPECT_EQ(shadowed.whyNone,
            "its module path names module #0 first (the same module GUID, type, endpoint name and device id)");
  for (const std::size_t index : {std::size_t{3}, std::size_t{4}}) {
    const korvane::addressing::ModulePathOf own = ModulePathFor(catalogue, index, true);
    ASSERT_TRUE(own.path.has_value()) << index << ": " << own.whyNone;
    AudioModule found;
    ASSERT_TRUE(FindMatchingAudioModule(logger, *own.path, catalogue, true, found));
    EXPECT_EQ(found.propertyPinId, catalogue[index].propertyPinId);
  }
}

// The catalogue's paths all at once give what each record's own does: the
// first record of a module keeps its path and later ones are shadowed by it,
// whether or not that first record has a path itself (a type without one on
// this version, a name that holds a '/').
TEST_F(ModuleMatchTest, EveryRecordsPathAtOnceIsEachRecordsOwn) {
  AudioModule wrapped = Record(ModuleType::EFX, 0);
  wrapped.level = korvane::ModuleLevel::WRAPPED;
  const ModuleCatalogue catalogue{Record(ModuleType::EFX, 0),        Record(ModuleType::LFX, 1),
                                  wrapped,                           Record(ModuleType::EFX, 3, L"D", L"F"),
                                  Record(ModuleType::LFX, 4),        Record(ModuleType::EFX, 5, L"D", L"F/G"),
                                  Record(ModuleType::EFX, 6, L"D2"), Record(ModuleType::EFX, 7, L"D", L"F/G"),
                                  Record(ModuleType::EFX, 8, L"D2"), Record(ModuleType::MFX, 9),
                                  Record(ModuleType::EFX, 10)};
  for (const bool win81 : {true, false}) {
    const std::vector<korvane::addressing::ModulePathOf> all = ModulePathsFor(catalogue, win81);
    ASSERT_EQ(all.size(), catalogue.size());
    for (std::size_t index = 0; index < catalogue.size(); ++index) {
      const korvane::addressing::ModulePathOf own = ModulePathFor(catalogue, index, win81);
      EXPECT_EQ(all[index].path, own.path) << index << (win81 ? " on 8.1" : " before 8.1");
      EXPECT_EQ(all[index].whyNone, own.whyNone) << index << (win81 ? " on 8.1" : " before 8.1");
    }
  }
  EXPECT_FALSE(ModulePathsFor(catalogue, true)[8].path.has_value());  // the record at 6 takes its path
  EXPECT_EQ(ModulePathsFor(catalogue, true)[10].whyNone,
            "its module path names module #0 first (the same module GUID, type, endpoint name and device id)");
  EXPECT_FALSE(ModulePathsFor(catalogue, false)[4].path.has_value());  // before 8.1 the LFX at 1 has one first
  EXPECT_TRUE(ModulePathsFor({}, true).empty());
}

}  // namespace
