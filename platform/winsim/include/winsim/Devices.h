// The former name of winsim/AudioHardware.h, kept for code not yet moved over.
#pragma once

#include "winsim/AudioHardware.h"
