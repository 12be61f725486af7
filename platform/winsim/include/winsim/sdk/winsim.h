// Everything the library sees of the simulated Windows platform: the types,
// functions and interfaces it calls by their Windows names.
#pragma once

#if defined(_WIN32)
#include "winsim/sdk/WindowsSdk.h"
#else
#include "winsim/sdk/Com.h"
#include "winsim/sdk/DeviceTopology.h"
#include "winsim/sdk/Ks.h"
#include "winsim/sdk/MMDevice.h"
#include "winsim/sdk/PropertyStore.h"
#include "winsim/sdk/Registry.h"
#include "winsim/sdk/Version.h"
#include "winsim/sdk/WinTypes.h"
#endif
