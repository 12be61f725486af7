// The member names of a machine file's objects, and what a reader takes for
// a member a file leaves out. Whatever reads or writes the format names its
// members through these, so that each is spelled once.
#pragma once

#include <cstdint>

namespace machinefile::field {

// The document (Vocabulary.h lists them, for a check of its top level).
inline constexpr char kSnapshot[] = "snapshot";
inline constexpr char kWindows[] = "windows";
inline constexpr char kHost[] = "host";
inline constexpr char kClasses[] = "classes";
inline constexpr char kAllowCycles[] = "allowCycles";
inline constexpr char kAdapters[] = "adapters";
inline constexpr char kEndpoints[] = "endpoints";
inline constexpr char kRegistry[] = "registry";
inline constexpr char kFailures[] = "failures";

// The snapshot's mark, the Windows version, the host and the classes.
inline constexpr char kBy[] = "by";
inline constexpr char kMajor[] = "major";
inline constexpr char kMinor[] = "minor";
inline constexpr char kServicePack[] = "servicePack";
inline constexpr char kManifest[] = "manifest";
inline constexpr char kPolicyConfig[] = "policyConfig";

// Names shared by several objects: a device's or a part's name, an enumerated
// type (connectors, modules, a raw registry value), a KS pin or node number.
inline constexpr char kName[] = "name";
inline constexpr char kType[] = "type";
inline constexpr char kPin[] = "pin";
inline constexpr char kNode[] = "node";
inline constexpr char kGuid[] = "guid";

// An adapter, its parts, links and connections, its audio engines and the
// pins that answer the private property interface, with their modules.
inline constexpr char kDeviceId[] = "deviceId";
inline constexpr char kParts[] = "parts";
inline constexpr char kLinks[] = "links";
inline constexpr char kConnections[] = "connections";
inline constexpr char kAudioEngine[] = "audioEngine";
inline constexpr char kPpPins[] = "ppPins";
inline constexpr char kSizeQuery[] = "sizeQuery";
inline constexpr char kSelector[] = "selector";
inline constexpr char kSelection[] = "selection";
inline constexpr char kHostPin[] = "hostPin";
inline constexpr char kOffloadPin[] = "offloadPin";
inline constexpr char kLoopbackPin[] = "loopbackPin";
inline constexpr char kVersion[] = "version";
inline constexpr char kModules[] = "modules";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kParameters[] = "parameters";

// An endpoint, its connector and where that leads.
inline constexpr char kFlow[] = "flow";
inline constexpr char kState[] = "state";
inline constexpr char kId[] = "id";
inline constexpr char kGuidText[] = "guidText";
inline constexpr char kConnector[] = "connector";
inline constexpr char kTo[] = "to";
inline constexpr char kAdapter[] = "adapter";
inline constexpr char kRegistryKey[] = "registryKey";
inline constexpr char kProperties[] = "properties";
inline constexpr char kFxProperties[] = "fxProperties";
inline constexpr char kFxAnswers[] = "fxAnswers";

// A registry key of the registry section.
inline constexpr char kKey[] = "key";
inline constexpr char kValues[] = "values";
inline constexpr char kDenyRead[] = "denyRead";

// A recorded failure: the call, on which device, and its result.
inline constexpr char kCall[] = "call";
inline constexpr char kInterface[] = "interface";
inline constexpr char kEndpoint[] = "endpoint";
inline constexpr char kResult[] = "result";

// A registry value in its raw form: its type number and its bytes.
inline constexpr char kHex[] = "hex";

// ---- What a member left out stands for --------------------------------------
// (The enumerated ones are with their tables, in Vocabulary.h.)

inline constexpr std::uint64_t kDefaultWindowsMajor = 10;
inline constexpr std::uint64_t kDefaultWindowsMinor = 0;
inline constexpr std::uint64_t kDefaultPpVersion = 1;  // the version the library speaks
inline constexpr std::uint64_t kDefaultHostPin = 0;
inline constexpr std::uint64_t kDefaultOffloadPin = 1;
inline constexpr std::uint64_t kDefaultLoopbackPin = 2;
inline constexpr std::uint64_t kDefaultEnabled = 1;

}  // namespace machinefile::field
