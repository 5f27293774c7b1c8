// Settings the driver reads from the system's Windows version key and caches
// under the card's "Parameters" subkey, so that a value set there overrides
// the system's.
#pragma once

#include "platform/nt.h"

class CRegistry;

// The "Parameters" string cachedName when present and not empty; otherwise
// systemName of the Windows version key, which is then cached as cachedName
// (an empty system value is not cached). The buffer holds room characters
// with the terminator; it is left empty when neither value is there.
void ReadCachedWindowsVersionString(CRegistry* registry, PCSTR cachedName, PCSTR systemName, PCHAR buffer,
                                    ULONG room);

// The decimal number the system's own value `name` of the Windows version key
// starts with (read only; the cached values are not looked at), at most
// `room` - 1 characters of it; 0 when it is missing or not a number.
ULONG ReadSystemVersionNumber(CRegistry* registry, PCSTR name, ULONG room);

// The decimal number the text starts with ("6.1" gives 6); 0 for an empty
// text or one that does not start with a digit.
ULONG LeadingDecimal(PCSTR text);
