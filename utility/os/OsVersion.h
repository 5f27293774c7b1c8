// What the utility knows of the system it runs on: the Windows version, the
// WOW64 state, and the switch of the WOW64 file-system redirection.
#pragma once

#include "platform/win32/windows.h"

// The version record as last read: an OSVERSIONINFOW, replaced by an
// OSVERSIONINFOEXW on the NT platform from version 5 on.
extern OSVERSIONINFOEXW g_osVersion;
extern bool g_osVersionRead;

// Kernel32's redirection switch, null when the system lacks it; start-up
// fills them (LoadWow64RedirectionFunctions).
extern PFN_Wow64DisableWow64FsRedirection g_wow64Disable;
extern PFN_Wow64RevertWow64FsRedirection g_wow64Revert;

void LoadOsVersion();
// Reads the record unless it has been read. A static initializer calls it at
// program start.
void EnsureOsVersion();

// Version codes: 1-7 the Windows 95 family, 101-107 NT 3.51 to 6.1, 201
// Windows CE, 0 anything else.
enum OsVersionCode : int {
    OSV_UNKNOWN = 0,
    OSV_WIN95 = 1,
    OSV_WIN95_OSR = 2,
    OSV_WIN95_OSR2 = 3,
    OSV_WIN98 = 4,
    OSV_WIN98_UPDATE = 5,
    OSV_WIN98_SE = 6,
    OSV_WINME = 7,
    OSV_NT351 = 101,
    OSV_NT4 = 102,
    OSV_WIN2000 = 103,
    OSV_WINXP = 104,
    OSV_WIN2003 = 105,
    OSV_VISTA = 106,
    OSV_WIN7 = 107,
    OSV_WINCE = 201,
};
int GetOsVersionCode();
bool IsWindowsXp();

// True when IsWow64Process on this process succeeds and reports WOW64.
bool IsWow64();

// Looks up the redirection switch in kernel32 (both stay null when kernel32
// does not load or lacks them).
void LoadWow64RedirectionFunctions();

// The driver package's folder for this system: "Driver64" on 64-bit Windows
// (the utility runs under WOW64), "Driver" otherwise.
const WCHAR* DriverFolderName(BOOL wow64);

// Switches the WOW64 redirection off around file operations in the system
// folders. Off() answers whether those operations now reach the native
// folders: always on 32-bit Windows, under WOW64 only when the switch exists
// and the disable succeeded. Restore() reverts only a disable that succeeded.
class CWow64RedirectionOff {
public:
    bool Off(BOOL wow64);
    void Restore();

private:
    PVOID saved_ = nullptr;
    bool disabled_ = false;
};
