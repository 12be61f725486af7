// Machine files: what a file describes is the machine the builders make, a
// malformed or inconsistent file is refused with its name, the position and
// the problem, and the file keeps what the machine keeps, replaced whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceMachine.h"
#include "FileSizeLimit.h"
#include "PlatformFixture.h"
#include "PpRequestBytes.h"
#include "machinefile/Document.h"
#include "machinefile/Forms.h"
#include "winsdk/PolicyConfig.h"
#include "winsim/DemoMachines.h"
#include "winsim/AudioHardware.h"
#include "winsim/MachineFile.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kAudio = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";
// The key of the endpoint in SmallMachine. The file writes that GUID in lower case, and the tests
// still find the key in upper case.
const std::wstring kSpeakersKey = kAudio + L"Render\\{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}";
// The GUID of the one DSP module in SmallMachine, on pin 1 with type 0.
constexpr GUID kModule{0x5e5e0c8e, 0x0b7a, 0x4c36, {0x9a, 0x8c, 0x1f, 0x0d, 0x2e, 0x3b, 0x4a, 0x51}};

// A directory of the test's own, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the final letters over the six X's, so it needs a buffer of its own that can
    // be changed, not a literal.
    std::string pattern = (fs::temp_directory_path() / "machinefile-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Gives the owner's permissions back first, so that a directory a test has locked can still be
  // emptied. Errors are dropped because a destructor must not throw.
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes `text` byte for byte, over a file of that name if there is one. The stream is a
  // temporary that closes at the end of its statement, so the file is complete when the path is
  // returned.
  std::string File(const std::string& name, const std::string& text) const {
    const std::string path = (fs::path(path_) / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Lists files and directories alike, hidden ones too, in no fixed order. A test that expects
  // more than one name has to sort them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    return names;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Gives the exact bytes. A path that cannot be opened reads as empty text, with no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the variable changes, because the pointer from getenv may not
    // stay valid after setenv. A null `value` removes the variable, which is different from
    // setting it to empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty `old_` means the variable did not exist, so it is removed again and not set to empty
  // text. Nested objects undo their changes in reverse order, which brings back the outermost
  // value last.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, so the name has to outlive the object. The tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<BYTE> Utf16(const std::wstring& text) { return winsim::StringData(text); }

// Everything a machine's adapters are, as text, so that two machines compare
// with a readable difference.
std::string Describe(const std::vector<winsim::AdapterDesc>& adapters) {
  std::ostringstream out;
  // Converts character by character, which is exact for ASCII names.
  const auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
  for (const winsim::AdapterDesc& adapter : adapters) {
    out << "adapter " << narrow(adapter.name) << " id " << narrow(adapter.deviceId) << "\n";
    // Prints the kind of selector but not what it has selected, so a test that cares about the
    // selection has to ask SelectorSelection as well.
    for (const winsim::PartDesc& part : adapter.parts) {
      out << "  part " << (part.ref.kind == winsim::PartRef::Kind::Pin ? "pin " : "node ") << part.ref.id << " type "
          << part.type << " name " << narrow(part.name) << " selector " << static_cast<int>(part.selector) << "\n";
    }
    for (const auto& [from, to] : adapter.links) {
      out << "  link " << static_cast<int>(from.kind) << ":" << from.id << " -> " << static_cast<int>(to.kind) << ":"
          << to.id << "\n";
    }
    for (const winsim::ConnectionDesc& c : adapter.connections) {
      out << "  connection " << c.pin << " -> " << narrow(c.toAdapter) << ":" << c.toPin << "\n";
    }
    for (const winsim::AudioEngineDesc& e : adapter.audioEngine) {
      out << "  engine " << e.node << " " << e.hostPin << " " << e.offloadPin << " " << e.loopbackPin << "\n";
    }
    for (const winsim::PpPinDesc& pin : adapter.ppPins) {
      out << "  ppPin " << pin.pin << " version " << static_cast<int>(pin.version) << "\n";
      for (const winsim::DspModuleDesc& module : pin.modules) {
        // Hex is meant for the GUID's first field alone. The stream would stay in hex, so std::dec
        // switches it back before the enable byte.
        out << "    module " << module.type << " " << std::hex << module.guid.Data1 << std::dec << " enabled "
            << static_cast<int>(module.enabled) << "\n";
        for (const auto& [id, bytes] : module.parameters) {
          out << "      parameter " << id << ":";
          // Cast to int, since a BYTE would be printed as a character.
          for (const BYTE b : bytes) out << " " << static_cast<int>(b);
          out << "\n";
        }
      }
    }
  }
  return out.str();
}

// The registry below a key, names and values, as text.
void DescribeKey(const winsim::Machine& machine, const std::wstring& path, std::ostringstream& out) {
  // Appends to `out`, so that one stream can collect many keys. It lists the values of the key
  // itself and does not go into its subkeys.
  for (const auto& [name, value] : machine.Values(path)) {
    out << std::string(name.begin(), name.end()) << " type " << value.type << ":";
    for (const BYTE b : value.data) out << " " << static_cast<int>(b);
    out << "\n";
  }
}

// A machine file of one adapter with a DSP pin and a selector, and one
// endpoint on it; `extra` lands inside the top-level object.
std::string SmallMachine(const std::string& extra = "") {
  // Node 5 is a selector between pins 3 and 4, the endpoint hangs on pin 3, and the one DSP module
  // is on pin 1. `extra` lands right after the closing bracket of "endpoints", so it has to begin
  // with a comma, as in `, "classes": {...}`.
  return R"({
  "windows": {"major": 6, "minor": 3},
  "adapters": [{
    "name": "hda",
    "deviceId": "hda-id",
    "parts": [{"pin": 1, "type": "Software_IO"}, {"pin": 3, "type": "Physical_Internal", "name": "Speaker"},
              {"pin": 4, "type": "Physical_External"}, {"node": 0}, {"node": 5, "selector": "output"}],
    "links": [["pin:1", "node:0"], ["node:0", "node:5"], ["node:5", "pin:3"], ["node:5", "pin:4"]],
    "ppPins": [{"pin": 1, "version": 2, "modules": [
      {"type": 0, "guid": "{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}", "enabled": 7, "parameters": {"12": "0011AABB"}}]}]
  }],
  "endpoints": [{
    "guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}",
    "name": "Speakers",
    "connector": {"to": {"adapter": "hda", "pin": 3}},
    "fxProperties": {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5": {"sz": "{a1b2c3d4-0000-4000-8000-000000000001}"},
                     "raw": {"type": 1, "hex": "610062"}}
  }])" + extra +
         "\n}\n";
}

class MachineFileTest : public PlatformTest {};

// ---- Refusals ---------------------------------------------------------------

struct Refusal {
  const char* name;
  // The whole text of the file.
  std::string text;
  std::string position;  // JSON pointer, "line L, column C", or "top level"
  std::string problem;   // part of what is wrong
  friend std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }
};

// An adapter with pins 0 and 1 and node 0, for links and DSP pins to refer to. `fields` follows a
// comma and so must not be empty. What it adds is found at /adapters/0/.
std::string Adapter(const std::string& fields) {
  return R"({"adapters": [{"name": "hda", "parts": [{"pin": 0}, {"pin": 1}, {"node": 0}], )" + fields + "}]}";
}

// Columns count from 1: in {"windows": } the brace that should have been a value is column 13.
// Nesting counts the outer object as level 1. {"x": takes 6 columns with the space, the 255th
// bracket reaches level 256, and the 256th, in column 262, is one too many. On the line indented
// by two the start takes 7 columns, hence 263. The last two cases expect an unknown field instead,
// which shows that the text was read to its end: 255 brackets still fit, and brackets inside a
// string do not count, even after an escaped quote.
const Refusal kRefusals[] = {
    {"NotJson", "{\"windows\": }", "line 1, column 13", "not valid JSON: syntax error"},
    {"Empty", "", "line 1, column 1", "not valid JSON"},
    {"TrailingText", "{} x", "line 1, column 4", "not valid JSON"},
    {"NotAnObject", "[]", "top level", "expected an object"},
    {"UnknownTopField", R"({"window": {}})", "/window", "unknown field \"window\""},
    {"UnknownModuleField", Adapter(R"("links": [], "ppPins": [{"pin": 1, "modules": [{"typ": 1}]}])"),
     "/adapters/0/ppPins/0/modules/0/typ", "unknown field \"typ\""},
    {"FieldGivenTwice", R"({"windows": {"major": 6, "major": 10}})", "/windows/major", "given twice"},
    {"WrongType", R"({"windows": {"major": "ten"}})", "/windows/major", "expected a whole number"},
    {"Negative", Adapter(R"("audioEngine": [{"node": -1}])"), "/adapters/0/audioEngine/0/node",
     "expected a whole number from 0 to 4294967295, found -1"},
    {"Fraction", R"({"windows": {"servicePack": 1.5}})", "/windows/servicePack", "found 1.5"},
    {"ByteTooLarge", Adapter(R"("ppPins": [{"pin": 1, "modules": [{"enabled": 256}]}])"),
     "/adapters/0/ppPins/0/modules/0/enabled", "from 0 to 255"},
    {"LinkToMissingPart", Adapter(R"("links": [["pin:0", "node:9"]])"), "/adapters/0/links/0/1",
     "\"node:9\", which is not a part of this adapter"},
    {"LinkNotAPartName", Adapter(R"("links": [["pin0", "node:0"]])"), "/adapters/0/links/0/0", "is not a part name"},
    {"LinkNotAPair", Adapter(R"("links": [["pin:0"]])"), "/adapters/0/links/0", "a link is a pair"},
    {"LinkCycle", Adapter(R"("links": [["pin:0", "node:0"], ["node:0", "pin:1"], ["pin:1", "pin:0"]])"),
     "/adapters/0/links/2", "cycle"},
    {"AllowCyclesNotABoolean", R"({"allowCycles": 1})", "/allowCycles", "expected true or false, found 1"},
    {"PartTwice", R"({"adapters": [{"name": "hda", "parts": [{"pin": 2}, {"pin": 2}]}]})", "/adapters/0/parts/1",
     "pin:2 is already a part"},
    {"PartBothKinds", R"({"adapters": [{"name": "hda", "parts": [{"pin": 2, "node": 2}]}]})", "/adapters/0/parts/0",
     "either a connector"},
    {"SelectorOnAPin", R"({"adapters": [{"name": "hda", "parts": [{"pin": 2, "selector": "input"}]}]})",
     "/adapters/0/parts/0/selector", "unknown field \"selector\""},
    {"SelectionNotLinked",
     R"({"adapters": [{"name": "hda",
        "parts": [{"pin": 2}, {"node": 1, "selector": "input", "selection": "pin:2"}]}]})",
     "/adapters/0/parts/1/selection", "only select a part linked to it"},
    {"SelectionWithoutSelector", R"({"adapters": [{"name": "hda", "parts": [{"node": 1, "selection": "pin:2"}]}]})",
     "/adapters/0/parts/0/selection", "only a selector"},
    {"ConnectorTypeUnknown", R"({"adapters": [{"name": "hda", "parts": [{"pin": 2, "type": "Speaker"}]}]})",
     "/adapters/0/parts/0/type", "\"Speaker\" is not one of Unknown_Connector"},
    {"AdapterWithoutName", R"({"adapters": [{"deviceId": "x"}]})", "/adapters/0", "needs a \"name\""},
    {"AdaptersWithOneName", R"({"adapters": [{"name": "a"}, {"name": "a"}]})", "/adapters/1/name",
     "already named \"a\""},
    {"ModuleGuidNotAGuid", Adapter(R"("ppPins": [{"pin": 1, "modules": [{"guid": "5e5e0c8e-0b7a"}]}])"),
     "/adapters/0/ppPins/0/modules/0/guid", "\"5e5e0c8e-0b7a\" is not a GUID"},
    {"EndpointGuidUnbraced", R"({"endpoints": [{"guid": "8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8"}]})",
     "/endpoints/0/guid", "is not a GUID"},
    {"ModuleTwice",
     Adapter(R"("ppPins": [{"pin": 1, "modules": [{"type": 1, "guid": "{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}"},
                                                   {"type": 1, "guid": "{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}"}]}])"),
     "/adapters/0/ppPins/0/modules/1", "already has a module of type 1"},
    {"ParameterOddHex", Adapter(R"("ppPins": [{"pin": 1, "modules": [{"parameters": {"12": "abc"}}]}])"),
     "/adapters/0/ppPins/0/modules/0/parameters/12", "odd number of digits"},
    {"ParameterNotHex", Adapter(R"("ppPins": [{"pin": 1, "modules": [{"parameters": {"12": "zz"}}]}])"),
     "/adapters/0/ppPins/0/modules/0/parameters/12", "not a hex digit"},
    {"ParameterIdNotDecimal", Adapter(R"("ppPins": [{"pin": 1, "modules": [{"parameters": {"0x1": "00"}}]}])"),
     "/adapters/0/ppPins/0/modules/0/parameters/0x1", "is not a decimal number"},
    {"PpPinTwice", Adapter(R"("ppPins": [{"pin": 1}, {"pin": 1}])"), "/adapters/0/ppPins/1", "already listed"},
    {"ConnectionToMissingAdapter", Adapter(R"("connections": [{"pin": 0, "to": {"adapter": "dsp", "pin": 1}}])"),
     "/adapters/0/connections/0/to", "adapter \"dsp\", which the file does not have"},
    {"ConnectionFromNoConnector", Adapter(R"("connections": [{"pin": 7, "to": {"adapter": "hda", "pin": 1}}])"),
     "/adapters/0/connections/0/pin", "pin 7 is not a connector"},
    {"ConnectionsInACircle",
     R"({"adapters": [{"name": "a", "parts": [{"pin": 1}, {"pin": 2}],
        "connections": [{"pin": 1, "to": {"adapter": "b", "pin": 1}}]},
                      {"name": "b", "parts": [{"pin": 1}, {"pin": 2}],
                         "connections": [{"pin": 2, "to": {"adapter": "a", "pin": 2}}]}]})",
     "/adapters/0/connections", "form a cycle"},
    {"EndpointOnMissingAdapter",
     R"({"endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}",
        "connector": {"to": {"adapter": "hda", "pin": 3}}}]})",
     "/endpoints/0/connector/to", "adapter \"hda\", which the file does not have"},
    {"EndpointOnMissingPin",
     R"({"adapters": [{"name": "hda", "parts": [{"pin": 3}]}],
         "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}",
            "connector": {"to": {"adapter": "hda", "pin": 9}}}]})",
     "/endpoints/0/connector/to", "pin 9 of adapter \"hda\", which is not one of its connectors"},
    {"TwoEndpointsOnOnePin",
     R"({"adapters": [{"name": "hda", "parts": [{"pin": 3}]}],
         "endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}",
            "connector": {"to": {"adapter": "hda", "pin": 3}}},
                       {"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e9}",
                          "connector": {"to": {"adapter": "hda", "pin": 3}}}]})",
     "/endpoints/1", "already connected"},
    {"EndpointGuidTwice",
     R"({"endpoints": [{"guid": "{8f1a2b3c-4d5e-4f60-8172-93a4b5c6d7e8}"},
                       {"guid": "{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}", "flow": "capture"}]})",
     "/endpoints/1/guid", "already has the GUID"},
    {"FlowUnknown", R"({"endpoints": [{"flow": "sideways"}]})", "/endpoints/0/flow",
     "\"sideways\" is not one of render, capture"},
    {"StateUnknown", R"({"endpoints": [{"state": "on"}]})", "/endpoints/0/state", "is not one of active, disabled"},
    {"PropertiesWithoutKey", R"({"endpoints": [{"registryKey": false, "properties": {}}]})", "/endpoints/0/registryKey",
     "without its registry key"},
    {"ValueOfTwoKinds", R"({"endpoints": [{"properties": {"a": {"sz": "x", "dword": 1}}}]})",
     "/endpoints/0/properties/a", "a registry value is one of"},
    {"RawValueWithoutHex", R"({"registry": [{"key": "SOFTWARE\\x", "values": {"a": {"type": 1}}}]})",
     "/registry/0/values/a", "exactly \"type\" and \"hex\""},
    {"DwordTooLarge", R"({"registry": [{"key": "SOFTWARE\\x", "values": {"a": {"dword": 4294967296}}}]})",
     "/registry/0/values/a/dword", "from 0 to 4294967295"},
    {"ValueNamesDifferingInCase",
     R"({"registry": [{"key": "SOFTWARE\\x", "values": {"Gain": {"dword": 1}, "GAIN": {"dword": 2}}}]})",
     "/registry/0/values/GAIN", "already given as \"Gain\""},
    {"RegistryKeyEmpty", R"({"registry": [{"key": "\\\\"}]})", "/registry/0/key", "the key path is empty"},
    {"PolicyConfigNotBool", R"({"classes": {"policyConfig": 1}})", "/classes/policyConfig", "expected true or false"},
    {"HostManifestNotBool", R"({"host": {"manifest": "yes"}})", "/host/manifest", "expected true or false"},
    {"HostUnknownField", R"({"host": {"elevated": true}})", "/host/elevated", "unknown field \"elevated\""},
    {"SizeQueryUnknown", R"({"adapters": [{"name": "hda", "sizeQuery": "overflow"}]})", "/adapters/0/sizeQuery",
     "\"overflow\" is not one of success, moreData"},
    // Recorded failures name a known call, interface and device, with a
    // failed result; recorded answers answer values that the key holds.
    {"FailureUnknownCall", R"({"endpoints": [{}], "failures": [{"call": "IMMDevice::GetId", "interface": "IKsControl",
      "endpoint": "{00000000-0000-0000-0000-000000000000}", "result": "0x80004002"}]})",
     "/failures/0/call", "is not one of IMMDevice::Activate"},
    {"FailureActivationWithoutInterface", R"({"endpoints": [{}], "failures": [{"call": "IMMDevice::Activate",
      "endpoint": "{00000000-0000-0000-0000-000000000000}", "result": "0x80004002"}]})",
     "/failures/0", "a recorded activation names its \"interface\""},
    {"FailureInterfaceOfAnotherCall", R"({"adapters": [{"name": "hda"}], "failures": [{"call":
      "IMMDeviceEnumerator::GetDevice", "interface": "IKsControl", "adapter": "hda", "result": "0x80070490"}]})",
     "/failures/0", "only a recorded IMMDevice::Activate names an \"interface\""},
    {"FailureUnknownInterface", R"({"endpoints": [{}], "failures": [{"call": "IMMDevice::Activate", "interface":
      "IPart", "endpoint": "{00000000-0000-0000-0000-000000000000}", "result": "0x80004002"}]})",
     "/failures/0/interface", "is not one of IDeviceTopology, IKsControl"},
    {"FailureSucceeded", R"({"endpoints": [{}], "failures": [{"call": "IMMDevice::Activate", "interface":
      "IDeviceTopology", "endpoint": "{00000000-0000-0000-0000-000000000000}", "result": "0x00000001"}]})",
     "/failures/0/result", "is a success"},
    {"FailureResultNotHex", R"({"endpoints": [{}], "failures": [{"call": "IMMDevice::Activate", "interface":
      "IDeviceTopology", "endpoint": "{00000000-0000-0000-0000-000000000000}", "result": "-2147467262"}]})",
     "/failures/0/result", "expected 0x and eight hex digits"},
    {"FailureOnNoDevice", R"({"failures": [{"call": "IMMDevice::Activate", "interface": "IKsControl",
      "adapter": "hda", "result": "0x80004002"}]})",
     "/failures/0/adapter", "the file has no adapter \"hda\""},
    {"FailureOnTwoDevices", R"({"adapters": [{"name": "hda"}], "endpoints": [{}], "failures": [{"call":
      "IMMDevice::Activate", "interface": "IKsControl", "adapter": "hda", "endpoint":
      "{00000000-0000-0000-0000-000000000000}", "result": "0x80004002"}]})",
     "/failures/0", "on one \"endpoint\" (its GUID) or one \"adapter\""},
    {"FailureTwice", R"({"adapters": [{"name": "hda"}], "failures": [
      {"call": "IMMDevice::Activate", "interface": "IKsControl", "adapter": "hda", "result": "0x80004002"},
      {"call": "IMMDevice::Activate", "interface": "IKsControl", "adapter": "hda", "result": "0x80004005"}]})",
     "/failures/1", "already has a recorded failure"},
    {"AnswerForNoValue", R"({"endpoints": [{"fxProperties": {}, "fxAnswers": {"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7":
      {"empty": true}}}]})",
     "/endpoints/0/fxAnswers/{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", "which \"fxProperties\" does not hold"},
    {"AnswerOfTwoKinds", R"({"endpoints": [{"fxProperties": {"{a},1": {"dword": 1}}, "fxAnswers": {"{a},1":
      {"ui4": 1, "blob": "00"}}}]})",
     "/endpoints/0/fxAnswers/{a},1", "an answer is one of"},
    {"AnswerUnknownKind", R"({"endpoints": [{"fxProperties": {"{a},1": {"dword": 1}}, "fxAnswers": {"{a},1":
      {"i8": 1}}}]})",
     "/endpoints/0/fxAnswers/{a},1/i8", "unknown field \"i8\""},
    {"AnswerBlobNotHex", R"({"endpoints": [{"fxProperties": {"{a},1": {"binary": "00"}}, "fxAnswers": {"{a},1":
      {"blob": "0g"}}}]})",
     "/endpoints/0/fxAnswers/{a},1/blob", "not a hex digit"},
    // Nesting is bounded: the first bracket past 256 levels is named, and
    // nothing past it is read, however deep the file goes.
    {"NestedTooDeep", "{\"x\": " + std::string(256, '[') + std::string(256, ']') + "}", "line 1, column 262",
     "arrays and objects nest deeper than 256 levels"},
    {"NestedAMillionLevels", "{\n  \"x\": " + std::string(1000000, '['), "line 2, column 263", "deeper than 256"},
    {"NestedToTheBound", "{\"x\": " + std::string(255, '[') + std::string(255, ']') + "}", "/x",
     "unknown field \"x\""},
    {"BracketsInTextsDoNotNest", "{\"x\": \"\\\"" + std::string(300, '[') + "\"}", "/x", "unknown field \"x\""},
};

class MachineFileRefusal : public MachineFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MachineFileRefusal, NamesTheFileThePositionAndTheProblem) {
  const Refusal& refusal = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("broken.json", refusal.text);
  // Loading has to throw. Reaching FAIL means that the text was accepted, and another type of
  // exception fails the test as well.
  try {
    winsim::LoadMachineFile(path);
    FAIL() << "loaded";
  } catch (const winsim::MachineFileError& e) {
    EXPECT_EQ(e.file(), path);
    EXPECT_EQ(e.position(), refusal.position);
    // Just a part of the problem is compared, so the wording around it may change. The position
    // above has to match exactly.
    EXPECT_NE(e.problem().find(refusal.problem), std::string::npos) << e.problem();
    // The message of the exception has to carry all three parts, with the path in quotes, because
    // a user may see nothing else.
    const std::string what = e.what();
    EXPECT_NE(what.find("\"" + path + "\""), std::string::npos) << what;
    EXPECT_NE(what.find(refusal.position), std::string::npos) << what;
    EXPECT_NE(what.find(e.problem()), std::string::npos) << what;
  }
  // The file is only read.
  EXPECT_EQ(ReadFile(path), refusal.text);
}

INSTANTIATE_TEST_SUITE_P(Files, MachineFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(MachineFileTest, AFileThatCannotBeReadIsRefusedByName) {
  ScratchDir dir;
  const std::string missing = dir.path() + "/missing.json";
  try {
    winsim::LoadMachineFile(missing);
    FAIL() << "loaded";
  } catch (const winsim::MachineFileError& e) {
    EXPECT_EQ(e.file(), missing);
    // There is no position here, as nothing was read. The system's own reason ends the message.
    EXPECT_STREQ(e.what(), ("machine file \"" + missing + "\": cannot be read: No such file or directory").c_str());
  }
  // A directory exists and can be opened, but it is refused in the same way.
  EXPECT_THROW(winsim::LoadMachineFile(dir.path()), winsim::MachineFileError);
}

// ---- What a file describes ------------------------------------------------------

TEST_F(MachineFileTest, AnEmptyObjectIsAnEmptyWindows10Machine) {
  // Parses text without a file. The second argument is the name that an error would give.
  const auto loaded = winsim::ParseMachineFile("{}", "empty.json");
  EXPECT_EQ(loaded->GetWindowsVersion().major, 10u);
  EXPECT_EQ(loaded->GetWindowsVersion().minor, 0u);
  EXPECT_TRUE(winsim::PolicyConfigRegistered(*loaded));
  EXPECT_TRUE(loaded->HostManifest());
  EXPECT_TRUE(winsim::Adapters(*loaded).empty());
  // The two keys that hold endpoints are there even when the file lists no endpoint.
  EXPECT_TRUE(loaded->KeyExists(kAudio + L"Render"));
  EXPECT_TRUE(loaded->KeyExists(kAudio + L"Capture"));
}

// What a test asks for to show a driver that reports a cycle; the same links
// without the field are refused (LinkCycle above).
TEST_F(MachineFileTest, AllowCyclesAtTheTopLevelKeepsACycleOfLinks) {
  std::string text = Adapter(R"("links": [["pin:0", "node:0"], ["node:0", "pin:1"], ["pin:1", "pin:0"]])");
  // Puts the field right after the opening brace of the text that Adapter made, at the top level.
  // The links run pin 0, node 0, pin 1 and back to pin 0.
  text.insert(1, R"("allowCycles": true, )");
  const auto loaded = winsim::ParseMachineFile(text, "cycle.json");
  EXPECT_TRUE(winsim::CyclesAllowed(*loaded));
  ASSERT_EQ(winsim::Adapters(*loaded).size(), 1u);
  EXPECT_EQ(winsim::Adapters(*loaded)[0].links.size(), 3u);
  // Without the field, cycles are not allowed.
  EXPECT_FALSE(winsim::CyclesAllowed(*winsim::ParseMachineFile("{}", "empty.json")));
}

TEST_F(MachineFileTest, EveryFieldReachesTheMachine) {
  // Some fields come from SmallMachine and the others from `extra`. Values that differ from the
  // defaults are used, as Windows 6.3 and no manifest, so that a field which is dropped on the way
  // shows up.
  const auto loaded = winsim::ParseMachineFile(SmallMachine(R"(,
  "classes": {"policyConfig": false},
  "host": {"manifest": false},
  "registry": [{"key": "SOFTWARE\\Vendor\\Tuning", "values": {"Level": {"dword": 255}}, "denyRead": true}])"),
                                               "small.json");
  EXPECT_EQ(loaded->GetWindowsVersion().major, 6u);
  EXPECT_EQ(loaded->GetWindowsVersion().minor, 3u);
  EXPECT_FALSE(winsim::PolicyConfigRegistered(*loaded));
  EXPECT_FALSE(loaded->HostManifest());
  // Hex text turns into bytes from left to right: "0011AABB" is 00 11 aa bb.
  EXPECT_EQ(winsim::DspParameter(*loaded, L"hda", 1, 0, kModule, 12), (std::vector<BYTE>{0x00, 0x11, 0xaa, 0xbb}));
  EXPECT_EQ(winsim::DspEnableStatus(*loaded, L"hda", 1, 0, kModule), BYTE{7});
  const std::vector<winsim::AdapterDesc> adapters = winsim::Adapters(*loaded);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].deviceId, L"hda-id");
  EXPECT_EQ(adapters[0].parts.size(), 5u);
  // Parts keep the order of the file: index 1 is pin 3 and index 4 is node 5.
  EXPECT_EQ(adapters[0].parts[1].name, L"Speaker");
  EXPECT_EQ(adapters[0].parts[1].type, Physical_Internal);
  EXPECT_EQ(adapters[0].parts[4].selector, winsim::Selector::Output);
  EXPECT_EQ(adapters[0].links.size(), 4u);
  EXPECT_EQ(adapters[0].ppPins[0].version, 2);
  EXPECT_EQ(loaded->GetValue(kSpeakersKey + L"\\FxProperties", L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5")->data,
            Utf16(L"{a1b2c3d4-0000-4000-8000-000000000001}"));
  // A raw value is stored exactly as given, odd size and all.
  const auto raw = loaded->GetValue(kSpeakersKey + L"\\FxProperties", L"raw");
  // Type 1 is REG_SZ. The three bytes are no valid UTF-16 text, and they come back with no byte
  // added or cut.
  EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(raw->data, (std::vector<BYTE>{0x61, 0x00, 0x62}));
  // No "properties": no Properties subkey.
  EXPECT_FALSE(loaded->KeyExists(kSpeakersKey + L"\\Properties"));
  // 255 is stored with its low byte first. The key is marked "denyRead", yet GetValue still
  // returns the value, so the mark does not bind this direct look into the machine.
  EXPECT_EQ(loaded->GetValue(L"SOFTWARE\\Vendor\\Tuning", L"Level")->data, (std::vector<BYTE>{255, 0, 0, 0}));
}

TEST_F(MachineFileTest, AnAdapterSaysHowItsDriverAnswersTheSizeQuery) {
  const auto loaded = winsim::ParseMachineFile(
      R"({"adapters": [{"name": "a"}, {"name": "b", "sizeQuery": "moreData"}, {"name": "c", "sizeQuery": "success"}]})",
      "adapters.json");
  const std::vector<winsim::AdapterDesc> adapters = winsim::Adapters(*loaded);
  ASSERT_EQ(adapters.size(), 3u);
  // An adapter that does not say answers with Success, the same as "success" written out.
  EXPECT_EQ(adapters[0].sizeQuery, winsim::SizeQuery::Success);
  EXPECT_EQ(adapters[1].sizeQuery, winsim::SizeQuery::MoreData);
  EXPECT_EQ(adapters[2].sizeQuery, winsim::SizeQuery::Success);
}

struct ValueForm {
  const char* json;
  DWORD type;
  std::vector<BYTE> data;
};

TEST_F(MachineFileTest, RegistryValuesAreStoredAsWindowsStoresThem) {
  const ValueForm forms[] = {
      {R"({"sz": "a\u00e9"})", REG_SZ, {0x61, 0x00, 0xe9, 0x00, 0x00, 0x00}},
      {R"({"sz": "\ud83c\udfb5"})", REG_SZ, {0x3c, 0xd8, 0xb5, 0xdf, 0x00, 0x00}},
      {R"({"dword": 4294967295})", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {R"({"qword": 258})", REG_QWORD, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
      {R"({"binary": "00Ff"})", REG_BINARY, {0x00, 0xff}},
      {R"({"binary": ""})", REG_BINARY, {}},
      {R"({"multi_sz": ["a", "b"]})", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {R"({"multi_sz": []})", REG_MULTI_SZ, {0, 0}},
      {R"({"type": 0, "hex": "01"})", REG_NONE, {0x01}},
  };
  for (const ValueForm& form : forms) {
    const auto loaded = winsim::ParseMachineFile(
        std::string(R"({"registry": [{"key": "SOFTWARE\\x", "values": {"v": )") + form.json + "}}]}", "values.json");
    const auto value = loaded->GetValue(L"SOFTWARE\\x", L"v");
    // Ends the test when the value is missing, since the lines below read through the optional.
    ASSERT_TRUE(value.has_value()) << form.json;
    EXPECT_EQ(value->type, form.type) << form.json;
    EXPECT_EQ(value->data, form.data) << form.json;
  }
}

TEST_F(MachineFileTest, AdaptersMayComeInAnyOrderOfTheirConnections) {
  // "dsp" joins "codec", which the file lists after it.
  const auto loaded = winsim::ParseMachineFile(R"({"adapters": [
    {"name": "dsp", "parts": [{"pin": 1}], "connections": [{"pin": 1, "to": {"adapter": "codec", "pin": 2}}]},
    {"name": "codec", "parts": [{"pin": 2}]}]})",
                                               "order.json");
  const std::vector<winsim::AdapterDesc> adapters = winsim::Adapters(*loaded);
  ASSERT_EQ(adapters.size(), 2u);
  // The order in the machine is not that of the file: "codec" comes first because "dsp" connects
  // to it.
  EXPECT_EQ(adapters[1].name, L"dsp");
  EXPECT_EQ(adapters[1].connections.at(0).toAdapter, L"codec");
}

TEST_F(MachineFileTest, TheDemoLaptopFileIsTheDemoLaptop) {
  // The same laptop made twice, by code and from the file. Adapters and registry values are
  // compared as text, so a difference shows up as a readable one.
  const auto built = winsim::BuildDemoLaptop();
  const auto loaded =
      winsim::LoadMachineFile(WINSIM_MACHINES_DIR "/demo-laptop.json", winsim::MachineFileAccess::ReadOnly);
  EXPECT_EQ(Describe(winsim::Adapters(*loaded)), Describe(winsim::Adapters(*built)));
  std::ostringstream fromFile;
  std::ostringstream fromCode;
  // Tries every GUID under both flows, 2 x 4 x 2 = 16 keys. A key that neither machine has counts
  // as equal, and the names need not be split by flow here.
  for (const wchar_t* flow : {L"Render\\", L"Capture\\"}) {
    for (const wchar_t* guid : {L"{8F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}", L"{2B6D9F13-7C4E-4A8B-B0D5-E1F3A6C9D284}",
                                L"{4C7E2A19-8B3D-4F6A-9E1C-2D5B8A7F3E60}", L"{9A3C5E71-2D4F-4B6A-8C0E-F1A3B5C7D9E2}"}) {
      for (const wchar_t* subkey : {L"\\Properties", L"\\FxProperties"}) {
        const std::wstring key = kAudio + flow + guid + subkey;
        EXPECT_EQ(loaded->KeyExists(key), built->KeyExists(key)) << std::string(key.begin(), key.end());
        DescribeKey(*loaded, key, fromFile);
        DescribeKey(*built, key, fromCode);
      }
    }
  }
  EXPECT_EQ(fromFile.str(), fromCode.str());
  EXPECT_EQ(winsim::PolicyConfigRegistered(*loaded), winsim::PolicyConfigRegistered(*built));
}

TEST_F(MachineFileTest, EverySampleMachineLoads) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(WINSIM_MACHINES_DIR)) {
    // The directory may hold other files beside the machines.
    if (entry.path().extension() != ".json") continue;
    ++count;
    // Read-only, so that loading takes no writer lock and cannot change the samples.
    EXPECT_NO_THROW(winsim::LoadMachineFile(entry.path().string(), winsim::MachineFileAccess::ReadOnly))
        << entry.path();
  }
  // A directory with no machine files would pass the loop without checking anything, so a minimum
  // is asked for.
  EXPECT_GE(count, 4);
}

// ---- The file as the machine's disk ----------------------------------------------

// A change the machine keeps: what the platform does when a program changes
// it, then the notice every such change gives.
void ChangeEverythingKept(winsim::Machine& machine) {
  // 0x00010004 is pin 4, which the saved file writes as "pin:4". It is the other output of
  // selector node 5, beside pin 3.
  winsim::SetSelectorSelection(machine, L"hda", 5, 0x00010004);
  machine.SetBinary(kSpeakersKey + L"\\FxProperties", L"{a1b2c3d4-0000-4000-8000-000000000001},3", {0xca, 0xfe});
  machine.SetDword(kSpeakersKey + L"\\FxProperties", L"{a1b2c3d4-0000-4000-8000-000000000001},5", 1);
  // The three changes above reach the file through this one call; the setters alone do not save.
  machine.NotifyChanged();
}

TEST_F(MachineFileTest, WhatTheMachineKeepsIsWrittenBackAndLoadsAgain) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  // Loaded with the default access, which writes changes back and keeps the writer lock as long as
  // the machine lives.
  Use(winsim::LoadMachineFile(path));
  ChangeEverythingKept(*machine);

  // Read-only is needed here: the first machine still holds the file for writing, and a second
  // writer in this process would be refused.
  const auto again = winsim::LoadMachineFile(path, winsim::MachineFileAccess::ReadOnly);
  EXPECT_EQ(winsim::SelectorSelection(*again, L"hda", 5), UINT{0x00010004});
  const std::wstring fx = kSpeakersKey + L"\\FxProperties";
  EXPECT_EQ(again->GetValue(fx, L"{a1b2c3d4-0000-4000-8000-000000000001},3")->data, (std::vector<BYTE>{0xca, 0xfe}));
  EXPECT_EQ(again->GetValue(fx, L"{a1b2c3d4-0000-4000-8000-000000000001},5")->type, static_cast<DWORD>(REG_DWORD));
  // What did not change is as it was, in the form the file gave it.
  EXPECT_EQ(again->GetValue(fx, L"raw")->data, (std::vector<BYTE>{0x61, 0x00, 0x62}));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find(R"("selection": "pin:4")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("{a1b2c3d4-0000-4000-8000-000000000001},3": {"binary": "cafe"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("raw": {"type": 1, "hex": "610062"})"), std::string::npos) << text;
  // What was not changed keeps the letters the file gave it, here in upper case, while new bytes
  // are written in lower case, as "cafe" above.
  EXPECT_NE(text.find(R"("guid": "{5E5E0C8E-0B7A-4C36-9A8C-1F0D2E3B4A51}")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("12": "0011AABB")"), std::string::npos) << text;
  EXPECT_EQ(Describe(winsim::Adapters(*again)), Describe(winsim::Adapters(*machine)));
}

TEST_F(MachineFileTest, TextIsWrittenBackAsUtf8AndUnitsWithoutItAsRawBytes) {
  ScratchDir dir;
  const std::string path = dir.File("text.json", SmallMachine());
  Use(winsim::LoadMachineFile(path));
  const std::wstring fx = kSpeakersKey + L"\\FxProperties";
  // One unit for é and two for U+1F3B5. In the file they become the UTF-8 bytes c3 a9 and f0 9f 8e
  // b5.
  machine->SetString(fx, L"text", std::wstring{L'a', wchar_t(0xe9), wchar_t(0xd83c), wchar_t(0xdfb5)});
  // Half of a surrogate pair has no UTF-8 form. To keep it exactly, the value is saved by type and
  // bytes: 61 00, then 00 d8, then the closing zero 00 00.
  machine->SetString(fx, L"lone", std::wstring{L'a', wchar_t(0xd800)});
  machine->NotifyChanged();
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\"text\": {\"sz\": \"a\xc3\xa9\xf0\x9f\x8e\xb5\"}"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("lone": {"type": 1, "hex": "610000d80000"})"), std::string::npos) << text;
}

TEST_F(MachineFileTest, TheFileIsReplacedWholeNeverRewrittenInPlace) {
  ScratchDir dir;
  const std::string original = SmallMachine();
  const std::string path = dir.File("laptop.json", original);
  ::chmod(path.c_str(), 0640);
  // A second name for the old file: an in-place rewrite would show through it.
  const std::string oldName = dir.path() + "/old.json";
  // Both names refer to one file on disk until a save puts a new file under the first name. The
  // second then still shows the old text.
  ASSERT_EQ(::link(path.c_str(), oldName.c_str()), 0);
  Use(winsim::LoadMachineFile(path));
  ChangeEverythingKept(*machine);

  EXPECT_EQ(ReadFile(oldName), original);
  EXPECT_NE(ReadFile(path), original);
  // The new text is complete and follows the rules for machine files, as it parses again.
  EXPECT_NO_THROW(winsim::ParseMachineFile(ReadFile(path), path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The replacement takes over the permissions of the old file, 0640, and not the defaults for a
  // new one.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  std::vector<std::string> names = dir.Names();
  // Sorted because the directory gives its names in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"laptop.json", "old.json"}));
}

TEST_F(MachineFileTest, AChangeThatChangesNothingKeptLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string original = SmallMachine();
  const std::string path = dir.File("laptop.json", original);
  Use(winsim::LoadMachineFile(path));
  // Gives notice although nothing was changed. The machine is compared with what the file holds,
  // and the file has to stay the same byte for byte.
  machine->NotifyChanged();
  EXPECT_EQ(ReadFile(path), original);
}

TEST_F(MachineFileTest, HeldChangesReachTheFileInOneSaveOrNotAtAll) {
  const std::wstring fx = kSpeakersKey + L"\\FxProperties";
  int saves = 0;
  std::size_t held = 0;
  // Counts the calls in place of a file, and notes how many held changes the notice speaks for.
  machine->SetChangeListener([&saves, &held](const winsim::ChangeNotice& notice) {
    ++saves;
    held = notice.heldChanges;
    return S_OK;
  });
  // Nothing held: nothing to save.
  machine->HoldChanges();
  EXPECT_EQ(machine->SaveHeldChanges(), S_OK);
  EXPECT_EQ(saves, 0);
  // Three changes held: one call of the listener, after the last.
  machine->HoldChanges();
  // While changes are held, a notice succeeds at once and the listener is not asked. Its real
  // result comes later, from SaveHeldChanges.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(machine->SaveHeldChanges(), S_OK);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(held, 3u);
  // Holding ends there: the next change calls the listener itself.
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(saves, 2);
  // A change that was not held is reported with a count of 0, not 1.
  EXPECT_EQ(held, 0u);
  // Takes away the listener that refers to this test's local counters.
  machine->SetChangeListener(nullptr);

  ScratchDir dir;
  const std::string original = SmallMachine();
  const std::string path = dir.File("laptop.json", original);
  // With the file's own listener: all the held changes, or none of them.
  Use(winsim::LoadMachineFile(path));
  machine->HoldChanges();
  // 64 bytes take 128 hex digits, which is more than the file can grow by under the limit below.
  machine->SetBinary(fx, L"big", std::vector<BYTE>(64, 0xca));
  machine->SetDword(fx, L"small", 1);
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(ReadFile(path), original);
  ::testing::internal::CaptureStderr();
  {
    // Lets no file grow past the size of the old one, so the larger new text cannot be written. It
    // holds for this block only, as the later save has to succeed.
    const FileSizeLimit limit(original.size());
    EXPECT_EQ(machine->SaveHeldChanges(), static_cast<HRESULT>(0x800700DFu));
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(path), original);
  // The failed save ended the holding, so it starts again here. No value is set a second time: the
  // next save finds both of them in the machine.
  machine->HoldChanges();
  machine->NotifyChanged();
  EXPECT_EQ(machine->SaveHeldChanges(), S_OK);
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find(R"("small": {"dword": 1})"), std::string::npos) << text;
  EXPECT_NE(text.find("\"binary\": \"cacacaca"), std::string::npos) << text;
}

// ---- Each write at its own place ------------------------------------------------

// The platform calls that change a machine file's machine: a block or enable
// byte through the adapter's KS filter, an FX value through the
// policy-configuration object.
constexpr UINT kWritePin = 1;
// The "deviceId" of the adapter in SmallMachine. Filter looks the adapter up by this and not by
// its name.
const std::wstring kWriteAdapterId = L"hda-id";

// Writes one block through the platform's own call: the property bytes name the pin, module and
// parameter, and the data is the length followed by the bytes. Both are local copies because
// KsProperty takes pointers that are not const.
HRESULT SetBlock(std::uint32_t id, const pp_bytes::Bytes& block) {
  pp_bytes::Bytes property = pp_bytes::Parameter(kWritePin, pp_bytes::SET, 0, kModule, id);
  pp_bytes::Bytes data = pp_bytes::Block(static_cast<std::uint32_t>(block.size()), block);
  ULONG returned = 0;
  return device_machine::Filter(kWriteAdapterId)
      ->KsProperty(reinterpret_cast<PKSPROPERTY>(property.data()), static_cast<ULONG>(property.size()), data.data(),
                   static_cast<ULONG>(data.size()), &returned);
}
// Sends the enable byte as a data buffer of length 1.
HRESULT SetEnable(BYTE enabled) {
  pp_bytes::Bytes property = pp_bytes::Module(kWritePin, pp_bytes::SET, 0, kModule);
  ULONG returned = 0;
  return device_machine::Filter(kWriteAdapterId)
      ->KsProperty(reinterpret_cast<PKSPROPERTY>(property.data()), static_cast<ULONG>(property.size()), &enabled, 1,
                   &returned);
}
// The FX value {d04e05a6-...},`pid` as a DWORD.
HRESULT SetFx(DWORD pid, DWORD number) {
  using korvane::winsdk::IPolicyConfig;
  device_machine::ComPtr<IPolicyConfig> config;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing. The
  // call needs COM to be initialised on this thread.
  EXPECT_EQ(CoCreateInstance(korvane::winsdk::CLSID_PolicyConfig, nullptr, CLSCTX_ALL,
                             device_machine::IidOf<IPolicyConfig>(),
                             config.PutVoid()),
            S_OK);
  // The GUID and `pid` together are the name of the value in the file, so pid 7 is the member
  // "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7".
  const PROPERTYKEY key{{0xd04e05a6, 0x594b, 0x4fb6, {0xa8, 0x0d, 0x01, 0xaf, 0x5e, 0xed, 0x7d, 0x1d}}, pid};
  PROPVARIANT value{};
  // A VT_UI4 is what the file shows as a "dword". The rest of the struct was set to zero above.
  value.vt = VT_UI4;
  value.ulVal = number;
  // TRUE picks the endpoint's FX values, so the number ends up under "fxProperties".
  return config->SetPropertyValue(device_machine::kSpeakersId.c_str(), TRUE, &key, &value);
}

// A machine file as the write-back writes it, on its machine.
class WriteBackTest : public MtaTest {
 protected:
  // Ends with the comma of the value's name, so adding "5" gives the JSON pointer of value 5.
  static inline const std::string kFx = "/endpoints/0/fxProperties/{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
  static inline const std::string kModulePath = "/adapters/0/ppPins/0/modules/0/";

  void SetUp() override {
    MtaTest::SetUp();
    // Parsed and written out again, so that the file starts in the layout the write-back uses. A
    // later difference in the text then comes from the change and not from new spacing.
    machinefile::Json doc = machinefile::ParseDocument(SmallMachine());
    // A recorded answer for value 5, the only one in the file. Writing that value has to remove
    // it, and one of the cases checks this.
    doc["endpoints"][0]["fxAnswers"] = {{"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", {{"lpwstr", "as recorded"}}}};
    path_ = dir_.File("laptop.json", machinefile::DocumentText(doc));
    Use(winsim::LoadMachineFile(path_));
  }

  // Reads the file again on each call, so it shows what is on disk now and not what the machine
  // holds.
  machinefile::Json FileJson() const { return machinefile::ParseDocument(ReadFile(path_)); }
  struct stat Stat() const {
    struct stat info {};
    EXPECT_EQ(::stat(path_.c_str(), &info), 0);
    return info;
  }

  ScratchDir dir_;
  std::string path_;
};

struct PlaceCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. It works on the machine
  // that SetUp installed.
  HRESULT (*write)();
  // "module:" and "fx:" at the start of a path are short for kModulePath and kFx, and the test
  // expands them. An empty patch means that the file must not be written at all.
  const char* patch;  // what the file's document gains, as a JSON patch
  // The file's text with `before` replaced by `after` is the new file, where
  // the layout of the rest does not move.
  const char* before;
  // Null together with `before` where the change adds or removes a member, so that the text cannot
  // be compared by a single replacement.
  const char* after;
  friend std::ostream& operator<<(std::ostream& out, const PlaceCase& c) { return out << c.name; }
};

class WriteAtItsPlace : public WriteBackTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(WriteAtItsPlace, ChangesThatMemberOfTheFileAndNothingElse) {
  const PlaceCase& c = GetParam();
  // The text and the file's data are taken before the write, as the checks below compare against
  // them.
  const std::string text = ReadFile(path_);
  const struct stat before = Stat();
  ASSERT_EQ(c.write(), S_OK);
  machinefile::Json patch = machinefile::Json::parse(c.patch);
  for (machinefile::Json& op : patch) {
    // rfind with position 0 asks whether the path starts with the prefix. "module:enabled" loses 7
    // characters and becomes kModulePath + "enabled", "fx:7" loses 3 and becomes kFx + "7", and
    // other paths stay as they are.
    const std::string at = op["path"].get<std::string>();
    op["path"] = at.rfind("module:", 0) == 0 ? kModulePath + at.substr(7) : at.rfind("fx:", 0) == 0 ? kFx + at.substr(3) : at;
  }
  // The difference of the two documents has to be exactly the patch, so a change elsewhere fails
  // the test as well as a missing one.
  EXPECT_EQ(machinefile::Json::diff(machinefile::ParseDocument(text), FileJson()), patch);
  if (c.before != nullptr) {
    std::string expected = text;
    const std::size_t at = expected.find(c.before);
    // A text that is not found would make the replacement below throw, so the test ends here and
    // prints the file.
    ASSERT_NE(at, std::string::npos) << text;
    expected.replace(at, std::strlen(c.before), c.after);
    EXPECT_EQ(ReadFile(path_), expected);
  }
  if (patch.empty()) {
    // Not even written again: the same file, with its time.
    const struct stat after = Stat();
    // A save puts a new file in place, which would have another inode. The time is compared down
    // to the nanosecond to catch a rewrite in place too.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  // Comparing everything the machine keeps finds nothing more to save.
  const std::string saved = ReadFile(path_);
  // A notice without a named place makes the machine compare everything. If the write had updated
  // the file but not what the machine believes is saved, this call would write again.
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(ReadFile(path_), saved);
}

// The patches are compared as they stand, so their steps are in the order that Json::diff gives. A
// new text value of another kind shows as two steps, "sz" removed and "dword" added.
// TheSameBytesAgain sends the bytes that the file already holds as "0011AABB" and expects no step:
// bytes are compared, not the letters of the hex text.
const PlaceCase kPlaces[] = {
    {"ABlockReplaced", [] { return SetBlock(12, {0x0a, 0x0b, 0x0c, 0x0d}); },
     R"([{"op": "replace", "path": "module:parameters/12", "value": "0a0b0c0d"}])", R"("12": "0011AABB")",
     R"("12": "0a0b0c0d")"},
    {"ABlockOfANewId", [] { return SetBlock(40, {1, 2, 3}); },
     R"([{"op": "add", "path": "module:parameters/40", "value": "010203"}])", nullptr, nullptr},
    {"TheEnableByte", [] { return SetEnable(0); },
     R"([{"op": "replace", "path": "module:enabled", "value": 0}])", R"("enabled": 7)", R"("enabled": 0)"},
    {"ANewFxValue", [] { return SetFx(7, 1); },
     R"([{"op": "add", "path": "fx:7", "value": {"dword": 1}}])", nullptr, nullptr},
    // Its recorded answer goes with it, and the field with its last answer.
    {"AnFxValueWithARecordedAnswer", [] { return SetFx(5, 9); },
     R"([{"op": "remove", "path": "fx:5/sz"}, {"op": "add", "path": "fx:5/dword", "value": 9},
         {"op": "remove", "path": "/endpoints/0/fxAnswers"}])",
     nullptr, nullptr},
    {"TheSameBytesAgain", [] { return SetBlock(12, {0x00, 0x11, 0xaa, 0xbb}); }, "[]", nullptr,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Writes, WriteAtItsPlace, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST_F(WriteBackTest, AHeldSaveThatFailsKeepsTheFileAndTheNextSaveTakesEveryChange) {
  const std::string text = ReadFile(path_);
  // From here the writes return S_OK without reaching the file. The four of them are what the
  // error message counts.
  machine->HoldChanges();
  ASSERT_EQ(SetBlock(12, {0x0a, 0x0b}), S_OK);
  ASSERT_EQ(SetBlock(40, pp_bytes::Bytes(64, 0xcc)), S_OK);  // more than the file can grow by
  ASSERT_EQ(SetEnable(0), S_OK);
  ASSERT_EQ(SetFx(5, 9), S_OK);
  ::testing::internal::CaptureStderr();
  {
    // The limit is the size of the present file. The block of 64 bytes alone adds 128 hex digits,
    // so the new text cannot fit.
    const FileSizeLimit full(text.size());
    EXPECT_EQ(machine->SaveHeldChanges(), static_cast<HRESULT>(0x800700DFu));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  // One message for the whole group: it gives the number of changes lost to the file, says that
  // the old file stands, and ends with the same result that the caller got.
  EXPECT_NE(said.find(": File too large; none of the 4 held change(s) reached the file, which is as it was before "
                      "them (0x800700DF)\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadFile(path_), text);

  // The machine still keeps them: the next save takes them all, not a part.
  ASSERT_EQ(SetFx(7, 1), S_OK);
  // Holds the four held changes and the new value 7. The block of 64 bytes 0xcc appears as 128
  // letters c, and the recorded answer of value 5 goes because that value was written.
  const machinefile::Json patch = machinefile::Json::parse(R"([
      {"op": "replace", "path": "/adapters/0/ppPins/0/modules/0/enabled", "value": 0},
      {"op": "replace", "path": "/adapters/0/ppPins/0/modules/0/parameters/12", "value": "0a0b"},
      {"op": "add", "path": "/adapters/0/ppPins/0/modules/0/parameters/40", "value": ")" + std::string(128, 'c') + R"("},
      {"op": "remove", "path": "/endpoints/0/fxProperties/{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5/sz"},
      {"op": "add", "path": "/endpoints/0/fxProperties/{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5/dword", "value": 9},
      {"op": "add", "path": "/endpoints/0/fxProperties/{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7",
       "value": {"dword": 1}},
      {"op": "remove", "path": "/endpoints/0/fxAnswers"}])");
  EXPECT_EQ(machinefile::Json::diff(machinefile::ParseDocument(text), FileJson()), patch);
  const std::string saved = ReadFile(path_);
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  EXPECT_EQ(ReadFile(path_), saved);
}

// ---- What is refused before it is read --------------------------------------------

// The problem of loading `path` for writing and for reading only (the same).
std::string Refusal(const std::string& path) {
  // One entry per way of loading, "loaded" when it worked. A machine that loads is dropped at the
  // end of its statement, so it does not hold the file for writing when the next attempt starts.
  std::string problems[2];
  for (int i = 0; i < 2; ++i) {
    try {
      winsim::LoadMachineFile(path, i == 0 ? winsim::MachineFileAccess::WriteBack
                                           : winsim::MachineFileAccess::ReadOnly);
      problems[i] = "loaded";
    } catch (const winsim::MachineFileError& e) {
      problems[i] = e.problem();
    }
  }
  // Both ways have to say the same, so these checks do not depend on whether the file would be
  // written later.
  EXPECT_EQ(problems[0], problems[1]);
  return problems[0];
}

TEST_F(MachineFileTest, OnlyARegularFileWithinTheSizeLimitIsRead) {
  ScratchDir dir;
  const std::string pipe = dir.path() + "/pipe.json";
  // Opening a pipe to read normally blocks until someone writes to it, so a loader that did not
  // look at the kind of file first would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string small = dir.File("small.json", SmallMachine());
  // The size as text, used both as the limit and inside the expected message.
  const std::string size = std::to_string(ReadFile(small).size());
  // A null `limit` leaves the variable unset. A file exactly as large as the limit still loads. A
  // limit that is no positive whole number refuses the file and does not fall back to a default.
  const struct {
    std::string path;
    const char* limit;
    std::string problem;
  } cases[] = {
      // A device would be read for ever, a pipe waited on for a writer.
      {"/dev/zero", nullptr, "is a character device, not a regular file"},
      {pipe, nullptr, "is a pipe, not a regular file"},
      {dir.path(), nullptr, "is a directory, not a file"},
      {small, "100", "is " + size + " bytes, more than a machine file may hold (100 bytes; WINSIM_MACHINE_MAX_BYTES "
                     "sets the limit)"},
      {small, size.c_str(), "loaded"},
      {small, "abc", "cannot be read: WINSIM_MACHINE_MAX_BYTES is \"abc\", not a whole number of bytes above 0"},
      {small, "0", "cannot be read: WINSIM_MACHINE_MAX_BYTES is \"0\", not a whole number of bytes above 0"},
      {small, "", "cannot be read: WINSIM_MACHINE_MAX_BYTES is \"\", not a whole number of bytes above 0"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each case starts from the value the variable had before.
    ScopedEnv limit("WINSIM_MACHINE_MAX_BYTES", c.limit);
    EXPECT_EQ(Refusal(c.path), c.problem) << c.path << " " << (c.limit ? c.limit : "");
    Use(std::make_shared<winsim::Machine>());
  }
}

TEST_F(MachineFileTest, ANulInTheNameIsRefusedWithItsPosition) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  try {
    // Built by count, since a literal "\0" would end at once and add nothing. For the system the
    // name would end at the NUL, and laptop.json, which exists, would be opened in its place.
    winsim::LoadMachineFile(path + std::string(1, '\0') + ".other");
    FAIL() << "loaded";
  } catch (const winsim::MachineFileError& e) {
    // The error keeps the whole name and shows the NUL as the two characters \0. The position
    // counts from 1, so it is one more than the length of the path before it.
    EXPECT_EQ(e.file(), path + "\\0.other");
    EXPECT_EQ(e.problem(), "the name holds a NUL character at position " + std::to_string(path.size() + 1) +
                               ", where the system would end it; no file is read");
  }
}

TEST_F(MachineFileTest, ALockWaitThatIsNoNumberOfSecondsIsRefused) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  // Stricter than a usual number parser: "1e3", "0x10", "inf" and "nan" are refused, and so is a
  // trailing space. 86401 is one second past the limit.
  for (const char* wait : {"abc", "-1", "inf", "nan", "", "1e3", "0x10", "86401", "2 "}) {
    ScopedEnv setting("WINSIM_MACHINE_LOCK_WAIT", wait);
    try {
      winsim::LoadMachineFile(path);
      FAIL() << "loaded with " << wait;
    } catch (const winsim::MachineFileError& e) {
      EXPECT_EQ(e.problem(), std::string("cannot be loaded for writing: WINSIM_MACHINE_LOCK_WAIT is \"") + wait +
                                 "\", not a number of seconds from 0 to 86400");
    }
    // A reader never waits, so never asks.
    EXPECT_NO_THROW(winsim::LoadMachineFile(path, winsim::MachineFileAccess::ReadOnly));
  }
  // Both ends of the range are allowed, and so is a fraction.
  for (const char* wait : {"0", "0.5", "86400"}) {
    ScopedEnv setting("WINSIM_MACHINE_LOCK_WAIT", wait);
    EXPECT_NO_THROW(Use(winsim::LoadMachineFile(path))) << wait;
    // Lets the loaded machine go, and its lock with it. Otherwise the next pass would be refused
    // because this process already has the file open for writing.
    Use(std::make_shared<winsim::Machine>());
  }
}

TEST_F(MachineFileTest, AFailedSaveGivesTheErrorWindowsGivesForTheSystemsReason) {
  // Each result is 0x80070000 plus a Win32 error code, so 0x70 is code 112. Different system
  // errors may share one, as EACCES and EPERM do.
  const struct {
    int error;
    HRESULT result;
  } cases[] = {
      {ENOSPC, static_cast<HRESULT>(0x80070070u)},  // ERROR_DISK_FULL
      {EDQUOT, static_cast<HRESULT>(0x80070070u)},  // a quota is a full disk to Windows
      {EROFS, static_cast<HRESULT>(0x80070013u)},   // ERROR_WRITE_PROTECT
      {EACCES, static_cast<HRESULT>(0x80070005u)},  // ERROR_ACCESS_DENIED
      {EPERM, static_cast<HRESULT>(0x80070005u)},
      {EFBIG, static_cast<HRESULT>(0x800700DFu)},  // ERROR_FILE_TOO_LARGE
      {EIO, static_cast<HRESULT>(0x8007001Du)},    // ERROR_WRITE_FAULT
  };
  for (const auto& c : cases) EXPECT_EQ(winsim::MachineFileSaveResult(c.error), c.result) << c.error;
}

// ---- Failed saves -----------------------------------------------------------

struct SaveFailureCase {
  const char* name;
  // Makes the save fail; gives what the file holds afterwards.
  std::string (*prevent)(const std::string& path);
  // What NotifyChanged has to return, so that the program making the change learns of the failure.
  HRESULT result;
  std::string said;  // part of what winsim says on stderr
  // Left false, the test sets no limit on file sizes and `prevent` alone causes the failure.
  bool full = false;  // whether no file may grow past what the old one holds
  friend std::ostream& operator<<(std::ostream& out, const SaveFailureCase& c) { return out << c.name; }
};

class SaveFailure : public MachineFileTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailure, FailsTheChangeAndLeavesTheFileAsItWas) {
  const SaveFailureCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  Use(winsim::LoadMachineFile(path));
  // Runs after the load, because the machine has to have seen the file as it was before something
  // else changes it. What it returns is the text that must still be there at the end.
  const std::string left = c.prevent(path);
  ::testing::internal::CaptureStderr();
  HRESULT result = S_OK;
  {
    // Below the size of the new text, which is larger than the old one.
    const FileSizeLimit limit(c.full ? left.size() : RLIM_INFINITY);
    winsim::SetSelectorSelection(*machine, L"hda", 5, 0x00010004);
    // 64 bytes are 128 hex digits, enough to make the new text larger than the old one.
    machine->SetBinary(kSpeakersKey + L"\\FxProperties", L"{a1b2c3d4-0000-4000-8000-000000000001},3",
                       std::vector<BYTE>(64, 0xca));
    // The result is kept and checked outside the block, once the limit is gone and standard error
    // is no longer captured.
    result = machine->NotifyChanged();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, c.result);
  EXPECT_NE(said.find("winsim: cannot save machine file \"" + path + "\": " + c.said), std::string::npos) << said;
  // In one case a directory stands in the file's place, and there is no text to compare.
  if (fs::is_regular_file(path)) {
    EXPECT_EQ(ReadFile(path), left);
  }
  // No temporary file is left beside it.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"laptop.json"}));
}

// DiskFull changes nothing itself and relies on the size limit. The other cases alter the file
// behind the machine's back, and the save has to refuse and not overwrite the other program's
// version.
const SaveFailureCase kSaveFailures[] = {
    // ERROR_FILE_TOO_LARGE: the file system takes no more bytes.
    {"DiskFull", [](const std::string& path) { return ReadFile(path); }, static_cast<HRESULT>(0x800700DFu),
     "cannot write ", true},
    // ERROR_FILE_INVALID: another program saved its own version meanwhile.
    {"ChangedByAnotherProgram",
     [](const std::string& path) {
       // A valid machine file with one more field. It is written into the same file on disk, so
       // the inode stays and the size changes.
       const std::string theirs = SmallMachine(R"(, "classes": {"policyConfig": false})");
       std::ofstream(path, std::ios::binary | std::ios::trunc) << theirs;
       return theirs;
     },
     static_cast<HRESULT>(0x800703EEu), "another program changed, replaced or removed it"},
    // Only the nanoseconds of its time tell this change: the same file, the
    // same size, the same second.
    {"ChangedAtTheSameSizeWithinTheSecond",
     [](const std::string& path) {
       struct stat before {};
       ::stat(path.c_str(), &before);
       std::string theirs = ReadFile(path);
       // Turns "hda" into "Hda": the + 1 steps over the quote, and the length stays the same.
       theirs[theirs.find("\"hda\"") + 1] = 'H';
       // Opened without truncation and written from the start, which keeps both the file itself
       // and its size.
       const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
       EXPECT_EQ(::pwrite(fd, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(theirs.size()));
       // The order that futimens wants: time of access first, then time of change.
       timespec times[2] = {before.st_atim, before.st_mtim};
       // One nanosecond later. The remainder keeps the number in range: 999999999 becomes 0 and
       // the second is left alone, so the time still differs.
       times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
       // Has to come after the write, which sets the time of change itself.
       EXPECT_EQ(::futimens(fd, times), 0);
       ::close(fd);
       return theirs;
     },
     static_cast<HRESULT>(0x800703EEu), "another program changed, replaced or removed it"},
    {"ReplacedByADirectory",
     [](const std::string& path) {
       // The name has to be free before a directory can take it. The empty text returned is not
       // compared, since no regular file is left.
       fs::remove(path);
       fs::create_directory(path);
       return std::string();
     },
     static_cast<HRESULT>(0x800703EEu), "another program changed, replaced or removed it"},
};

INSTANTIATE_TEST_SUITE_P(Ways, SaveFailure, ::testing::ValuesIn(kSaveFailures),
                         [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

TEST_F(MachineFileTest, ASaveAfterAFailedOneWritesWhatTheMachineKeepsThen) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  Use(winsim::LoadMachineFile(path));
  const std::wstring fx = kSpeakersKey + L"\\FxProperties";
  ::testing::internal::CaptureStderr();
  {
    // Read before the change, so the limit is the size of the old file. It ends with this block,
    // and the later save runs without it.
    const FileSizeLimit limit(ReadFile(path).size());
    machine->SetBinary(fx, L"big", std::vector<BYTE>(64, 0xca));
    EXPECT_NE(machine->NotifyChanged(), S_OK);
  }
  ::testing::internal::GetCapturedStderr();
  // The value whose save failed is taken back. The next save must write the state of the machine
  // at that moment and not make up for the lost write, so "big" must not appear.
  machine->DeleteValue(fx, L"big");
  machine->SetDword(fx, L"small", 1);
  EXPECT_EQ(machine->NotifyChanged(), S_OK);
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("\"big\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("small": {"dword": 1})"), std::string::npos) << text;
  // The form the file gave a value it still holds is kept.
  EXPECT_NE(text.find(R"("raw": {"type": 1, "hex": "610062"})"), std::string::npos) << text;
}

// ---- One writer at a time -------------------------------------------------------

// Holds a file's writer lock as another process would: flock locks belong to
// an open file, so this one stands for any other writer.
class OtherWriter {
 public:
  // A descriptor for reading is enough for flock, even for an exclusive lock. Opening the path
  // anew is what makes this a separate owner, in the same process too.
  explicit OtherWriter(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OtherWriter() { Release(); }
  // A copy would close the same descriptor a second time.
  OtherWriter(const OtherWriter&) = delete;
  OtherWriter& operator=(const OtherWriter&) = delete;
  // LOCK_NB makes the call return at once, so false means that someone else has the lock and this
  // object has not waited.
  bool Take() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  // Closing the descriptor gives up the lock with it. Setting it to -1 lets the destructor run
  // after an earlier Release without closing twice.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(MachineFileTest, AWriterWaitsForTheLockThenGivesUpNamingWhy) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  OtherWriter other(path);
  ASSERT_TRUE(other.Take());
  {
    // Short, so that the test soon reaches the point of giving up. The message repeats the number
    // as 0.2.
    ScopedEnv wait("WINSIM_MACHINE_LOCK_WAIT", "0.2");
    try {
      winsim::LoadMachineFile(path);
      FAIL() << "loaded";
    } catch (const winsim::MachineFileError& e) {
      EXPECT_EQ(e.problem(),
                "another process is changing it and holds it for writing; gave up waiting after 0.2 seconds "
                "(WINSIM_MACHINE_LOCK_WAIT sets how long to wait, WINSIM_MACHINE_READONLY=1 reads it without "
                "waiting)");
    }
    // Readers never wait.
    EXPECT_NO_THROW(winsim::LoadMachineFile(path, winsim::MachineFileAccess::ReadOnly));
    // With the variable set, even a load that asks for nothing special is a reader, so it succeeds
    // while the lock is still held. Both settings end with this block, and the wait below uses the
    // usual time.
    ScopedEnv readOnly("WINSIM_MACHINE_READONLY", "1");
    EXPECT_NO_THROW(winsim::LoadMachineFile(path));
  }
  // A writer that waits gets the file once the other one lets go.
  std::thread release([&other] {
    // Gives the load on the main thread time to find the lock taken and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.Release();
  });
  // EXPECT lets the test go on after a failure, which it must: the thread uses `other` and has to
  // be joined before either is destroyed.
  EXPECT_NO_THROW(Use(winsim::LoadMachineFile(path)));
  release.join();
}

TEST_F(MachineFileTest, AWriterThatWaitsSaysSoOnStandardErrorNamingTheHolder) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  OtherWriter other(path);
  ASSERT_TRUE(other.Take());
  ScopedEnv wait("WINSIM_MACHINE_LOCK_WAIT", "1.5");
  ::testing::internal::CaptureStderr();
  // Nobody releases the lock, so the load gives up after 1.5 seconds. It has said that it is
  // waiting by then.
  EXPECT_THROW(winsim::LoadMachineFile(path), winsim::MachineFileError);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The holder here is this very process, through another open file.
  EXPECT_EQ(said.rfind("winsim: waiting for machine file \"" + path + "\", which process " +
                           std::to_string(::getpid()) + " (",
                       0),
            0u)
      << said;
  EXPECT_NE(said.find(") holds for writing (at most 1.5 seconds)\n"), std::string::npos) << said;
  // Once, however long it waits.
  EXPECT_EQ(said.find("winsim: waiting", 1), std::string::npos) << said;
}

TEST_F(MachineFileTest, TheLockGoesWithTheFileFromLoadToTheMachinesEnd) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  Use(winsim::LoadMachineFile(path));
  // Opens the file by its path and lets go of it at the end of the statement, so the probe leaves
  // no lock behind.
  EXPECT_FALSE(OtherWriter(path).Take());
  // A write-back puts a new file in place; the lock is on that one.
  ChangeEverythingKept(*machine);
  // The path now leads to a new file on disk. A lock left on the old one would let this second
  // writer in, as it opens the path afresh.
  EXPECT_FALSE(OtherWriter(path).Take());
  // Within one process a second writer is refused at once: it would not wait.
  try {
    // Waiting could not help here, because the lock belongs to this process itself.
    winsim::LoadMachineFile(path);
    FAIL() << "loaded twice";
  } catch (const winsim::MachineFileError& e) {
    EXPECT_NE(e.problem().find("is already loaded for writing by this process"), std::string::npos) << e.problem();
  }
  // Putting another machine in place ends the loaded one, and the lock goes with it.
  Use(std::make_shared<winsim::Machine>());
  EXPECT_TRUE(OtherWriter(path).Take());
}

TEST_F(MachineFileTest, AWriterRemovesWhatInterruptedWriteBacksLeftAndNothingElse) {
  ScratchDir dir;
  const std::string path = dir.File("laptop.json", SmallMachine());
  // The names of unfinished write-backs: a dot, the file's own name, ".winsim-" and six letters or
  // digits.
  const std::vector<std::string> debris = {".laptop.json.winsim-a1B2c3", ".laptop.json.winsim-ZZZZZZ"};
  // Near misses that have to stay: five characters at the end, seven characters, another ending,
  // another file's name, and no dot at the front.
  std::vector<std::string> kept = {"laptop.json", ".laptop.json.winsim-a1B2c", ".laptop.json.winsim-a1B2c3d",
                                   ".laptop.json.backup", ".other.json.winsim-a1B2c3", "laptop.json.winsim-a1B2c3"};
  for (const std::string& name : debris) dir.File(name, "{");
  // Starts at 1 because the entry at 0 is the machine file itself, which must not be overwritten.
  for (std::size_t i = 1; i < kept.size(); ++i) dir.File(kept[i], "{");
  // Not a plain file: left alone too.
  fs::create_directory(dir.path() + "/.laptop.json.winsim-dir123");
  // The name fits the pattern with its six characters, so what saves it is that it is a directory.
  kept.push_back(".laptop.json.winsim-dir123");
  std::sort(kept.begin(), kept.end());

  // A reader leaves everything as it is.
  Use(winsim::LoadMachineFile(path, winsim::MachineFileAccess::ReadOnly));
  // The count is enough here: nothing is gone after a read-only load, neither what should stay nor
  // what a writer would remove.
  EXPECT_EQ(dir.Names().size(), kept.size() + debris.size());
  // The same file loaded for writing, which is when the leftovers go. No change has to be made or
  // saved for it.
  Use(winsim::LoadMachineFile(path));
  std::vector<std::string> names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
}

TEST_F(MachineFileTest, AReadOnlyMachineNeverWritesItsFile) {
  ScratchDir dir;
  const std::string original = SmallMachine();
  // Three equal files, one for each way of deciding: by the argument, by the variable set to 1,
  // and by the variable set to 0, which leaves writing on.
  const std::string asked = dir.File("asked.json", original);
  const std::string byEnvironment = dir.File("env.json", original);
  const std::string writable = dir.File("writable.json", original);

  Use(winsim::LoadMachineFile(asked, winsim::MachineFileAccess::ReadOnly));
  // The change is made in the machine's memory as usual; it is the file that must not follow.
  ChangeEverythingKept(*machine);
  {
    ScopedEnv readOnly("WINSIM_MACHINE_READONLY", "1");
    Use(winsim::LoadMachineFile(byEnvironment));
    ChangeEverythingKept(*machine);
  }
  {
    // "0" counts as not set. The write to this file also shows that the changes used here would
    // have been saved in the other two.
    ScopedEnv notReadOnly("WINSIM_MACHINE_READONLY", "0");
    Use(winsim::LoadMachineFile(writable));
    ChangeEverythingKept(*machine);
  }
  EXPECT_EQ(ReadFile(asked), original);
  EXPECT_EQ(ReadFile(byEnvironment), original);
  EXPECT_NE(ReadFile(writable), original);
}

// ---- Booting from WINSIM_MACHINE ------------------------------------------------

TEST_F(MachineFileTest, TheProcessBootsTheMachineThatWinsimMachineNames) {
  ScratchDir dir;
  const std::string path = dir.File("old.json", R"({"windows": {"major": 6, "minor": 1}})");
  ScopedEnv named("WINSIM_MACHINE", path.c_str());
  // Takes away the machine that the fixture installed. With none in place, the next call of
  // Installed boots the one the variable names.
  winsim::Install(nullptr);
  EXPECT_EQ(winsim::Installed()->GetWindowsVersion().major, 6u);
  EXPECT_EQ(winsim::Installed()->GetWindowsVersion().minor, 1u);
}

TEST_F(MachineFileTest, AMachineThatCannotBootEndsTheProcessWithStatus2) {
  ScratchDir dir;
  const std::string path = dir.File("bad.json", R"({"adapters": [{"name": "hda", "parts": [{"pin": 0, "typ": 1}]}]})");
  // Set in this process before the exit test, so that the child process which runs the statement
  // below sees it too.
  ScopedEnv named("WINSIM_MACHINE", path.c_str());
  // Runs the statement in a child process, because booting a bad file ends the process. The
  // pattern is matched against the child's standard error and asks for the file, the position and
  // the problem, in that order.
  EXPECT_EXIT(
      {
        winsim::Install(nullptr);
        winsim::Installed();
      },
      ::testing::ExitedWithCode(2), "bad\\.json.*/adapters/0/parts/0/typ.*unknown field \"typ\"");
}

}  // namespace
