// Machines for the benchmarks, generated in code: one endpoint on a DSP with
// as many firmware modules as a catalogue size asks for, and many endpoints
// each on its own adapter for discovery.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "winsim/AudioHardware.h"

namespace bench {

// The module GUID of firmware module `index` of endpoint `endpoint`.
GUID FwModuleGuid(unsigned endpoint, unsigned index);
// The APO filling slot `slot` (1, 5, 6, 7) of endpoint `endpoint`.
GUID ApoGuid(unsigned endpoint, unsigned slot);

std::wstring GuidText(const GUID& guid);  // braced, lower case

// Endpoint `endpoint` has device id "dev_bench" and name "e<endpoint>".
std::wstring FwPath(unsigned endpoint, unsigned index);   // an SFX path
std::wstring ApoPath(unsigned endpoint);                   // the endpoint's MFX slot

struct Shape {
  unsigned endpoints = 1;
  unsigned fwModulesPerEndpoint = 8;
  std::vector<unsigned> apoSlots{1, 5, 6, 7};  // an APO in each of these slots
};
std::shared_ptr<winsim::Machine> BuildMachine(const Shape& shape);

// The adapter name and device id of endpoint `endpoint`'s DSP.
std::wstring AdapterName(unsigned endpoint);
std::wstring AdapterId(unsigned endpoint);
// The endpoint's platform id text.
std::wstring EndpointId(unsigned endpoint);

}  // namespace bench
