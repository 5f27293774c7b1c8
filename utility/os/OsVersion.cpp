/*
 * Reads the Windows version into a global record, turns it into a single code, and controls the
 * WOW64 file-system redirection. The record is filled by a static initializer, and
 * GetOsVersionCode works from that stored copy without asking the system again.
 * LoadWow64RedirectionFunctions has to run before CWow64RedirectionOff can succeed under WOW64,
 * because Off and Restore call through the pointers it stores.
 */
#include "utility/os/OsVersion.h"

#include <cstring>

OSVERSIONINFOEXW g_osVersion;
bool g_osVersionRead = false;
PFN_Wow64DisableWow64FsRedirection g_wow64Disable = nullptr;
PFN_Wow64RevertWow64FsRedirection g_wow64Revert = nullptr;

namespace {

// Reads the system version once at program start, before anything asks.
const bool s_osVersionAtStart = (EnsureOsVersion(), true);

} // namespace

void LoadOsVersion() {
    auto* record = reinterpret_cast<LPOSVERSIONINFOW>(&g_osVersion);
    std::memset(&g_osVersion, 0, sizeof(g_osVersion));
    // The size field tells GetVersionExW which record to fill. The plain one comes first, and the
    // extended one is requested only once the version is known to support it.
    g_osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // On failure the record stays zeroed, which GetOsVersionCode maps to OSV_UNKNOWN.
    if (!GetVersionExW(record)) return;
    g_osVersionRead = true;
    if (g_osVersion.dwPlatformId == VER_PLATFORM_WIN32_NT && g_osVersion.dwMajorVersion >= 5) {
        std::memset(&g_osVersion, 0, sizeof(g_osVersion));
        g_osVersion.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        GetVersionExW(record);
    }
}

void EnsureOsVersion() {
    if (!g_osVersionRead) LoadOsVersion();
}

int GetOsVersionCode() {
    const DWORD platform = g_osVersion.dwPlatformId;
    const DWORD major = g_osVersion.dwMajorVersion, minor = g_osVersion.dwMinorVersion;
    // Windows 9x keeps the major and minor version in the high word of the build number:
    // 0x040A07CE masks to 0x07CE, which is 1998.
    const DWORD build = g_osVersion.dwBuildNumber & 0xFFFF;
    switch (platform) {
    case VER_PLATFORM_WIN32_WINDOWS:
        if (major != 4) return OSV_UNKNOWN;
        if (minor < 10) {
            if (build == 950) return OSV_WIN95;
            if (build >= 951 && build <= 1080) return OSV_WIN95_OSR;
            if (build > 1080) return OSV_WIN95_OSR2;
            return OSV_UNKNOWN;
        }
        if (minor == 10) {
            if (build == 1998) return OSV_WIN98;
            if (build >= 1999 && build <= 2182) return OSV_WIN98_UPDATE;
            if (build >= 2183) return OSV_WIN98_SE;
            return OSV_UNKNOWN;
        }
        return minor == 90 ? OSV_WINME : OSV_UNKNOWN;
    case VER_PLATFORM_WIN32_NT:
        if (major == 3 && minor == 51) return OSV_NT351;
        if (major == 4 && minor == 0) return OSV_NT4;
        if (major == 5 && minor == 0) return OSV_WIN2000;
        if (major == 5 && minor == 1) return OSV_WINXP;
        if (major == 5 && minor == 2) return OSV_WIN2003;
        if (major == 6 && minor == 0) return OSV_VISTA;
        if (major == 6 && minor == 1) return OSV_WIN7;
        return OSV_UNKNOWN;
    case VER_PLATFORM_WIN32_CE:
        return OSV_WINCE;
    default:
        return OSV_UNKNOWN;
    }
}

bool IsWindowsXp() { return GetOsVersionCode() == OSV_WINXP; }

bool IsWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

void LoadWow64RedirectionFunctions() {
    // Cleared first so that an early return leaves nulls and not pointers from an earlier call.
    g_wow64Disable = nullptr;
    g_wow64Revert = nullptr;
    HMODULE kernel32 = LoadLibraryW(u"kernel32.dll");
    if (!kernel32) return;
    g_wow64Disable = reinterpret_cast<PFN_Wow64DisableWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
    g_wow64Revert = reinterpret_cast<PFN_Wow64RevertWow64FsRedirection>(
        GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
}

const WCHAR* DriverFolderName(BOOL wow64) { return wow64 ? u"Driver64" : u"Driver"; }

bool CWow64RedirectionOff::Off(BOOL wow64) {
    // saved_ holds one old state, so a successful Off needs its Restore before the next Off. The
    // redirection state belongs to the thread, so both must run on the same one.
    disabled_ = false;
    if (!wow64) return true; // 32-bit Windows redirects nothing
    if (!g_wow64Disable) return false;
    disabled_ = g_wow64Disable(&saved_) != FALSE;
    return disabled_;
}

void CWow64RedirectionOff::Restore() {
    // A Restore after a failed Off, or a second Restore, does nothing because disabled_ is false.
    if (disabled_ && g_wow64Revert) g_wow64Revert(saved_);
    disabled_ = false;
}
