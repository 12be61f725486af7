// The machine's registry written into Windows' own: the library reads the
// endpoints' keys through the real registry calls, so the stand-in puts the
// machine's HKEY_LOCAL_MACHINE keys there, with their values as they are.
#pragma once

#include <string>

#include "winsim/Machine.h"

namespace standin {

// Replaces the audio endpoint lists (MMDevices\Audio\Render and \Capture)
// with the machine's and writes every other key of the machine over what is
// there. Returns ERROR_SUCCESS or the first registry error, with the key it
// met it on in `where`.
LONG MirrorRegistry(const winsim::Machine& machine, std::wstring& where);

}  // namespace standin
