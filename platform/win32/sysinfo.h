// System information of the Win32 stand-in: the version record, WOW64, the
// system folders and the tick count.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_PLATFORM_WIN32_CE 3

#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW size");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW size");

// Fails with ERROR_INSUFFICIENT_BUFFER unless the size field is one of the two
// record sizes.
BOOL GetVersionExW(LPOSVERSIONINFOW versionInfo);
// Major version in the low byte, minor in the next; the build in the high
// word on NT, the top bit set on the Windows 95 family.
DWORD GetVersion();

HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

// The WOW64 file-system redirection switch of kernel32 (the calling thread's).
// Looked up at run time with GetProcAddress: older systems lack them.
typedef BOOL(WINAPI* PFN_Wow64DisableWow64FsRedirection)(PVOID* oldValue);
typedef BOOL(WINAPI* PFN_Wow64RevertWow64FsRedirection)(PVOID oldValue);

// Folder lengths as GetTempPathW.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);

// Milliseconds since the simulated system started, on the platform clock;
// wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
