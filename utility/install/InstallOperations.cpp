// The install side of the main dialog's work: the installed-driver check,
// the installer run and the install check, with the command runner and the
// device search they share with the uninstall side.
#include "platform/win32/crt.h"
#include "platform/win32/setupapi.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/install/CommandLine.h"
#include "utility/log/TraceLog.h"
#include "utility/os/OsVersion.h"
#include "utility/res/resource.h"

#include <cstring>

namespace {

// The default of the INF's DriverVer look-up: no such value.
const WCHAR kNoDriverVer[] = u"-9999";
// The device search reads each hardware-id list into this many bytes and uses
// the first id in it.
constexpr DWORD kHardwareIdBytes = 300;
// Time the system gets after a rescan to bring the device up.
constexpr DWORD kRescanSettleMs = 30000;

// The Windows folder with a trailing backslash; empty when it is unknown.
std::u16string WindowsFolder() {
    WCHAR folder[MAX_PATH] = {};
    if (!GetWindowsDirectoryW(folder, MAX_PATH)) return {};
    std::u16string text = folder;
    if (text.empty() || text.back() != u'\\') text += u'\\';
    return text;
}

} // namespace

// The application name is null, so CreateProcessW takes the program from the start of the line;
// the callers put its path in quotes to keep a blank in a folder name from cutting it short.
bool CkvDrvMgrDlg::RunCommand(const std::u16string& commandLine) {
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = STARTUPINFOW_SIZE;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof(process));
    std::u16string line = commandLine; // CreateProcessW may write into it
    // A command that does not start is skipped silently: the callers log the
    // command line before, and the result tells them.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // The wait has no time limit and blocks the calling thread, which is why this belongs on a
    // sequence's worker and not on the dialog's thread.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool CkvDrvMgrDlg::IsPackageInf(const WCHAR* infPath) {
    // Tags and descriptions are pairs by index, and surplus entries of the longer list are
    // ignored. A tag the INF lacks is skipped; one with an empty description accepts whatever
    // non-empty value the INF gives it.
    for (size_t i = 0; i < m_config.DeviceTags.size() && i < m_config.DeviceDescs.size(); ++i) {
        WCHAR value[256] = {};
        GetPrivateProfileStringW(u"Strings", m_config.DeviceTags[i].c_str(), u"", value, 256, infPath);
        if (!value[0]) continue;
        if (m_config.DeviceDescs[i].empty() || _wcsicmp(value, m_config.DeviceDescs[i].c_str()) == 0)
            return true;
    }
    return false;
}

bool CkvDrvMgrDlg::PerformDrvVerVerification(std::u16string* installedVersion) {
    const int mode = m_config.LogMode;
    TraceLog_Detailed(mode, u"PerformDrvVerVerification - Look for appropriate INF files");
    const std::u16string infFolder = WindowsFolder() + u"INF\\";
    // Both start at the answer for a system without the driver. qualified turns false only on a
    // later date, so package INFs that carry no usable DriverVer leave the result true.
    bool found = false, qualified = true;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((infFolder + u"*.inf").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string path = infFolder + data.cFileName;
            TraceLog_Detailed(mode, u"PerformDrvVerVerification - Is this correct INF files - %s", path.c_str());
            if (!IsPackageInf(path.c_str())) continue;
            TraceLog_Detailed(mode, u"PerformDrvVerVerification - Found INF files - %s", path.c_str());
            found = true;
            WCHAR driverVer[256] = {};
            GetPrivateProfileStringW(u"Version", u"DriverVer", kNoDriverVer, driverVer, 256, path.c_str());
            if (_wcsicmp(driverVer, kNoDriverVer) == 0) continue;
            TraceLog_Detailed(mode, u"PerformDrvVerVerification - Inside found INF files - %s", driverVer);
            DriverVersionInfo installed;
            if (!ParseDriverVer(driverVer, &installed)) {
                // Without a date nothing can be compared: this INF does not
                // decide, the next one may.
                TraceLog_Detailed(mode, u"PerformDrvVerVerification - No valid date in DriverVer - %s",
                                  path.c_str());
                continue;
            }
            *installedVersion = installed.version;
            // Only the dates count, and strictly: with the same date on both sides the sequence
            // goes on, whatever the versions say. The version text has been handed out by now in
            // either case, so callers must go by the result.
            if (installed.date > m_config.DriverVer.date) {
                TraceLog_Detailed(mode, u"PerformDrvVerVerification - Not Qualified");
                qualified = false;
            }
            break; // the first package INF with a DriverVer decides
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    if (!found) {
        TraceLog_Detailed(mode, u"PerformDrvVerVerification - No INF found");
        return true;
    }
    return qualified;
}

// presentOnly decides two things at once: whether absent devices are listed, and whether a match
// is only reported or also removed. A look-up must therefore pass true. The fragment must not be
// empty, because every id contains the empty text.
bool CkvDrvMgrDlg::FindAndRemoveTheDevice(const std::u16string& fragment, bool presentOnly) {
    const int mode = m_config.LogMode;
    HDEVINFO devices =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | (presentOnly ? DIGCF_PRESENT : 0));
    if (devices == INVALID_HANDLE_VALUE) return false;
    std::u16string wanted = fragment;
    _wcsupr(wanted.data());
    bool matched = false;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device;
        std::memset(&device, 0, sizeof(device));
        device.cbSize = SP_DEVINFO_DATA_SIZE;
        if (!SetupDiEnumDeviceInfo(devices, index, &device)) break;
        // A list that does not fit leaves the zeroed buffer: no id, no match.
        BYTE buffer[kHardwareIdBytes] = {};
        SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID, nullptr, buffer,
                                          kHardwareIdBytes, nullptr);
        std::u16string id;
        // The buffer holds UTF-16 with the low byte first: 0x50 0x00 becomes 0x0050, 'P'. The
        // list's ids are separated by null characters, so stopping at the first one keeps just the
        // first id, of at most 150 characters.
        for (size_t i = 0; i + 1 < kHardwareIdBytes; i += 2) {
            const char16_t c = char16_t(buffer[i] | (buffer[i + 1] << 8));
            if (!c) break;
            id += c;
        }
        TraceLog_Detailed(mode, u"FindAndRemoveTheDevice - Enumerated item [%s]", id.c_str());
        _wcsupr(id.data());
        if (id.find(wanted) == std::u16string::npos) continue;
        TraceLog_Detailed(mode, u"FindAndRemoveTheDevice - Device to be removed [%s]", fragment.c_str());
        matched = true;
        if (!presentOnly) SetupDiRemoveDevice(devices, &device);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return matched;
}

bool CkvDrvMgrDlg::PerformDPInst() {
    const int mode = m_config.LogMode;
    std::u16string command;
    if (!AppendQuotedPath(&command, PackageDriverFolder() + u"dpinst.exe")) {
        TraceLog_Info(u"PerformDPInst - Package folder cannot be put on a command line: [%s]",
                      m_config.BaseFolder.c_str());
        return false;
    }
    AppendParameters(&command, m_config.InstallerParam);
    TraceLog_Brief(mode, u"Perform driver install");
    TraceLog_Detailed(mode, u"PerformDPInst - Execute command: [%s]", command.c_str());
    bool started = RunCommand(command);

    EnsureOsVersion();
    if (IsWindowsXp()) {
        // The append functions extend what is there, so the first run's line has to go.
        command.clear();
        AppendQuotedPath(&command, m_config.BaseFolder + u"DriverXP\\dpinst.exe"); // BaseFolder passed above
        AppendParameters(&command, m_config.InstallerParam);
        TraceLog_Brief(mode, u"Perform driver install");
        TraceLog_Detailed(mode, u"XP OS detected. Performing additional installation");
        TraceLog_Detailed(mode, u"PerformDPInst - Execute command [%s]", command.c_str());
        // RunCommand stands first so that the XP installer runs even when the first one did not
        // start; the other order would skip it. True needs both runs started.
        started = RunCommand(command) && started;
    }
    return started;
}

// Each round rescans, waits and searches; OK in the prompt starts another round, with another
// status line and another 30 s, and Cancel ends the loop with the device missing. This needs the
// worker thread, since it sleeps and blocks while the dialog's thread has to run the messages
// behind the status lines.
bool CkvDrvMgrDlg::PerformInstallCheck() {
    const int mode = m_config.LogMode;
    TraceLog_Detailed(mode, u"PerformInstallCheck");
    const std::u16string devcon = PackageDriverFolder() + (m_is64Bit ? u"devcon64.exe" : u"devcon.exe");
    const WCHAR* product = m_config.Product.c_str();
    bool present = false;
    for (;;) {
        AddStatusLine(LoadText(IDS_CHECKING_DEVICE).c_str());
        for (const auto& id : m_config.RescanDeviceIds) {
            // Built afresh for each id, so a refused one costs only its own rescan. The star makes
            // devcon take the id as a prefix: PCI\VEN_1C97&DEV_5631 becomes
            // PCI\VEN_1C97&DEV_5631*, which also matches ids with more text behind it.
            std::u16string command;
            if (!AppendQuotedPath(&command, devcon) || !AppendBareArgument(&command, u"/rescan") ||
                !AppendBareArgument(&command, id + u"*")) {
                TraceLog_Info(u"PerformInstallCheck - Rescan id cannot be put on a command line: [%s]", id.c_str());
                continue;
            }
            TraceLog_Info(u"%s", command.c_str());
            RunCommand(command);
        }
        // One wait serves all the rescans, not one each.
        Sleep(kRescanSettleMs);
        for (const auto& id : m_config.DeviceIds) {
            // Passing true makes this a pure look-up; false would remove the very device that has
            // just been installed.
            if (FindAndRemoveTheDevice(id, true)) {
                present = true;
                break;
            }
        }
        if (present) break;
        const std::u16string prompt = LoadText(IDS_CONNECT_DEVICE, product);
        const std::u16string caption = LoadText(IDS_DEVICE_DETECTION);
        if (MessageBoxW(m_hWnd, prompt.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK) break;
    }
    AddStatusLine(LoadText(present ? IDS_READY : IDS_DEVICE_NOT_DETECTED, product).c_str());
    // Stepped once after the loop, so the number of rounds does not change how far the bar gets.
    StepProgress();
    return true;
}
