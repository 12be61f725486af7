// The version test that decides how module paths are read: the question as
// the platform receives it, and the answers by the machine's version.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "PlatformFixture.h"
#include "facade/KorvaneImpl.h"

namespace {

// The three bits of a field's condition in the condition mask.
unsigned ConditionOf(DWORDLONG conditionMask, DWORD typeBit) {
  int index = 0;
  while ((typeBit >> index) != 1) ++index;
  return static_cast<unsigned>((conditionMask >> (3 * index)) & 0x7);
}

class WindowsVersionTest : public PlatformTest {};

// Major, minor and service pack are asked together, each with its own
// "at least" condition: a field asked without a condition is a malformed
// question, though Wine and winsim answer it alike.
TEST_F(WindowsVersionTest, AsksForAtLeast63ServicePack0WithAConditionForEachField) {
  korvane::IsWindows81OrHigher();
  const std::optional<winsim::VersionQuestion> question = machine->LastVersionQuestion();
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->typeMask, static_cast<DWORD>(VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR));
  EXPECT_EQ(question->major, 6u);
  EXPECT_EQ(question->minor, 3u);
  EXPECT_EQ(question->servicePackMajor, 0u);
  for (const DWORD field : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR}) {
    EXPECT_EQ(ConditionOf(question->conditionMask, field), static_cast<unsigned>(VER_GREATER_EQUAL)) << field;
  }
  // No other field carries a condition.
  for (const DWORD field : {VER_SERVICEPACKMINOR, VER_BUILDNUMBER, VER_PLATFORMID}) {
    EXPECT_EQ(ConditionOf(question->conditionMask, field), 0u) << field;
  }
}

struct VersionCase {
  winsim::WindowsVersion version;
  bool win81OrHigher;
  friend std::ostream& operator<<(std::ostream& out, const VersionCase& c) {
    return out << c.version.major << '.' << c.version.minor << " SP" << c.version.servicePack;
  }
};

class WindowsVersionAnswerTest : public WindowsVersionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(WindowsVersionAnswerTest, IsTrueFrom63On) {
  machine->SetWindowsVersion(GetParam().version);
  EXPECT_EQ(korvane::IsWindows81OrHigher(), GetParam().win81OrHigher);
}

INSTANTIATE_TEST_SUITE_P(Versions, WindowsVersionAnswerTest,
                         ::testing::Values(VersionCase{{6, 2, 5}, false}, VersionCase{{6, 3, 0}, true},
                                           VersionCase{{6, 3, 1}, true}, VersionCase{{6, 4, 0}, true},
                                           VersionCase{{10, 0, 0}, true}, VersionCase{{5, 9, 0}, false}));

}  // namespace
