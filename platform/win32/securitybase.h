// The process token's privileges of the Win32 stand-in. What the token holds
// follows the simulated process token (platform/win32/testing/SimSecurity.h):
// an elevated administrator lacks SeTcbPrivilege, which only SYSTEM holds.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L

// The kernel stand-in (platform/nt/security.h) declares the same LUID; a test
// that includes both sees it once.
#ifndef OCQ_LUID_DEFINED
#define OCQ_LUID_DEFINED
typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;
#endif

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001L
#define SE_PRIVILEGE_ENABLED 0x00000002L

#define TOKEN_QUERY 0x0008
#define TOKEN_ADJUST_PRIVILEGES 0x0020

#define SE_TCB_NAME u"SeTcbPrivilege"
#define SE_SHUTDOWN_NAME u"SeShutdownPrivilege"
#define SE_DEBUG_NAME u"SeDebugPrivilege"

// Only the current process (GetCurrentProcess) has a token here.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, LPHANDLE token);
// Only the local system (null or empty system name); ERROR_NO_SUCH_PRIVILEGE
// for a name it does not know.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
// Enables or disables the privileges named. TRUE also when some are not held
// by the token: GetLastError then reports ERROR_NOT_ALL_ASSIGNED (and
// ERROR_SUCCESS when all were adjusted). Needs TOKEN_ADJUST_PRIVILEGES.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength);
