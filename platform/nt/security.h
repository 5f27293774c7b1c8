// Privilege checks of the request's caller.
#pragma once

#include "platform/nt/types.h"

// The Win32 stand-in (platform/win32/securitybase.h) declares the same LUID;
// a test that includes both sees it once.
#ifndef OCQ_LUID_DEFINED
#define OCQ_LUID_DEFINED
typedef struct _LUID {
    ULONG LowPart;
    LONG HighPart;
} LUID, *PLUID;
#endif

// The privilege to load and unload device drivers, which also guards direct
// hardware access from user-mode tools.
#define SE_LOAD_DRIVER_PRIVILEGE (10L)

inline LUID RtlConvertLongToLuid(LONG value) {
    LUID luid;
    luid.LowPart = (ULONG)value;
    luid.HighPart = value < 0 ? -1 : 0;
    return luid;
}

// TRUE when the calling thread's subject holds the privilege. A request whose
// previous mode is KernelMode always passes; for UserMode the privilege is
// looked up in the caller's process.
BOOLEAN SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode);
