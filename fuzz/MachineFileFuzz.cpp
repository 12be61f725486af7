// Machine files of any content. The loader builds the machine or refuses the
// file with a MachineFileError naming file, position and problem; nothing else
// leaves it. A machine it builds then boots: discovery runs on it and either
// returns a catalogue or fails with a standard exception, leaving nothing open.
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "discovery/AudioModulesUtils.h"
#include "facade/KorvaneLogger.h"
#include "winsim/MachineFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
