// A driver that reports a cycle in its topology (a driver bug; winsim builds
// one only when the machine file allows it): Init still ends, the endpoint on
// the cycle contributes nothing, and the others are discovered as ever.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "korvane/Korvane.h"
#include "winsim/MachineFile.h"

namespace {

// A capture endpoint on a working adapter with one firmware module; a render
// endpoint on the adapter(s) of the case, which loop.
std::string MachineText(const std::string& loopingAdapters, const std::string& flow, bool allowCycles) {
  return std::string("{") + (allowCycles ? R"("allowCycles": true,)" : "") + R"(
  "adapters": [
    {"name": "usbmic", "deviceId": "{2}.\\\\?\\usb#mic\\global",
     "parts": [{"pin": 0, "type": "Physical_Internal"}, {"pin": 2, "type": "Software_IO"}, {"node": 1}],
     "links": [["pin:0", "node:1"], ["node:1", "pin:2"]],
     "ppPins": [{"pin": 2, "modules": [{"type": 0, "guid": "{91c4e7b2-5a3d-4e80-b6f1-2d8c0a7e4b59}"}]}]},
    )" + loopingAdapters + R"(
  ],
  "endpoints": [
    {"guid": "{b7d3a5e9-1f4c-4a28-9e6b-0c2f8d4a7e15}", "flow": "capture", "name": "Microphone",
     "connector": {"type": "Physical_Internal", "to": {"adapter": "usbmic", "pin": 0}},
     "properties": {"{233164c8-1b2c-4c7d-bc68-b671687a2567},1": {"sz": "{2}.\\\\?\\usb#mic#x#y\\emic"}}},
    {"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "flow": ")" + flow + R"(", "name": "Speakers",
     "connector": {"type": "Physical_External", "to": {"adapter": "a", "pin": 0}},
     "properties": {"{233164c8-1b2c-4c7d-bc68-b671687a2567},1": {"sz": "{2}.\\\\?\\hda#spk#x#y\\espeakers"}}}
  ]
})";
}

struct CycleCase {
  const char* name;
  std::string adapters;
  std::string flow;     // of the endpoint on the looping adapters
  const char* refusal;  // of the same file without "allowCycles"
  // Connector blocks logged, the microphone's one included: a loop of
  // connectors is left when it comes back to one it entered, or else at the
  // bound on hops.
  std::size_t connectorBlocks;
  friend std::ostream& operator<<(std::ostream& out, const CycleCase& c) { return out << c.name; }
};

class CyclicTopologyTest : public PlatformTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(CyclicTopologyTest, InitEndsAndTheEndpointOnTheCycleIsADeadEnd) {
  const CycleCase& c = GetParam();
  try {
    winsim::ParseMachineFile(MachineText(c.adapters, c.flow, false), "cycle.json");
    ADD_FAILURE() << "a cycle is refused without allowCycles";
  } catch (const winsim::MachineFileError& e) {
    EXPECT_NE(e.problem().find(c.refusal), std::string::npos) << e.what();
  }
  Use(winsim::ParseMachineFile(MachineText(c.adapters, c.flow, true), "cycle.json"));

  RecordingLogger host;
  {
    Korvane korvane;
    korvane.SetLogger(&host);
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1);
    // The speakers' firmware path loops: they abandon it, as any endpoint whose
    // path leads nowhere; the microphone's module is found.
    unsigned char status = 0;
    EXPECT_EQ(korvane.GetModuleStatus(L"mic/emic/Subpaths/Subpaths/Modules/{91c4e7b2-5a3d-4e80-b6f1-2d8c0a7e4b59}/X",
                                      status, error),
              1)
        << std::string(error.begin(), error.end());
  }
  EXPECT_EQ(host.Count(L"Found a Software_IO connector for current device"), 1u);
  EXPECT_EQ(host.Count(L"*** NEXT CONNECTOR ***"), c.connectorBlocks);
  bool counted = false;
  for (const std::wstring& message : host.Messages()) {
    counted = counted || message.find(L"Discovered FW audio module(s) count: 1\n") != std::wstring::npos;
  }
  EXPECT_TRUE(counted);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, CyclicTopologyTest,
    ::testing::Values(
        // node:1 and node:2 feed each other, and node:1 feeds the speaker pin:
        // against the data flow the walk goes round and round.
        CycleCase{"PartsFeedEachOther",
                  R"({"name": "a", "deviceId": "{2}.\\\\?\\hda#a\\etopo",
                      "parts": [{"pin": 0, "type": "Physical_External"}, {"pin": 1, "type": "Software_IO"},
                                {"node": 1}, {"node": 2}],
                      "links": [["node:1", "pin:0"], ["node:2", "node:1"], ["node:1", "node:2"]]})",
                  "render",
                  "closes a cycle",
                  3},
        // Adapter a's pin:1 and pin:2 are joined to b's, and data flows from
        // b's pin:2 to its pin:1: the connectors lead from a to b and back.
        CycleCase{"ConnectionsLeadBack",
                  R"({"name": "a", "deviceId": "{2}.\\\\?\\hda#a\\etopo",
                      "parts": [{"pin": 0, "type": "Physical_External"}, {"pin": 1}, {"pin": 2}],
                      "links": [["pin:1", "pin:0"], ["pin:1", "pin:2"]]},
                     {"name": "b", "deviceId": "{2}.\\\\?\\hda#b\\etopo",
                      "parts": [{"pin": 1}, {"pin": 2}],
                      "links": [["pin:2", "pin:1"]],
                      "connections": [{"pin": 1, "to": {"adapter": "a", "pin": 1}},
                                      {"pin": 2, "to": {"adapter": "a", "pin": 2}}]})",
                  "render",
                  "form a cycle",
                  6},
        // The same loop on a capture path, through adapters without device
        // ids: the connectors cannot be told apart, and the bound on the
        // connections crossed ends the chain.
        CycleCase{"ConnectionsLeadBackWithoutDeviceIds",
                  R"({"name": "a",
                      "parts": [{"pin": 0, "type": "Physical_External"}, {"pin": 1}, {"pin": 2}],
                      "links": [["pin:0", "pin:1"], ["pin:2", "pin:1"]]},
                     {"name": "b",
                      "parts": [{"pin": 1}, {"pin": 2}],
                      "links": [["pin:1", "pin:2"]],
                      "connections": [{"pin": 1, "to": {"adapter": "a", "pin": 1}},
                                      {"pin": 2, "to": {"adapter": "a", "pin": 2}}]})",
                  "capture",
                  "form a cycle",
                  2 + 64}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
