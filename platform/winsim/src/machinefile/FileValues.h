// Reading a machine file's values into the platform's own types: the shared
// document reader (common/machinefile) with the GUIDs, results, part names and
// enumerations of this platform's model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machinefile/Document.h"
#include "machinefile/Fields.h"
#include "winsim/AudioHardware.h"

namespace winsim::detail {

namespace field = machinefile::field;
using machinefile::Json;
using machinefile::Quoted;
using FileProblem = machinefile::Problem;
using machinefile::CheckFields;
using machinefile::Child;
using machinefile::Describe;
using machinefile::ExpectArray;
using machinefile::ExpectObject;
using machinefile::Fail;
using machinefile::Member;
using machinefile::ReadBool;
using machinefile::ReadHex;
using machinefile::ReadName;
using machinefile::ReadNumber;
using machinefile::ReadString;
using machinefile::Utf16FromUtf8;

// UTF-16 code units as UTF-8 for a message; "?" for text with a lone surrogate.
std::string Utf8ForMessage(const std::wstring& units);

// The part of a local id (connector 0x0001xxxx, subunit 0x0002xxxx).
std::optional<PartRef> PartFromLocalId(UINT localId);
// The part a name "pin:N" or "node:N" (N decimal) stands for.
std::optional<PartRef> PartFromName(const std::string& text);

GUID ReadGuid(const Json& value, const std::string& pointer);
// A failed platform result as machine files write it: "0x80004002".
HRESULT ReadResult(const Json& value, const std::string& pointer);

// The model's enumerations, read by their machine-file names.
ConnectorType ReadConnectorType(const Json& value, const std::string& pointer);
Flow ReadFlow(const Json& value, const std::string& pointer);
EndpointState ReadEndpointState(const Json& value, const std::string& pointer);
Selector ReadSelector(const Json& value, const std::string& pointer);
SizeQuery ReadSizeQuery(const Json& value, const std::string& pointer);

}  // namespace winsim::detail
