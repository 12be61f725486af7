// The version checks against the installed machine's Windows version.
#include <gtest/gtest.h>

#include <ostream>

#include "PlatformFixture.h"
#include "winsim/Machine.h"

namespace {

// One call of VerSetConditionMask with the full mask it must return, so a stray change in another
// field fails the case too.
struct MaskCase {
  const char* name;
  ULONGLONG start;
  DWORD typeMask;
  BYTE condition;
  ULONGLONG expected;
  friend std::ostream& operator<<(std::ostream& out, const MaskCase& c) { return out << c.name; }
};

// PlatformTest already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class ConditionMaskTest : public PlatformTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ConditionMaskTest, StoresThreeBitsPerField) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(VerSetConditionMask(c.start, c.typeMask, c.condition), c.expected);
}

// A type flag's bit position times three is the shift of its field: VER_BUILDNUMBER is 4, bit 2,
// so VER_LESS (4) lands at 4 << 6 = 256. Two flags put the condition into both fields, (5 << 3) |
// 5 = 45. ReplacesTheField goes from 24 to 8; merely OR-ing 1 into the old 3 would leave 24. A
// zero type mask or zero condition must return the start value untouched.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConditionMaskTest,
    ::testing::Values(MaskCase{"Minor", 0, VER_MINORVERSION, VER_GREATER_EQUAL, 3ull},
                      MaskCase{"Major", 0, VER_MAJORVERSION, VER_GREATER_EQUAL, 3ull << 3},
                      MaskCase{"Build", 0, VER_BUILDNUMBER, VER_LESS, 4ull << 6},
                      MaskCase{"Platform", 0, VER_PLATFORMID, VER_EQUAL, 1ull << 9},
                      MaskCase{"ServicePackMinor", 0, VER_SERVICEPACKMINOR, VER_GREATER, 2ull << 12},
                      MaskCase{"ServicePackMajor", 0, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL, 3ull << 15},
                      MaskCase{"TwoFieldsAtOnce", 0, VER_MAJORVERSION | VER_MINORVERSION, VER_LESS_EQUAL,
                               (5ull << 3) | 5ull},
                      MaskCase{"KeepsOtherFields", 3ull, VER_MAJORVERSION, VER_EQUAL, (1ull << 3) | 3ull},
                      MaskCase{"ReplacesTheField", 3ull << 3, VER_MAJORVERSION, VER_EQUAL, 1ull << 3},
                      MaskCase{"NoField", 0x1234, 0, VER_EQUAL, 0x1234},
                      MaskCase{"NoCondition", 0x1234, VER_MAJORVERSION, 0, 0x1234}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

OSVERSIONINFOEXW Request(DWORD major, DWORD minor, WORD servicePack) {
  OSVERSIONINFOEXW info{};
  // The size has to be right or the check refuses the request. Fields not set here stay zero, so a
  // test that asks about build or platform fills them in itself.
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = servicePack;
  return info;
}

// The check for Windows 8.1 or later, with one condition for all three fields.
BOOL IsAtLeast(DWORD major, DWORD minor, WORD servicePack, BYTE condition = VER_GREATER_EQUAL) {
  OSVERSIONINFOEXW info = Request(major, minor, servicePack);
  ULONGLONG mask = 0;
  // Each call keeps the fields stored before it, so its result is fed back as the next start
  // value. For VER_GREATER_EQUAL the mask grows from 0 to 24, then 27, then 27 + (3 << 15) =
  // 98331.
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, condition);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, condition);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, condition);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

// The machine's version stands on the left of the comparison and the requested one on the right,
// so VER_LESS expects TRUE when the machine is older than the request.
struct VersionCase {
  const char* name;
  winsim::WindowsVersion machine;
  DWORD major;
  DWORD minor;
  WORD servicePack;
  BYTE condition;
  BOOL expected;
  bool manifest = true;  // the host declares Windows 8.1 and later
  friend std::ostream& operator<<(std::ostream& out, const VersionCase& c) { return out << c.name; }
};

class VerifyVersionTest : public PlatformTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VerifyVersionTest, ComparesTheVersionAsAWhole) {
  const VersionCase& c = GetParam();
  machine->SetWindowsVersion(c.machine);
  machine->SetHostManifest(c.manifest);
  EXPECT_EQ(IsAtLeast(c.major, c.minor, c.servicePack, c.condition), c.expected);
}

// Major, minor and service pack are weighed in that order and the first difference decides.
// Windows 10 passes against 6.3 SP1 although 0 < 3 and 0 < 1, since 10 > 6 settles it; 6.3 against
// 6.3 SP1 ties twice and fails on the service pack. Without the manifest 10.0 and 6.3 answer as
// 6.2, while 6.2 and 6.1 SP1 answer as themselves.
INSTANTIATE_TEST_SUITE_P(
    Machines, VerifyVersionTest,
    ::testing::Values(VersionCase{"Win7IsNot81", {6, 1, 0}, 6, 3, 0, VER_GREATER_EQUAL, FALSE},
                      VersionCase{"Win7Sp1IsNot81", {6, 1, 1}, 6, 3, 0, VER_GREATER_EQUAL, FALSE},
                      VersionCase{"Win8IsNot81", {6, 2, 0}, 6, 3, 0, VER_GREATER_EQUAL, FALSE},
                      VersionCase{"Win81Is81", {6, 3, 0}, 6, 3, 0, VER_GREATER_EQUAL, TRUE},
                      VersionCase{"Win81Sp1Is81", {6, 3, 1}, 6, 3, 0, VER_GREATER_EQUAL, TRUE},
                      VersionCase{"Win10Is81", {10, 0, 0}, 6, 3, 0, VER_GREATER_EQUAL, TRUE},
                      VersionCase{"Win81IsNot81Sp1", {6, 3, 0}, 6, 3, 1, VER_GREATER_EQUAL, FALSE},
                      VersionCase{"Win10IsAbove81Sp1", {10, 0, 0}, 6, 3, 1, VER_GREATER_EQUAL, TRUE},
                      VersionCase{"Win10IsAbove81", {10, 0, 0}, 6, 3, 0, VER_GREATER, TRUE},
                      VersionCase{"Win81IsNotAbove81", {6, 3, 0}, 6, 3, 0, VER_GREATER, FALSE},
                      VersionCase{"Win7IsBelow81", {6, 1, 1}, 6, 3, 0, VER_LESS, TRUE},
                      VersionCase{"Win10IsNotBelow81", {10, 0, 0}, 6, 3, 0, VER_LESS, FALSE},
                      VersionCase{"Win81Sp1IsNotExactly81", {6, 3, 1}, 6, 3, 0, VER_EQUAL, FALSE},
                      VersionCase{"Win81IsExactly81", {6, 3, 0}, 6, 3, 0, VER_EQUAL, TRUE},
                      VersionCase{"Win81IsAtMost81", {6, 3, 0}, 6, 3, 0, VER_LESS_EQUAL, TRUE},
                      // A host without the manifest is told Windows 8 on anything newer.
                      VersionCase{"Win10UnmanifestedIsNot81", {10, 0, 0}, 6, 3, 0, VER_GREATER_EQUAL, FALSE, false},
                      VersionCase{"Win10UnmanifestedIsExactly8", {10, 0, 0}, 6, 2, 0, VER_EQUAL, TRUE, false},
                      VersionCase{"Win81UnmanifestedIsExactly8", {6, 3, 0}, 6, 2, 0, VER_EQUAL, TRUE, false},
                      VersionCase{"Win81Sp1UnmanifestedIsBelow81", {6, 3, 1}, 6, 3, 0, VER_LESS, TRUE, false},
                      VersionCase{"Win8UnmanifestedIsWin8", {6, 2, 0}, 6, 2, 0, VER_EQUAL, TRUE, false},
                      VersionCase{"Win7UnmanifestedIsWin7Sp1", {6, 1, 1}, 6, 1, 1, VER_EQUAL, TRUE, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

class VersionTest : public PlatformTest {};

TEST_F(VersionTest, TheMostSignificantFieldAskedGivesTheCondition) {
  machine->SetWindowsVersion({10, 0, 0});
  OSVERSIONINFOEXW info = Request(6, 3, 0);
  // Minor alone would fail (0 < 3), but 10.0 is above 6.3 as a whole.
  const ULONGLONG mask = VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                             VER_MINORVERSION, VER_EQUAL);
  // The two conditions differ so that the result tells which one was used: VER_EQUAL on 10.0
  // against 6.3 would give FALSE, so TRUE can only come from the condition of the major field.
  EXPECT_TRUE(VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask));
  // Asked alone, minor is compared by itself.
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MINORVERSION, VerSetConditionMask(0, VER_MINORVERSION, VER_GREATER_EQUAL)));
}

TEST_F(VersionTest, BuildAndPlatformAreComparedOnTheirOwn) {
  OSVERSIONINFOEXW info = Request(6, 3, 0);
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.dwBuildNumber = 1;
  EXPECT_TRUE(VerifyVersionInfoW(&info, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)));
  // The simulated machine reports build 0.
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_BUILDNUMBER, VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL)));
  // The opposite condition on the same numbers, 0 < 1, must hold. Together with the FALSE above it
  // shows that the build was really compared and the call not just refused.
  EXPECT_TRUE(VerifyVersionInfoW(&info, VER_BUILDNUMBER, VerSetConditionMask(0, VER_BUILDNUMBER, VER_LESS)));
}

TEST_F(VersionTest, MalformedRequestsAreRefused) {
  const ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  OSVERSIONINFOEXW info = Request(6, 0, 0);
  // The sound request has to pass first; otherwise the FALSE results below would not prove that
  // the one altered argument caused them.
  EXPECT_TRUE(VerifyVersionInfoW(&info, VER_MAJORVERSION, mask));
  EXPECT_FALSE(VerifyVersionInfoW(nullptr, VER_MAJORVERSION, mask));
  EXPECT_FALSE(VerifyVersionInfoW(&info, 0, mask));
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0));  // a field without a condition
  // This step stays last because it spoils the request that the earlier checks share. With
  // two-byte characters the size drops from 284 to 276, that of the plain OSVERSIONINFOW without
  // the service pack fields.
  info.dwOSVersionInfoSize = sizeof(info) - 8;
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, mask));
}

}  // namespace
