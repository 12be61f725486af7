// The machine a file describes: the document read into a plan (every field
// checked, every name that crosses from one adapter or endpoint to another
// resolved), and the plan built into a machine through the builders.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileValues.h"
#include "winsim/AudioHardware.h"

namespace winsim::detail {

// What the file says, checked, in the order the builders need it.
struct SelectionPlan {
  std::string pointer;
  std::wstring adapter;
  UINT node = 0;
  PartRef selected;
};

struct RegistryPlan {
  std::wstring key;
  RegistryValues values;
  std::optional<bool> denyRead;
};

struct MachinePlan {
  std::optional<WindowsVersion> version;
  std::optional<bool> policyConfig;
  std::optional<bool> hostManifest;
  bool allowCycles = false;
  std::vector<AdapterDesc> adapters;
  std::vector<SelectionPlan> selections;
  std::vector<EndpointDesc> endpoints;
  std::vector<RegistryPlan> registry;
};

// Reads the whole document; throws FileProblem at the first thing wrong.
MachinePlan ReadPlan(const Json& doc);
// The machine of a plan; throws FileProblem where the builders refuse it.
std::shared_ptr<Machine> BuildMachine(const MachinePlan& plan);

// ---- What reading the adapters shares with the rest -------------------------

std::string AdapterPointer(std::size_t index);

// The connectors and subunits of each adapter, by name, for the checks that
// cross from one adapter or endpoint to another.
using PartIndex = std::map<std::wstring, std::set<PartRef>>;

// Refuses `pin` of `adapter` unless it is one of that adapter's connectors.
void RequireConnector(const PartIndex& parts, const std::wstring& adapter, UINT pin, const std::string& pointer,
                      const std::string& role);
void ReadAdapter(const Json& adapter, const std::string& pointer, const PartIndex& allParts, MachinePlan& plan);

}  // namespace winsim::detail
