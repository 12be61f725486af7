// Why an APO module's value could not be read, as the machine shows it: the
// library says only which call failed, so the tool looks at what the
// policy-configuration object and the endpoint's FX properties hold.
#pragma once

#include <string>

#include "Library.h"

namespace korvanectl {

// What was asked of the module: its on/off value (a number) or a block.
enum class ApoValueKind { kStatus, kBlock };

// The name of the FX property value that holds the on/off state of the APO
// module `entry`: its GUID and the property id of its slot.
std::string StatusValueName(const CatalogueEntry& entry);

// A sentence for the failure's details: there is no policy-configuration
// object, the endpoint has no value `valueName`, or it holds a value of
// another type than `kind` reads. "" when the machine cannot be read or
// shows none of these.
std::string WhyApoValueUnread(const CatalogueEntry& entry, const std::string& valueName, ApoValueKind kind);

}  // namespace korvanectl
