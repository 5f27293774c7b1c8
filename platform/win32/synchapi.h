// Waiting on kernel32 objects (processes and threads here).
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Waits until the object is signalled or the milliseconds (INFINITE: no
// limit) of clock time have passed. A wait through the platform: virtual
// time moves on meanwhile.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
