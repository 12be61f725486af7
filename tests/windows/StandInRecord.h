// What our stand-in policy-configuration server records of the calls made to
// its interface, read by the Wine tests through the two functions it exports.
#pragma once

#include <windows.h>

#include <propsys.h>

// One call of a method of the interface (IUnknown's three are not recorded).
struct StandInCall {
  UINT slot;         // its place in the method table, 3 to 13
  BOOL fxStore;      // the property read (10) and write (11): the BOOL passed
  PROPERTYKEY key;   // the property read and write: the key passed (zero for none)
};

// Copies up to `capacity` calls, oldest first, and returns how many there are.
using StandInRecordedCallsFunction = UINT(STDAPICALLTYPE*)(StandInCall* calls, UINT capacity);
// Forgets every call recorded so far.
using StandInClearCallsFunction = void(STDAPICALLTYPE*)();
