// Two breaches: the utility reaches the system around the Win32 stand-in,
// once through a system header and once through the kernel stand-in.
#include "platform/win32/windows.h"
#include "platform/nt.h"
#include <unistd.h>
#include <string>
