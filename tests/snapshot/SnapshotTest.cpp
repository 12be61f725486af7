// The snapshot on simulated machines: what it reads is the machine, Init logs
// the same on the original and on the replay, and every platform call it
// makes may fail without a crash, a leak or an unclear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PlatformFixture.h"
#include "RecordingLogger.h"
#include "Snapshot.h"
#include "korvane/Korvane.h"
#include "machinefile/Forms.h"
#include "winsim/DemoMachines.h"
#include "winsim/MachineFile.h"

namespace {

using korvane::snapshot::Json;
using korvane::snapshot::ParameterIds;
using Plain = nlohmann::json;

std::string SampleText(const std::string& name) {
  std::ifstream in(std::string(WINSIM_MACHINES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- A machine file brought to one form ------------------------------------
//
// Defaults written out, adapters named by their device ids, parts sorted, links
// as each part's ordered lists of neighbours, connections as unordered pairs,
// registry values in their shortest form, and recorded answers that say what
// the registry value says left out, so that two files of one machine compare
// equal.

machinefile::Bytes ValueBytes(const Json& value, std::uint32_t& type) {
  const auto units = [](const std::string& text) {
    std::wstring out;
    for (std::size_t at = 0; at < text.size();) unicode::AppendUtf16(out, *unicode::NextFromUtf8(text, at));
    return out;
  };
  const auto hex = [](const std::string& text) {
    machinefile::Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  };
  const auto number = [](std::uint64_t n, std::size_t size) {
    machinefile::Bytes bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return bytes;
  };
  if (value.contains("sz")) return type = machinefile::kRegSz, machinefile::StringData(units(value["sz"]));
  if (value.contains("dword")) return type = machinefile::kRegDword, number(value["dword"], 4);
  if (value.contains("qword")) return type = machinefile::kRegQword, number(value["qword"], 8);
  if (value.contains("binary")) return type = machinefile::kRegBinary, hex(value["binary"]);
  if (value.contains("multi_sz")) {
    std::vector<std::wstring> texts;
    for (const auto& text : value["multi_sz"]) texts.push_back(units(text));
    return type = machinefile::kRegMultiSz, machinefile::MultiStringData(texts);
  }
  type = value["type"];
  return hex(value["hex"]);
}

// What winsim's policy-configuration object answers from a registry value.
Json DerivedAnswer(std::uint32_t type, const machinefile::Bytes& data) {
  if (type == machinefile::kRegBinary) return Json{{"blob", machinefile::HexText(data)}};
  if (type == machinefile::kRegDword && data.size() == 4) {
    return Json{{"ui4", data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24}};
  }
  if (type == machinefile::kRegSz) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < data.size() && (data[i] | data[i + 1]) != 0; i += 2) {
      text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    }
    return Json{{"lpwstr", *machinefile::Utf8(text)}};
  }
  return Json{{"failed", "0x8007000D"}};
}

std::string LowerGuid(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Plain Normalised(const Json& doc) {
  Json out = Json::object();
  Json windows{{"major", 10}, {"minor", 0}, {"servicePack", 0}};
  if (doc.contains("windows")) windows.update(doc["windows"]);
  out["windows"] = windows;
  out["manifest"] = doc.contains("host") ? doc["host"].value("manifest", true) : true;
  out["policyConfig"] = doc.contains("classes") ? doc["classes"].value("policyConfig", true) : true;

  std::map<std::string, std::string> deviceIds;  // adapter name -> device id
  for (const Json& adapter : doc.value("adapters", Json::array())) {
    deviceIds[adapter["name"]] = adapter.value("deviceId", "");
  }
  Json adapters = Json::object();
  Json connections = Json::array();
  for (const Json& adapter : doc.value("adapters", Json::array())) {
    const std::string id = adapter.value("deviceId", "");
    Json entry = Json::object();
    const Json links = adapter.value("links", Json::array());
    Json parts = Json::object();
    Json flows = Json::object();
    for (const Json& part : adapter.value("parts", Json::array())) {
      const bool pin = part.contains("pin");
      const std::string name = (pin ? "pin:" : "node:") + std::to_string(part[pin ? "pin" : "node"].get<int>());
      Json p = Json::object();
      if (pin) {
        p["type"] = part.value("type", "Unknown_Connector");
        p["name"] = part.value("name", "");
      } else if (part.contains("selector")) {
        const bool input = part["selector"] == "input";
        p["selector"] = part["selector"];
        std::string selection = part.value("selection", "");
        for (const Json& link : links) {
          if (selection.empty() && link[input ? 1 : 0] == name) selection = link[input ? 0 : 1];
        }
        p["selection"] = selection;
      }
      parts[name] = p;
      Json in = Json::array(), outgoing = Json::array();
      for (const Json& link : links) {
        if (link[1] == name) in.push_back(link[0]);
        if (link[0] == name) outgoing.push_back(link[1]);
      }
      flows[name] = Json{{"in", in}, {"out", outgoing}};
    }
    entry["parts"] = parts;
    entry["flows"] = flows;
    for (const Json& c : adapter.value("connections", Json::array())) {
      std::vector<std::string> ends{id + "#" + std::to_string(c["pin"].get<int>()),
                                    deviceIds[c["to"]["adapter"]] + "#" + std::to_string(c["to"]["pin"].get<int>())};
      std::sort(ends.begin(), ends.end());
      connections.push_back(ends);
    }
    Json engines = Json::object();
    for (const Json& e : adapter.value("audioEngine", Json::array())) {
      engines[std::to_string(e.value("node", 0))] =
          Json{{"hostPin", e.value("hostPin", 0)}, {"offloadPin", e.value("offloadPin", 1)},
               {"loopbackPin", e.value("loopbackPin", 2)}};
    }
    entry["audioEngine"] = engines;
    Json pins = Json::object();
    for (const Json& pin : adapter.value("ppPins", Json::array())) {
      Json modules = Json::array();
      for (const Json& m : pin.value("modules", Json::array())) {
        modules.push_back(Json{{"type", m.value("type", 0)},
                               {"guid", LowerGuid(m.value("guid", "{00000000-0000-0000-0000-000000000000}"))},
                               {"enabled", m.value("enabled", 1)},
                               {"parameters", m.value("parameters", Json::object())}});
      }
      pins[std::to_string(pin.value("pin", 0))] = Json{{"version", pin.value("version", 1)}, {"modules", modules}};
    }
    entry["ppPins"] = pins;
    entry["sizeQuery"] = adapter.value("sizeQuery", "success");
    adapters[id] = entry;
  }
  std::sort(connections.begin(), connections.end());
  out["adapters"] = adapters;
  out["connections"] = connections;

  Json endpoints = Json::array();
  for (const Json& endpoint : doc.value("endpoints", Json::array())) {
    const std::string guid = LowerGuid(endpoint.value("guid", "{00000000-0000-0000-0000-000000000000}"));
    std::string upper = guid;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string flow = endpoint.value("flow", "render");
    Json e{{"guid", guid},
           {"flow", flow},
           {"state", endpoint.value("state", "active")},
           {"name", endpoint.value("name", "")},
           {"id", endpoint.value("id", (flow == "render" ? "{0.0.0.00000000}." : "{0.0.1.00000000}.") + upper)},
           {"guidText", endpoint.value("guidText", upper)}};
    Json connector{{"type", "Physical_External"}};
    if (endpoint.contains("connector")) connector.update(endpoint["connector"]);
    if (connector.contains("to")) connector["to"]["adapter"] = deviceIds[connector["to"]["adapter"]];
    e["connector"] = connector;
    e["registryKey"] = endpoint.value("registryKey", true);
    Json answers = endpoint.value("fxAnswers", Json::object());
    for (const char* field : {"properties", "fxProperties"}) {
      if (!endpoint.contains(field)) continue;
      Json values = Json::object();
      for (const auto& [name, value] : endpoint[field].items()) {
        std::uint32_t type = 0;
        const machinefile::Bytes data = ValueBytes(value, type);
        values[name] = machinefile::RegistryValueJson(type, data);
        if (answers.contains(name) && answers[name] == DerivedAnswer(type, data)) answers.erase(name);
      }
      e[field] = values;
    }
    e["fxAnswers"] = answers;
    endpoints.push_back(e);
  }
  out["endpoints"] = endpoints;
  out["failures"] = doc.value("failures", Json::array());
  out["registry"] = doc.value("registry", Json::array());
  return Plain::parse(out.dump());
}

std::vector<std::wstring> InitLog() {
  RecordingLogger host;
  Korvane korvane;
  korvane.SetLogger(&host);
  std::wstring error;
  try {
    korvane.Init(error);
  } catch (const std::exception& e) {
    host.Log(1, L"(Init threw: " + std::wstring(e.what(), e.what() + std::strlen(e.what())) + L")");
  }
  korvane.SetLogger(nullptr);
  return host.Messages();
}

class SnapshotTest : public PlatformTest {
 protected:
  // The snapshot of the installed machine, as its file text.
  static std::string SnapshotText() {
    return korvane::snapshot::MachineFileText(korvane::snapshot::TakeSnapshot({}).document);
  }
};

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
  EXPECT_EQ(speakers["fxAnswers"]["{a1b2c3d4-0000-4000-8000-000000000003},7"], Json::parse(R"({"ui4": 1})"));
}

// Each sample, and the demo laptop built in code: the snapshot is the machine,
// the replay logs Init as the original does, and the replay's snapshot is the
// snapshot again.
class SampleSnapshot : public SnapshotTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SampleSnapshot, IsTheMachineAndLogsInitTheSame) {
  const bool builtIn = GetParam() == "built-in";
  const std::string original = builtIn ? SampleText("demo-laptop.json") : SampleText(GetParam());
  const auto fresh = [&] { return builtIn ? winsim::BuildDemoLaptop() : winsim::ParseMachineFile(original, GetParam()); };

  Use(fresh());
  const std::string snapshot = SnapshotText();
  const std::vector<std::wstring> originalLog = InitLog();

  EXPECT_EQ(Normalised(Json::parse(snapshot)), Normalised(Json::parse(original))) << snapshot;
  Use(winsim::ParseMachineFile(snapshot, "snapshot of " + GetParam()));
  const std::string again = SnapshotText();
  EXPECT_EQ(InitLog(), originalLog);
  EXPECT_EQ(again, snapshot);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleSnapshot,
                         ::testing::Values("demo-laptop.json", "capture-only.json", "no-policy-config.json",
                                           "old-windows.json", "built-in"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// What the samples do not have: two adapters joined by a connection, behind
// it a second hop of the walk; a driver that answers the size query with
// "more data"; a subunit no link reaches; an unconnected endpoint, one
// without a registry key, one whose key denies reading; odd registry values.
TEST_F(SnapshotTest, ReadsConnectedAdaptersAndEveryKindOfValue) {
  const std::string original = R"({
  "windows": {"major": 10, "minor": 0, "servicePack": 0},
  "adapters": [
    {
      "name": "codec", "deviceId": "{2}.\\\\?\\hdaudio#func_01&ven_1111&dev_2222#1&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo",
      "parts": [{"pin": 0, "type": "Software_IO"}, {"pin": 1, "type": "Physical_Internal", "name": "Speaker"},
                {"node": 3}, {"node": 7, "selector": "input"}, {"node": 12}],
      "links": [["pin:0", "node:3"], ["node:3", "pin:1"]],
      "connections": [{"pin": 0, "to": {"adapter": "dsp", "pin": 4}}]
    },
    {
      "name": "dsp", "deviceId": "{2}.\\\\?\\acp#dsp_01#1&2#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\dsp",
      "parts": [{"pin": 2, "type": "Software_IO"}, {"pin": 4, "type": "Software_IO"}, {"node": 0}],
      "links": [["pin:2", "node:0"], ["node:0", "pin:4"]],
      "audioEngine": [{"node": 2, "hostPin": 2, "offloadPin": 9, "loopbackPin": 2}],
      "ppPins": [{"pin": 9, "version": 1, "modules": [{"type": 2, "guid": "{0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f}",
                  "enabled": 7, "parameters": {"0": "", "63": "ff"}}]},
                 {"pin": 2, "version": 2}],
      "sizeQuery": "moreData"
    }
  ],
  "endpoints": [
    {"guid": "{11111111-2222-4333-8444-555555555555}", "name": "Speakers",
     "connector": {"type": "Physical_Internal", "to": {"adapter": "codec", "pin": 1}},
     "properties": {"Odd": {"type": 1, "hex": "410042"}, "List": {"multi_sz": ["a", "b"]}, "Big": {"qword": 5}},
     "fxProperties": {"Ascii": {"type": 3, "hex": ""}}},
    {"guid": "{11111111-2222-4333-8444-555555555556}", "flow": "capture", "state": "notpresent",
     "id": "SWD\\MMDEVAPI\\{0.0.1.00000000}.{11111111-2222-4333-8444-555555555556}", "guidText": "not a guid", "registryKey": false},
    {"guid": "{11111111-2222-4333-8444-555555555557}", "name": "Unconnected", "connector": {"type": "Network"}}
  ],
  "registry": [{"key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{11111111-2222-4333-8444-555555555557}\\Properties",
                "denyRead": true}]
}
)";
  Use(winsim::ParseMachineFile(original, "connected"));
  const std::string snapshot = SnapshotText();
  const Json doc = Json::parse(snapshot);
  EXPECT_EQ(doc["adapters"][1]["sizeQuery"], "moreData");
  EXPECT_EQ(doc["adapters"][0]["connections"], Json::parse(R"([{"pin": 0, "to": {"adapter": "adapter2", "pin": 4}}])"));
  // The file's registry entry says the same as the snapshot's, by another name.
  Json expected = Json::parse(original);
  expected["registry"][0]["key"] = doc["registry"][0]["key"];
  EXPECT_EQ(Normalised(doc), Normalised(expected)) << snapshot;
  const std::vector<std::wstring> log = InitLog();
  Use(winsim::ParseMachineFile(snapshot, "snapshot"));
  EXPECT_EQ(InitLog(), log);
  EXPECT_EQ(SnapshotText(), snapshot);
}

// Keys under the endpoints' lists that belong to no endpoint are enumerated by
// the library (one whose name is no GUID ends discovery), so the snapshot keeps
// them, and Init fails on the replay as on the machine.
TEST_F(SnapshotTest, KeepsTheKeysOfNoEndpoint) {
  const std::string original = R"({"endpoints": [{"name": "Speakers"}], "registry": [
    {"key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\not-a-guid"},
    {"key": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\{00000000-0000-0000-0000-0000000000AA}"}]})";
  Use(winsim::ParseMachineFile(original, "stray keys"));
  const std::vector<std::wstring> log = InitLog();
  const std::string snapshot = SnapshotText();
  EXPECT_EQ(Json::parse(snapshot)["registry"], Json::parse(original)["registry"]);
  Use(winsim::ParseMachineFile(snapshot, "snapshot"));
  EXPECT_EQ(InitLog(), log);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind(L"(Init threw: ", 0), 0u) << std::string(log.back().begin(), log.back().end());
}

// A value name no machine file can hold exactly is written as near as it can
// be, and the user is told.
TEST_F(SnapshotTest, NotesWhatAMachineFileCannotHold) {
  Use(winsim::BuildDemoLaptop());
  std::wstring name = L"Gain";
  name.push_back(static_cast<wchar_t>(0xD800));
  machine->SetDword(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                    L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}\\FxProperties",
                    name, 3);
  const korvane::snapshot::Snapshot snapshot = korvane::snapshot::TakeSnapshot({});
  ASSERT_EQ(snapshot.notes.size(), 1u);
  EXPECT_NE(snapshot.notes[0].find("a lone surrogate"), std::string::npos) << snapshot.notes[0];
  EXPECT_EQ(snapshot.document["endpoints"][1]["fxProperties"]["Gain\xEF\xBF\xBD"], Json::parse(R"({"dword": 3})"));

  // A policy-configuration object that cannot be made for another reason than
  // a missing class is taken as the library takes it, and noted.
  Use(winsim::BuildDemoLaptop());
  winsim::InjectFault({"CoCreateInstance", 2, winsim::FaultKind::Fail, static_cast<LONG>(0x80004002u)});
  const korvane::snapshot::Snapshot without = korvane::snapshot::TakeSnapshot({});
  EXPECT_EQ(without.document["classes"]["policyConfig"], false);
  ASSERT_EQ(without.notes.size(), 1u);
  EXPECT_NE(without.notes[0].find("CoCreateInstance answered 0x80004002"), std::string::npos) << without.notes[0];
}

// A driver that answers a parameter request with success and no data has
// given no block: what an earlier answer left in the buffer is never taken
// for it.
TEST_F(SnapshotTest, EachParameterIsReadIntoAFreshBuffer) {
  const char* file = R"({
    "adapters": [{"name": "dsp", "parts": [{"pin": 0, "type": "Software_IO"}],
                  "ppPins": [{"pin": 0, "version": 1, "modules": [
                    {"type": 1, "guid": "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}", "parameters": {"0": "aabbcc"}}]}]}],
    "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "connector": {"to": {"adapter": "dsp", "pin": 0}}}]
  })";
  std::string problem;
  korvane::snapshot::Options options;
  options.parameters = *ParameterIds::Parse("0-1", problem);
  Use(winsim::ParseMachineFile(file, "one module"));
  winsim::ResetCallCounts();
  korvane::snapshot::TakeSnapshot(options);
  // The request for parameter 1 is the last one the snapshot sends.
  const unsigned last = winsim::CallCount("IKsControl::KsProperty");
  Use(winsim::ParseMachineFile(file, "one module"));
  winsim::ResetCallCounts();
  winsim::InjectFault({"IKsControl::KsProperty", last, winsim::FaultKind::NoAnswer});
  const Json doc = korvane::snapshot::TakeSnapshot(options).document;
  EXPECT_EQ(doc["adapters"][0]["ppPins"][0]["modules"][0]["parameters"], Json::parse(R"({"0": "aabbcc", "1": ""})"))
      << doc.dump();
}

// The version is the one the version test answers, and the manifest the
// host's: without one, a newer Windows answers as Windows 8, and so does the
// replay.
TEST_F(SnapshotTest, RecordsTheVersionAsTheTestAnswersItAndTheManifest) {
  Use(winsim::ParseMachineFile(R"({"windows": {"major": 10, "minor": 0}, "host": {"manifest": false}})", "old host"));
  const std::vector<std::wstring> log = InitLog();
  const std::string snapshot = SnapshotText();
  const Json doc = Json::parse(snapshot);
  EXPECT_EQ(doc["windows"], Json::parse(R"({"major": 6, "minor": 2, "servicePack": 0})"));
  EXPECT_EQ(doc["host"], Json::parse(R"({"manifest": false})"));
  Use(winsim::ParseMachineFile(snapshot, "snapshot"));
  EXPECT_EQ(InitLog(), log);
  Use(winsim::ParseMachineFile(R"({"windows": {"major": 6, "minor": 1, "servicePack": 1}})", "Windows 7"));
  EXPECT_EQ(Json::parse(SnapshotText())["windows"], Json::parse(R"({"major": 6, "minor": 1, "servicePack": 1})"));
}

// What a file leaves out is what winsim makes of it, and the snapshot writes
// that out: the defaults readers of the format take (the graph draws them)
// are winsim's.
TEST_F(SnapshotTest, MembersLeftOutAreTheDefaultsReadersTake) {
  Use(winsim::ParseMachineFile(R"({
    "adapters": [{"name": "a", "deviceId": "{2}.\\\\?\\hdaudio#func_01#1&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\etopo",
                  "parts": [{"pin": 0}, {"pin": 1}, {"node": 0}], "links": [["pin:0", "node:0"], ["node:0", "pin:1"]],
                  "audioEngine": [{"node": 0}],
                  "ppPins": [{"pin": 1, "modules": [{"type": 0, "guid": "{91c4e7b2-5a3d-4e80-b6f1-2d8c0a7e4b59}"}]}]}],
    "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "connector": {"to": {"adapter": "a", "pin": 0}}}]
  })", "defaults"));
  const Json doc = Json::parse(SnapshotText());
  EXPECT_EQ(doc["windows"]["major"], machinefile::field::kDefaultWindowsMajor);
  EXPECT_EQ(doc["windows"]["minor"], machinefile::field::kDefaultWindowsMinor);
  const Json& endpoint = doc["endpoints"][0];
  EXPECT_EQ(endpoint["flow"], machinefile::Name(machinefile::kFlows, machinefile::kDefaultFlow));
  EXPECT_EQ(endpoint["state"], machinefile::Name(machinefile::kEndpointStates, machinefile::kDefaultState));
  EXPECT_EQ(endpoint["connector"]["type"],
            machinefile::Name(machinefile::kConnectorTypes, machinefile::kDefaultEndpointConnectorType));
  const Json& adapter = doc["adapters"][0];
  EXPECT_EQ(adapter["parts"][0]["type"],
            machinefile::Name(machinefile::kConnectorTypes, machinefile::kDefaultAdapterConnectorType));
  EXPECT_EQ(adapter["ppPins"][0]["version"], machinefile::field::kDefaultPpVersion);
  EXPECT_EQ(adapter["ppPins"][0]["modules"][0]["enabled"], machinefile::field::kDefaultEnabled);
  EXPECT_EQ(adapter["audioEngine"][0],
            (Json{{"node", 0},
                  {"hostPin", machinefile::field::kDefaultHostPin},
                  {"offloadPin", machinefile::field::kDefaultOffloadPin},
                  {"loopbackPin", machinefile::field::kDefaultLoopbackPin}}));
}

// A recorded failure answers again, and Init ends on it as on the machine it
// was recorded on.
TEST_F(SnapshotTest, ARecordedFailureEndsInitTheSameWay) {
  Use(winsim::ParseMachineFile(R"({
    "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "name": "Out: default"}],
    "failures": [{"call": "IMMDevice::Activate", "interface": "IDeviceTopology",
                  "endpoint": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "result": "0x80004002"}]})",
                               "recorded"));
  const std::vector<std::wstring> log = InitLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), L"(Init threw: Device activation failed! Result: 0x80004002)");
  const Json doc = Json::parse(SnapshotText());
  EXPECT_EQ(doc["failures"], Json::parse(R"([{"call": "IMMDevice::Activate", "interface": "IDeviceTopology",
    "endpoint": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "result": "0x80004002"}])"));
}

// A machine whose platform fails a call every time (a topology that no
// endpoint has, an adapter the enumerator cannot find, an endpoint without its
// connector): the snapshot records it, and Init on the replay logs what it
// logged on the machine.
struct SteadyFault {
  const char* name;
  winsim::Fault fault;
  std::string recorded;  // the "failures" section of the snapshot
};

class SteadyFaultSnapshot : public SnapshotTest, public ::testing::WithParamInterface<SteadyFault> {};

TEST_P(SteadyFaultSnapshot, IsRecordedAndReplayedTheSameWay) {
  Use(winsim::BuildDemoLaptop());
  winsim::InjectFault(GetParam().fault);
  const std::vector<std::wstring> log = InitLog();
  Use(winsim::BuildDemoLaptop());
  winsim::InjectFault(GetParam().fault);
  const std::string snapshot = SnapshotText();
  EXPECT_EQ(Json::parse(snapshot)["failures"], Json::parse(GetParam().recorded));
  Use(winsim::ParseMachineFile(snapshot, GetParam().name));
  EXPECT_EQ(InitLog(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SteadyFaultSnapshot,
    ::testing::Values(
        SteadyFault{"NoTopology",
                    {"IMMDevice::Activate", 0, winsim::FaultKind::Fail, static_cast<LONG>(0x80004002u)},
                    R"([{"call": "IMMDevice::Activate", "interface": "IDeviceTopology", "endpoint": "{4c7e2a19-8b3d-4f6a-9e1c-2d5b8a7f3e60}", "result": "0x80004002"},
                        {"call": "IMMDevice::Activate", "interface": "IDeviceTopology", "endpoint": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}", "result": "0x80004002"},
                        {"call": "IMMDevice::Activate", "interface": "IDeviceTopology", "endpoint": "{2b6d9f13-7c4e-4a8b-b0d5-e1f3a6c9d284}", "result": "0x80004002"},
                        {"call": "IMMDevice::Activate", "interface": "IDeviceTopology", "endpoint": "{9a3c5e71-2d4f-4b6a-8c0e-f1a3b5c7d9e2}", "result": "0x80004002"}])"},
        SteadyFault{"AdapterNotFound",
                    {"IMMDeviceEnumerator::GetDevice", 0, winsim::FaultKind::Fail, static_cast<LONG>(0x80070490u)},
                    R"([{"call": "IMMDeviceEnumerator::GetDevice", "adapter": "adapter1", "result": "0x80070490"}])"},
        // The name the library logs for the connector an endpoint is joined
        // to is what the endpoint's connector reports: here nothing.
        SteadyFault{"NoConnectorIds",
                    {"IConnector::GetConnectorIdConnectedTo", 0, winsim::FaultKind::Fail,
                     static_cast<LONG>(0x80004005u)},
                    "null"},
        SteadyFault{"FirstEndpointWithoutConnector",
                    {"IDeviceTopology::GetConnector", 1, winsim::FaultKind::Fail, static_cast<LONG>(0x80004005u)},
                    R"([{"call": "IDeviceTopology::GetConnector", "endpoint": "{4c7e2a19-8b3d-4f6a-9e1c-2d5b8a7f3e60}", "result": "0x80004005"}])"}),
    [](const ::testing::TestParamInfo<SteadyFault>& info) { return std::string(info.param.name); });

// The policy-configuration object answers a recorded key as recorded, not from
// the registry value; a write through it replaces both views, and the file
// it is written back to no longer holds the answer.
TEST_F(SnapshotTest, ARecordedAnswerHoldsUntilAWriteReplacesBothViews) {
  const std::string text = R"({
  "endpoints": [
    {
      "guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}",
      "properties": {"{233164c8-1b2c-4c7d-bc68-b671687a2567},1": {"sz": "{2}.\\\\?\\hdaudio#func_01&ven_abcd&dev_1234#4&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\espeakers"}},
      "fxProperties": {
        "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7": {"sz": "{a1b2c3d4-0000-4000-8000-000000000003}"},
        "{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12": {"binary": "4100deadbeef"}
      },
      "fxAnswers": {"{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12": {"blob": "deadbeef"}}
    }
  ]
}
)";
  const std::string path = ::testing::TempDir() + "/recorded-answer.json";
  std::ofstream(path, std::ios::binary) << text;
  Use(winsim::LoadMachineFile(path));
  const std::wstring module = L"func_01&ven_abcd&dev_1234/espeakers/Modules/{a1b2c3d4-0000-4000-8000-000000000003}/EFX";
  const std::wstring parameter = L"{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12";
  {
    Korvane korvane;
    std::wstring error;
    ASSERT_EQ(korvane.Init(error), 1) << std::string(error.begin(), error.end());
    unsigned char block[4] = {};
    ASSERT_EQ(korvane.GetParameters(module, parameter, block, sizeof block, error), 1);
    EXPECT_EQ(std::vector<unsigned char>(block, block + 4), (std::vector<unsigned char>{0xde, 0xad, 0xbe, 0xef}));
    const unsigned char written[4] = {1, 2, 3, 4};
    ASSERT_EQ(korvane.SetParameters(module, parameter, written, sizeof written, error), 1);
    ASSERT_EQ(korvane.GetParameters(module, parameter, block, sizeof block, error), 1);
    EXPECT_EQ(std::vector<unsigned char>(block, block + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
  }
  std::ifstream in(path, std::ios::binary);
  const Json saved = Json::parse(in);
  EXPECT_FALSE(saved["endpoints"][0].contains("fxAnswers"));
  EXPECT_EQ(saved["endpoints"][0]["fxProperties"]["{6c4d2e1f-0a9b-4c8d-9e7f-1a2b3c4d5e6f},12"],
            Json::parse(R"({"binary": "01020304"})"));
  Use(winsim::BuildDemoLaptop());  // lets go of the file before it is removed
  std::remove(path.c_str());
}

// Every platform call of a snapshot of the demo laptop, made to fail (or to
// hand out nothing, or an empty list) in turn: no crash, no leak, COM left,
// and a failure that ends the snapshot says which call failed on what.
TEST_F(SnapshotTest, EveryPlatformCallMayFail) {
  Use(winsim::BuildDemoLaptop());
  winsim::RecordCalls(true);
  const std::string clean = SnapshotText();
  winsim::RecordCalls(false);
  const std::vector<std::string> calls = winsim::RecordedCalls();
  ASSERT_FALSE(calls.empty());

  std::map<std::string, unsigned> seen;
  std::size_t ended = 0;
  std::size_t runs = 0;
  for (const std::string& call : calls) {
    const unsigned occurrence = ++seen[call];
    for (const winsim::FaultKind kind :
         {winsim::FaultKind::Fail, winsim::FaultKind::NullResult, winsim::FaultKind::EmptyList}) {
      if (kind != winsim::FaultKind::Fail && call == "CLSIDFromString") continue;
      const std::string where = call + " #" + std::to_string(occurrence) + " kind " +
                                std::to_string(static_cast<int>(kind));
      Use(winsim::BuildDemoLaptop());
      winsim::InjectFault({call, occurrence, kind, call.rfind("Reg", 0) == 0 ? 5 : static_cast<LONG>(0x80004005u)});
      ++runs;
      try {
        const std::string text = SnapshotText();
        // What was read must load, whatever the platform answered.
        winsim::ParseMachineFile(text, where);
      } catch (const korvane::snapshot::SnapshotError& e) {
        ++ended;
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("cannot read the machine: ", 0), 0u) << where << ": " << what;
        const std::string method = call.substr(call.find("::") == std::string::npos ? 0 : call.find("::") + 2);
        EXPECT_NE(what.find(method), std::string::npos) << where << ": " << what;
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": " << e.what();
      }
      const winsim::LedgerCounts left = winsim::Ledger();
      EXPECT_EQ(left.comObjects, 0) << where;
      EXPECT_EQ(left.coTaskMemBlocks, 0) << where;
      EXPECT_EQ(left.openRegistryKeys, 0) << where;
      EXPECT_EQ(winsim::ThreadComInitCount(), 0) << where;
    }
  }
  std::cout << "Snapshot fault sweep: " << calls.size() << " platform calls, " << runs << " faulty snapshots, "
            << ended << " ended with an error\n";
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
