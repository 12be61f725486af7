// The snapshot on simulated machines: what it reads is the machine, and the
// replay of what it wrote is the same machine again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformFixture.h"
#include "Snapshot.h"
#include "winsim/DemoMachines.h"
#include "winsim/MachineFile.h"

namespace {

using korvane::snapshot::Json;
using korvane::snapshot::ParameterIds;

class SnapshotTest : public PlatformTest {};

TEST_F(SnapshotTest, ReadsTheDemoLaptop) {
  Use(winsim::BuildDemoLaptop());
  const Json doc = korvane::snapshot::TakeSnapshot({}).document;
  EXPECT_EQ(doc["windows"], Json::parse(R"({"major": 10, "minor": 0, "servicePack": 0})"));
  ASSERT_EQ(doc["endpoints"].size(), 4u);
  ASSERT_EQ(doc["adapters"].size(), 1u);
  const Json& speakers = doc["endpoints"][1];
  EXPECT_EQ(speakers["name"], "Speakers");
  EXPECT_EQ(speakers["connector"]["to"], Json::parse(R"({"adapter": "adapter1", "pin": 3})"));
  EXPECT_EQ(doc["adapters"][0]["ppPins"][0]["modules"][1]["parameters"], Json::parse(R"({"3": "10270000"})"));
  EXPECT_EQ(doc["adapters"][0]["ppPins"][0]["modules"][1]["enabled"], 0);
}

TEST(SnapshotParameterIds, ListsAndRanges) {
  std::string problem;
  const auto ids = ParameterIds::Parse("100,0-63,60-70,71", problem);
  ASSERT_TRUE(ids) << problem;
  EXPECT_EQ(ids->Ranges(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 71}, {100, 100}}));
  EXPECT_EQ(ParameterIds::Parse("4294967295", problem)->Count(), 1u);
  for (const char* bad : {"", "1,,2", "a", "5-3", "-1", "1-", "4294967296", "0-4294967295", " 1"}) {
    EXPECT_FALSE(ParameterIds::Parse(bad, problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
  EXPECT_EQ(ParameterIds::Default().Count(), 64u);
}

}  // namespace
