// Building a machine's audio hardware: audio adapters (device topologies with
// a DSP behind some pins) and the endpoints that connect to them; reading back
// what the machine keeps; and the journal of kernel-streaming requests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winsim/Machine.h"

namespace winsim {

// A part of a device topology: connector N is KS pin N (local id
// 0x00010000 | N), subunit N is KS node N (local id 0x00020000 | N).
struct PartRef {
  enum class Kind { Pin, Node };
  Kind kind = Kind::Pin;
  UINT id = 0;
  bool operator==(const PartRef& other) const { return kind == other.kind && id == other.id; }
  bool operator<(const PartRef& other) const {
    return kind != other.kind ? kind < other.kind : id < other.id;
  }
};
inline PartRef Pin(UINT id) { return {PartRef::Kind::Pin, id}; }
inline PartRef Node(UINT id) { return {PartRef::Kind::Node, id}; }
// The part's local id in its device topology.
inline UINT LocalIdOf(const PartRef& part) {
  return (part.kind == PartRef::Kind::Pin ? 0x00010000u : 0x00020000u) | part.id;
}
// How machine files and messages name a part: "pin:N" or "node:N".
std::string PartName(const PartRef& part);

enum class Selector { None, Input, Output };

struct PartDesc {
  PartRef ref;
  ConnectorType type = Unknown_Connector;  // connectors only
  std::wstring name;                       // connectors: what GetConnectorIdConnectedTo reports for it
  Selector selector = Selector::None;      // subunits only
};

// Joins this adapter's connector `pin` to connector `toPin` of another adapter.
struct ConnectionDesc {
  UINT pin = 0;
  std::wstring toAdapter;
  UINT toPin = 0;
};

// The audio-engine descriptor answered for requests that carry node id `node`.
struct AudioEngineDesc {
  UINT node = 0;
  UINT hostPin = 0;
  UINT offloadPin = 1;
  UINT loopbackPin = 2;
};

struct DspModuleDesc {
  std::uint32_t type = 0;  // the firmware's own type number, reported as is
  GUID guid{};
  BYTE enabled = 1;
  std::map<std::uint32_t, std::vector<BYTE>> parameters;  // by parameter id
};

// A pin that answers the driver's private property interface.
struct PpPinDesc {
  UINT pin = 0;
  BYTE version = 1;  // byte 0 of the version answer
  std::vector<DspModuleDesc> modules;
};

// How the driver answers the module-list size query (no buffer, length 0):
// with success, or with 0x800700EA (more data), the answer Windows documents
// for a query without a buffer. Both put the size in the byte count.
enum class SizeQuery { Success, MoreData };

// A platform answer that failed on a real machine, given again on this one
// (a snapshot records them): `call` on the device fails with `result`. The
// calls that can be recorded: "IMMDevice::Activate" for the interface
// `interfaceId` (IDeviceTopology or IKsControl), "IMMDeviceEnumerator::GetDevice"
// (finding the device by its id) and "IDeviceTopology::GetConnector" (any of
// the device's connectors).
struct RecordedFailure {
  std::string call;
  std::optional<IID> interfaceId;  // Activate only
  HRESULT result = E_FAIL;
};

struct AdapterDesc {
  std::wstring name;      // how endpoints and connections refer to it
  std::wstring deviceId;  // its device id text (GetDeviceId, IMMDeviceEnumerator::GetDevice)
  std::vector<PartDesc> parts;
  std::vector<std::pair<PartRef, PartRef>> links;  // data flows from first to second
  std::vector<ConnectionDesc> connections;
  std::vector<AudioEngineDesc> audioEngine;
  std::vector<PpPinDesc> ppPins;
  SizeQuery sizeQuery = SizeQuery::Success;
  std::vector<RecordedFailure> failures;
};

enum class Flow { Render, Capture };
enum class EndpointState { Active, Disabled, NotPresent, Unplugged };

using RegistryValues = std::vector<std::pair<std::wstring, RegistryValue>>;

// What the policy-configuration object answers for a value of an endpoint's
// FX store, as recorded on a real machine, where that object may keep a value
// in a form of its own beside the registry value. Without one it answers from
// the registry value (REG_BINARY as VT_BLOB, REG_DWORD as VT_UI4, REG_SZ as
// VT_LPWSTR).
struct FxAnswer {
  enum class Kind { Empty, Ui4, Blob, Text, Failed };
  Kind kind = Kind::Empty;
  DWORD ui4 = 0;
  std::vector<BYTE> blob;
  std::wstring text;
  HRESULT result = S_OK;  // Failed: what the read answers
};
using FxAnswers = std::vector<std::pair<std::wstring, FxAnswer>>;  // by value name, letter case ignored

struct EndpointDesc {
  GUID guid{};
  Flow flow = Flow::Render;
  EndpointState state = EndpointState::Active;
  std::wstring name;                      // PKEY_Device_FriendlyName
  std::optional<std::wstring> id;         // default {0.0.0.00000000}.{guid} (render), {0.0.1.00000000}.{guid}
  std::optional<std::wstring> guidText;   // PKEY_AudioEndpoint_GUID; default braced upper-case GUID
  // Connector 0 of the endpoint's own topology and the adapter connector it is
  // connected to (adapter name, pin); no `to` for an unconnected one.
  ConnectorType connectorType = Physical_External;
  std::optional<std::pair<std::wstring, UINT>> connectedTo;
  // The endpoint's registry key under MMDevices\Audio\Render or \Capture,
  // named by the braced upper-case GUID, with its two subkeys; a subkey left
  // empty (nullopt) is not created, and no key at all without registryKey.
  bool registryKey = true;
  std::optional<RegistryValues> properties;
  std::optional<RegistryValues> fxProperties;
  // Answers of the policy-configuration object for FX values. A write through
  // the object replaces the value and drops its answer, so that both views
  // then hold what was written.
  FxAnswers fxAnswers;
  std::vector<RecordedFailure> failures;
};

// Both throw std::invalid_argument for an inconsistent description (a link or
// connection to a part or adapter that does not exist, a duplicate name, a
// data-flow cycle unless cycles are allowed); nothing is added then.
WINSIM_API void AddAdapter(Machine& machine, const AdapterDesc& adapter);
WINSIM_API void AddEndpoint(Machine& machine, const EndpointDesc& endpoint);
WINSIM_API void SetEndpointState(Machine& machine, const GUID& endpoint, EndpointState state);
// The endpoint's recorded answers as they stand now (written ones dropped).
WINSIM_API FxAnswers EndpointFxAnswers(const Machine& machine, const GUID& endpoint);

// What the machine keeps. Empty when there is no such adapter, pin, module,
// parameter or selector.
WINSIM_API std::optional<std::vector<BYTE>> DspParameter(const Machine& machine, const std::wstring& adapter,
                                                         UINT pin, std::uint32_t type, const GUID& module,
                                                         std::uint32_t parameterId);
WINSIM_API std::optional<BYTE> DspEnableStatus(const Machine& machine, const std::wstring& adapter, UINT pin,
                                               std::uint32_t type, const GUID& module);
WINSIM_API std::optional<UINT> SelectorSelection(const Machine& machine, const std::wstring& adapter, UINT node);
// The adapters as they stand now: their descriptions with the DSP state
// (enable bytes, parameter blocks) the machine keeps, in the order added.
WINSIM_API std::vector<AdapterDesc> Adapters(const Machine& machine);
// The local id each selector of an adapter has selected, by node; a selector
// nobody set yet has no entry.
WINSIM_API std::map<UINT, UINT> SelectorSelections(const Machine& machine, const std::wstring& adapter);
// Sets a selector as if a program had (for loading a saved machine).
WINSIM_API void SetSelectorSelection(Machine& machine, const std::wstring& adapter, UINT node, UINT localId);
// A KS filter's data never flows back to a part, so a cycle of links or of
// connections is refused; a driver may still report one (a driver bug). With
// cycles allowed, adapters added afterwards keep such links and connections,
// so that a test can show how a program copes. Off on a new machine.
WINSIM_API void SetCyclesAllowed(Machine& machine, bool allowed);
WINSIM_API bool CyclesAllowed(const Machine& machine);
// Whether CoCreateInstance can make the policy-configuration class (it can
// on a new machine).
WINSIM_API void SetPolicyConfigRegistered(Machine& machine, bool registered);
WINSIM_API bool PolicyConfigRegistered(const Machine& machine);

// Every IKsControl::KsProperty request to an adapter, byte for byte, while the
// journal is on (it is off on a new machine and keeps the newest entries).
struct KsRequest {
  std::wstring adapter;
  std::vector<BYTE> property;  // PropertyLength bytes
  ULONG dataLength = 0;
  bool dataNull = false;
  std::vector<BYTE> dataIn;   // the data buffer as sent
  std::vector<BYTE> dataOut;  // the data buffer as answered
  ULONG bytesReturned = 0;
  HRESULT result = S_OK;
};
WINSIM_API void SetKsJournal(Machine& machine, bool on, std::size_t maxEntries = 256);
WINSIM_API std::vector<KsRequest> KsJournal(const Machine& machine);
WINSIM_API void ClearKsJournal(Machine& machine);

}  // namespace winsim
