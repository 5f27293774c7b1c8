// Fixture for the utility's include rule: the utility reaches the system only
// through the Win32 stand-in. The check is expected to fail on this tree.
#include "platform/win32/windows.h"
#include "platform/nt.h"
#include <unistd.h>
#include <string>
