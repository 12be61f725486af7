// Everything the library sees of the simulated Windows platform: the types,
// functions and interfaces it calls by their Windows names.
#pragma once

#include "winsim/Com.h"
#include "winsim/DeviceTopology.h"
#include "winsim/Ks.h"
#include "winsim/MMDevice.h"
#include "winsim/PropertyStore.h"
#include "winsim/Registry.h"
#include "winsim/Version.h"
#include "winsim/WinTypes.h"
