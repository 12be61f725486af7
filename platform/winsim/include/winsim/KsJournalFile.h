// The journal of kernel-streaming requests kept in a file as well, a line a
// request, appended as each request is answered: two runs of the same host
// work, one on winsim and one on the Windows stand-in under Wine, can then
// be held against each other byte for byte.
#pragma once

#include <string>

#include "winsim/AudioHardware.h"

namespace winsim {

// "ADAPTER PROPERTY LENGTH IN OUT RETURNED RESULT": the adapter's name, the
// property bytes in hex, the data buffer's length, the buffer as sent and as
// answered in hex ("null" for none; a run of zeros that ends the buffer as
// "*N", N zero bytes), the byte count returned and the HRESULT (0x%08X).
WINSIM_API std::string KsRequestLine(const KsRequest& request);

// Turns the machine's journal on and appends every request it answers from
// now on to the file `path` (created when missing).
WINSIM_API void JournalKsRequestsTo(Machine& machine, const std::string& path);

// The file WINSIM_KS_JOURNAL names, if any, for every machine installed.
inline constexpr const char* kKsJournalVariable = "WINSIM_KS_JOURNAL";

}  // namespace winsim
