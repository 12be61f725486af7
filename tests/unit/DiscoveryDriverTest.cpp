/*
 * Runs the whole module discovery on a simulated machine and checks how its firmware and APO
 * stages combine into one catalogue. The fixture helper registers an adapter and an endpoint that
 * name the same module, so both stages have something to report. The tests then check the record
 * order, a path lookup over the result, a catalogue without firmware and a failure in the later
 * stage.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DiscoveryMachine.h"
#include "addressing/ModulePath.h"
#include "discovery/AudioModulesUtils.h"

using korvane::AudioModule;
using korvane::ModuleCatalogue;
using korvane::ModuleLocation;
using korvane::ModuleType;
using korvane::AudioModulesUtils::DiscoverAudioModules;
using namespace discovery_machine;

namespace {

const GUID kSpeakers = TestGuid(0x5eaa);
const GUID kModule = TestGuid(0x3fc);

const std::wstring kStarting = L"AudioModulesUtils: DiscoverAudioModules() starting...";
const std::wstring kCompleted = L"AudioModulesUtils: DiscoverAudioModules() completed successfully.";

class DiscoveryDriverTest : public DiscoveryTest {
 protected:
  // The speakers' DSP and their mode effect slot name the same module.
  void AddSpeakersWithTheModuleTwice(winsim::RegistryValues moreFx = {}) {
    // The adapter supplies the firmware record. Module type 1 and effect slot 6 both come out as
    // MFX, so the two records differ in location but not in GUID or type.
    winsim::AddAdapter(*machine, Codec(kCodec, {Module(1, kModule)}, {}));
    winsim::EndpointDesc speakers = WiredEndpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
    speakers.fxProperties = winsim::RegistryValues{{Slot(6), Text(LowerText(kModule))}};
    // The extra values follow the good slot 6, so a bad one among them is added to an otherwise
    // usable set.
    for (auto& value : moreFx) speakers.fxProperties->push_back(std::move(value));
    winsim::AddEndpoint(*machine, speakers);
  }
};

TEST_F(DiscoveryDriverTest, PutsFirmwareRecordsFirstAndAPathFindsThem) {
  AddSpeakersWithTheModuleTwice();
  const ModuleCatalogue catalogue = DiscoverAudioModules(logger);
  // The size is asserted before indexing, because a shorter catalogue would make the reads below
  // run past its end.
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].location, ModuleLocation::FW);
  EXPECT_EQ(catalogue[1].location, ModuleLocation::APO);
  for (const AudioModule& module : catalogue) {
    EXPECT_EQ(module.moduleGuid, kModule);
    EXPECT_EQ(module.type, ModuleType::MFX);
  }
  EXPECT_EQ(host.entries.front().message, kStarting);
  EXPECT_EQ(host.entries.back().message, kCompleted);

  AudioModule found;
  ASSERT_TRUE(korvane::addressing::FindMatchingAudioModule(
      logger, kDeviceId + L"/espeakers/Subpaths/Modules/" + LowerText(kModule) + L"/X", catalogue, true, found));
  // Both records carry the GUID in the path, so the location tells which of them the lookup chose.
  EXPECT_EQ(found.location, ModuleLocation::FW);
}

TEST_F(DiscoveryDriverTest, WithoutFirmwareTheCatalogueStartsWithAnApoRecord) {
  winsim::EndpointDesc speakers = Endpoint(kSpeakers, winsim::Flow::Render, L"Speakers", L"espeakers");
  // No adapter is added, so both records come from the effect slots; slot 1 comes first and is
  // reported as LFX.
  speakers.fxProperties =
      winsim::RegistryValues{{Slot(1), Text(LowerText(kModule))}, {Slot(7), Text(LowerText(kModule))}};
  winsim::AddEndpoint(*machine, speakers);
  const ModuleCatalogue catalogue = DiscoverAudioModules(logger);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].location, ModuleLocation::APO);
  EXPECT_EQ(catalogue[0].type, ModuleType::LFX);
  EXPECT_EQ(host.entries.back().message, kCompleted);
}

// The firmware records already made go with the failure; their references too.
TEST_F(DiscoveryDriverTest, AFailedApoDiscoveryDropsTheFirmwareRecords) {
  // Slot 7 holds eight bytes of a registry type that the APO stage refuses, while the firmware
  // module stays valid.
  AddSpeakersWithTheModuleTwice({{Slot(7), {REG_QWORD, std::vector<BYTE>(8, 0)}}});
  try {
    DiscoverAudioModules(logger);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported registry value type");
  }
  // The firmware stage had logged its success before the failure, yet the closing line of the
  // whole run must be absent.
  EXPECT_TRUE(host.Contains(L"AudioModulesUtils: DiscoverFwModules() completed successfully."));
  EXPECT_FALSE(host.Contains(kCompleted));
}

}  // namespace
