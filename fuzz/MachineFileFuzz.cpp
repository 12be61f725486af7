// Machine files of any content. The loader builds the machine or refuses the
// file with a MachineFileError naming file, position and problem; nothing else
// leaves it. A machine it builds then boots: discovery runs on it and either
// returns a catalogue or fails with a standard exception, leaving nothing open.
// And a document the machine-file parser takes is the one the standard parser
// makes of the same text, number types included.
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "discovery/AudioModulesUtils.h"
#include "facade/KorvaneLogger.h"
#include "machinefile/Document.h"
#include "winsim/MachineFile.h"

namespace {

bool Same(const machinefile::Json& a, const machinefile::Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (!a.is_structured()) return a == b;
  auto x = a.begin();
  for (auto y = b.begin(); y != b.end(); ++x, ++y) {
    if (a.is_object() && x.key() != y.key()) return false;
    if (!Same(*x, *y)) return false;
  }
  return true;
}

void CheckParser(const std::string& text) {
  machinefile::Json ours;
  try {
    ours = machinefile::ParseDocument(text);
  } catch (const machinefile::Problem&) {
    return;
  }
  const machinefile::Json theirs = machinefile::Json::parse(text, nullptr, false);
  fuzz::Require(!theirs.is_discarded(), "the parser took a text that is not JSON");
  fuzz::Require(Same(ours, theirs), "the parser made another document of a text than the standard parser");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckParser(text);
  std::shared_ptr<winsim::Machine> machine;
  try {
    machine = winsim::ParseMachineFile(text, "fuzzed.json");
  } catch (const winsim::MachineFileError& error) {
    fuzz::Require(error.file() == "fuzzed.json", "a refusal that does not name the file");
    fuzz::Require(!error.position().empty() && !error.problem().empty(), "a refusal without position or problem");
    return 0;
  } catch (const std::exception&) {
    fuzz::Finding("the loader let another error than MachineFileError out");
  }
  fuzz::Require(machine != nullptr, "the loader returned no machine and no error");

  winsim::Install(machine);
  machine.reset();
  fuzz::Require(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK, "COM could not be entered");
  {
    fuzz::CountingLogger host;
    KorvaneLogger logger;
    logger.SetInner(&host);
    try {
      korvane::AudioModulesUtils::DiscoverAudioModules(logger);
    } catch (const std::exception& error) {
      fuzz::Require(error.what()[0] != '\0', "discovery failed without a message");
    }
  }
  CoUninitialize();
  winsim::Install(std::make_shared<winsim::Machine>());
  fuzz::RequireCleanLedger();
  return 0;
}
