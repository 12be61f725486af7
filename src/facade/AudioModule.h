// The record of one discovered module, the catalogue that holds the records,
// and their enumerations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/WinApi.h"

namespace korvane {

enum class ModuleLocation : std::int32_t { UNKNOWN = 0, FW = 1, APO = 2 };
enum class ModuleType : std::int32_t { LFX = 0, SFX = 1, MFX = 2, EFX = 3 };
enum class ModuleLevel : std::int32_t { NOT_WRAPPED = 0, WRAPPED = 1 };
// 3 marks a record whose flow was never set.
enum class EndpointFlow : std::int32_t { Render = 0, Capture = 1, NotSet = 3 };

struct AudioEndpointInfo {
  GUID endpointGuid{};
  EndpointFlow flow = EndpointFlow::NotSet;
  std::wstring deviceId;
  std::wstring endpointName;
};

// A value: copies share the firmware module's control interface, each holding
// its own reference.
struct AudioModule {
  GUID moduleGuid{};
  ModuleLocation location = ModuleLocation::UNKNOWN;
  ModuleType type = ModuleType::EFX;
  ModuleLevel level = ModuleLevel::NOT_WRAPPED;
  AudioEndpointInfo endpoint;
  platform::ComPtr<IKsControl> ksControl;
  std::uint32_t propertyPinId = 0;
};

using ModuleCatalogue = std::vector<AudioModule>;

}  // namespace korvane
