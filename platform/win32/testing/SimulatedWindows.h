// The simulated Windows install the Win32 stand-in runs on (test and tool
// hooks).
//
// A host folder is drive C:. The install creates its folders there (Windows,
// INF, System32 with Drivers, SysWOW64 on 64-bit Windows, the user's
// Documents and Temp folders, and the program's folder), and holds what the
// system reports: the version record, whether the program runs under WOW64,
// whether kernel32 has the WOW64 redirection functions, the time zone, the
// wall clock, the tick count's offset and the ANSI code page.
//
// One install per process, as there is one Windows: SimInstall() sets it up
// and replaces the previous one (closing every handle, forgetting modules,
// windows, message boxes and attributes, ending simulated programs, and
// starting with an empty registry and no devices); SimRemove() takes it down.
// Devices: testing/SimDevices.h; programs: testing/SimPrograms.h.
// Attributes (read-only, hidden, ...) and creation times are the stand-in's
// own, enforced by it whatever the host's permissions (CI runs as root).
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ocq::win32 {

struct SimVersion {
    DWORD platformId = 2; // VER_PLATFORM_WIN32_NT
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    std::u16string servicePack = u"Service Pack 1";
    WORD servicePackMajor = 1;
    WORD servicePackMinor = 0;
    WORD suiteMask = 0x100; // VER_SUITE_SINGLEUSERTS
    BYTE productType = 1;   // VER_NT_WORKSTATION
};

struct SimOptions {
    SimVersion version;
    // 64-bit Windows: the 32-bit program runs under WOW64, and SysWOW64 exists.
    bool wow64 = true;
    // kernel32 exports Wow64DisableWow64FsRedirection and
    // Wow64RevertWow64FsRedirection (systems before XP SP2 and 64-bit XP
    // without its service pack do not).
    bool kernel32HasWow64Functions = true;
    // Minutes: UTC = local time + bias (Japan: -540). No daylight saving.
    LONG timeZoneBias = -540;
    // ANSI code page: 932 (Japanese) or 1252 (Western).
    UINT ansiCodePage = 932;
    // Milliseconds added to the platform clock's time for GetTickCount (may be
    // negative: a tick count read as signed turns negative after 24.8 days).
    int64_t tickOffsetMs = 0;
    // Folders, as Windows paths. An empty documents folder cannot be found
    // (SHGetSpecialFolderPathW fails).
    std::u16string windowsFolder = u"C:\\Windows";
    std::u16string documentsFolder = u"C:\\Users\\user\\Documents";
    std::u16string tempFolder = u"C:\\Users\\user\\AppData\\Local\\Temp";
    std::u16string programPath = u"C:\\Program Files\\kvDrvMgr\\kvDrvMgr.exe";
};

// Sets up the install on hostRoot (created if missing; what it holds stays).
// The wall clock starts at 2010-01-01 00:00:00 local time.
void SimInstall(const std::string& hostRoot, const SimOptions& options = {});
void SimRemove();
const SimOptions& SimGetOptions();
std::string SimHostRoot();

// The wall clock, from now on running with the platform clock.
void SimSetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second);
void SimSetTickOffset(int64_t ms);

// The host path of a Windows path (without redirection); empty when it lies
// outside C:\ or holds a component that does not exist, except the last.
std::string SimHostPath(const std::u16string& windowsPath);
// Test helpers working on the host directly: write a file (creating its
// folders) and read one back; read fails with false.
void SimWriteFile(const std::u16string& windowsPath, const std::string& bytes);
bool SimReadFile(const std::u16string& windowsPath, std::string* bytes);
bool SimExists(const std::u16string& windowsPath);

// Kernel32 handles, run-time library descriptors and streams, and SetupAPI
// device information lists still open.
size_t SimOpenHandleCount();

// Modules the simulated system offers to LoadLibraryW besides kernel32 (by
// file name, e.g. u"Cabinet.dll"), with their exports.
void SimRegisterModule(const std::u16string& fileName, std::map<std::string, FARPROC> exports);
// Takes a module out of the table (a system that lacks it). SimInstall
// registers the system's own DLLs again (Cabinet.dll, see SimCabinet.h).
void SimUnregisterModule(const std::u16string& fileName);
// Modules loaded and not freed (kernel32 counts once loaded by name).
size_t SimLoadedModuleCount();

// Message boxes: every call is recorded; the answer comes from the responder
// when set, else from the queue of scripted answers, else the box's first
// button (IDOK, IDYES, IDABORT, IDRETRY).
struct SimMessageBox {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT style;
    DWORD threadId;
};
std::vector<SimMessageBox> SimMessageBoxes();
void SimClearMessageBoxes();
void SimQueueMessageBoxAnswer(int answer);
void SimSetMessageBoxResponder(std::function<int(const SimMessageBox&)> responder);

} // namespace ocq::win32

namespace ocq::win32 {

// Called by a dialog's modal loop (CDialog::DoModal) whenever the thread's
// queue is empty, with the dialog's window, before the loop waits: tests and
// tools drive the dialog from here (click a button, post a key, read a
// control). Null removes it.
void SimSetModalIdleHook(std::function<void(HWND dialog)> hook);

} // namespace ocq::win32
