/*
 * Turns values that the shared document reader takes from JSON into the platform's own types. The
 * enumeration readers follow one path: ReadName looks the name up in a machinefile table, and its
 * result is cast or mapped to the model's type. The part functions return nothing for input that
 * stands for no part, so the caller words the error. Nothing here keeps state between calls.
 */
#include "FileValues.h"

#include "Internal.h"

namespace winsim::detail {

std::string Utf8ForMessage(const std::wstring& units) {
  const std::optional<std::string> text = machinefile::Utf8(units);
  return text ? *text : std::string("?");
}

// The high word picks the kind and the low word is the number: 0x00010003 gives Pin(3), 0x00020003
// gives Node(3), and 0x00030003 gives nothing.
std::optional<PartRef> PartFromLocalId(UINT localId) {
  const UINT id = localId & 0xFFFFu;
  if ((localId & 0xFFFF0000u) == 0x00010000u) return Pin(id);
  if ((localId & 0xFFFF0000u) == 0x00020000u) return Node(id);
  return std::nullopt;
}

std::optional<PartRef> PartFromName(const std::string& text) {
  const std::optional<machinefile::PartName> part = machinefile::ParsePartName(text);
  if (!part) return std::nullopt;
  return part->connector ? Pin(part->id) : Node(part->id);
}

GUID ReadGuid(const Json& value, const std::string& pointer) {
  GUID guid{};
  ParseGuid(Utf16FromUtf8(machinefile::ReadGuidText(value, pointer)).c_str(), guid);
  return guid;
}

HRESULT ReadResult(const Json& value, const std::string& pointer) {
  return static_cast<HRESULT>(machinefile::ReadResult(value, pointer));
}

ConnectorType ReadConnectorType(const Json& value, const std::string& pointer) {
  // The file's numbers are the platform's own.
  return static_cast<ConnectorType>(ReadName(value, pointer, machinefile::kConnectorTypes));
}

Flow ReadFlow(const Json& value, const std::string& pointer) {
  // Whatever is not eCapture becomes Render, so a further name in kFlows would need its own case
  // here.
  return ReadName(value, pointer, machinefile::kFlows) == eCapture ? Flow::Capture : Flow::Render;
}

EndpointState ReadEndpointState(const Json& value, const std::string& pointer) {
  switch (ReadName(value, pointer, machinefile::kEndpointStates)) {
    case DEVICE_STATE_DISABLED:
      return EndpointState::Disabled;
    case DEVICE_STATE_NOTPRESENT:
      return EndpointState::NotPresent;
    case DEVICE_STATE_UNPLUGGED:
      return EndpointState::Unplugged;
    // Active has no case of its own: a state added to kEndpointStates would read as active until
    // it gets one.
    default:
      return EndpointState::Active;
  }
}

Selector ReadSelector(const Json& value, const std::string& pointer) {
  return ReadName(value, pointer, machinefile::kSelectorKinds) == machinefile::SelectorKind::Input ? Selector::Input
                                                                                                    : Selector::Output;
}

SizeQuery ReadSizeQuery(const Json& value, const std::string& pointer) {
  return ReadName(value, pointer, machinefile::kSizeQueryKinds) == machinefile::SizeQueryKind::MoreData
             ? SizeQuery::MoreData
             : SizeQuery::Success;
}

}  // namespace winsim::detail
