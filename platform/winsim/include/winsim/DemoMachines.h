// Machines built in code: the realistic laptop the scenario tests and the
// command-line tool's demo run on.
#pragma once

#include <memory>

#include "winsim/AudioHardware.h"

namespace winsim {

// Speakers on a DSP offload path with firmware modules on two pins, a
// microphone array whose DSP pins are found behind an input selector,
// disabled headphones with FX values that must not show, APOs in slots and
// in a wrapped-module list.
WINSIM_API std::shared_ptr<Machine> BuildDemoLaptop();

}  // namespace winsim
