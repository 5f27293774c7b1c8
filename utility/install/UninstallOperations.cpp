// The uninstall side of the main dialog's work: earlier versions uninstalled
// with the package installer, then devices, INF files and system files of the
// package removed.
#include "platform/win32/crt.h"
#include "utility/dialog/kvDrvMgrDlg.h"
#include "utility/install/CommandLine.h"
#include "utility/log/TraceLog.h"
#include "utility/os/OsVersion.h"

// Removes an installed driver package in two separate steps. PerformDPUninst runs the package
// installer once for each INF of the earlier versions kept in the package, and
// PerformUninstCleanUp then works through devices, INF files and listed system files itself. Both
// take their names, parameters and log mode from m_config, so the configuration has to be read
// before either runs. Component and driver files go through one shared loop, DeleteListedFiles,
// and this struct hands it the log texts in which the two differ. The found, deleted, failed and
// notFound texts are passed as log formats, so a percent sign in them would be read as a
// conversion.
struct CkvDrvMgrDlg::FileListMessages {
    const WCHAR* routine;
    const WCHAR* found;
    const WCHAR* deleted;
    const WCHAR* failed; // with the error code
    const WCHAR* notFound;
};

// Gives true on every path: no earlier version, a refused path or an installer that does not start
// is not a failure of the step. With Param=/q a run looks like "...\dpinst.exe" /u
// "...\Uninst\Ver1\a.INF" /q.
bool CkvDrvMgrDlg::PerformDPUninst() {
    const int mode = m_config.LogMode;
    const std::u16string uninstFolder = PackageDriverFolder() + u"Uninst\\";
    const std::u16string pattern = uninstFolder + u"Ver*";
    TraceLog_Detailed(mode, u"PerformDPUninst - Searching for dir [%s]", pattern.c_str());
    WIN32_FIND_DATAW folder;
    HANDLE folders = FindFirstFileW(pattern.c_str(), &folder);
    if (folders == INVALID_HANDLE_VALUE) return true;
    // The first match alone is tested for being a directory, and a plain file there ends the step.
    // Later matches are not tested: for a plain file the INF search below finds nothing and the
    // loop moves on.
    if (!(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        FindClose(folders);
        return true;
    }
    TraceLog_Detailed(mode, u"PerformDPUninst - Found dir [%s]", folder.cFileName);
    const std::u16string dpinst = PackageDriverFolder() + u"dpinst.exe";
    do {
        const std::u16string versionFolder = uninstFolder + folder.cFileName + u"\\";
        const std::u16string infPattern = versionFolder + u"*.INF";
        TraceLog_Detailed(mode, u"PerformDPUninst - Searching for file [%s]", infPattern.c_str());
        WIN32_FIND_DATAW inf;
        HANDLE infs = FindFirstFileW(infPattern.c_str(), &inf);
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances to
        // the next folder. There is no search handle to close on this path.
        if (infs == INVALID_HANDLE_VALUE) continue;
        do {
            const std::u16string infPath = versionFolder + inf.cFileName;
            std::u16string command;
            // The command is built afresh for each INF, so a half-built one is dropped when a part
            // is refused. The continue still reaches FindNextFileW, and the remaining INF files
            // are handled.
            if (!AppendQuotedPath(&command, dpinst) || !AppendBareArgument(&command, u"/u") ||
                !AppendQuotedPath(&command, infPath)) {
                TraceLog_Info(u"PerformDPUninst - Path cannot be put on a command line: [%s]", infPath.c_str());
                continue;
            }
            AppendParameters(&command, m_config.UninstallerParam);
            TraceLog_Brief(mode, u"Perform driver uninstall");
            TraceLog_Detailed(mode, u"PerformDPUninst - Execute command [%s]", command.c_str());
            RunCommand(command); // one that does not start is skipped
        } while (FindNextFileW(infs, &inf));
        FindClose(infs);
    } while (FindNextFileW(folders, &folder));
    FindClose(folders);
    return true;
}

// Works in a fixed order: devices, INF files, component files, driver files. A false return means
// the Windows folder could not be read or held no INF file; the devices are gone by then, while
// the system files are untouched and the progress stands one step on instead of three.
bool CkvDrvMgrDlg::PerformUninstCleanUp() {
    const int mode = m_config.LogMode;
    for (const auto& id : m_config.DeviceIds) {
        // The false argument asks for removal; with true the same method just looks for the
        // device.
        if (FindAndRemoveTheDevice(id, false))
            TraceLog_Detailed(mode, u"PerformUninstCleanUp - FindAndRemoveTheDevice [%s] device deleted ", id.c_str());
        else
            TraceLog_Detailed(mode, u"PerformUninstCleanUp - FindAndRemoveTheDevice found no [%s] device ", id.c_str());
    }
    StepProgress();

    TraceLog_Detailed(mode, u"PerformUninstCleanUp - Start delete INF files");
    WCHAR buffer[MAX_PATH] = {};
    if (!GetWindowsDirectoryW(buffer, MAX_PATH)) return false;
    std::u16string windows = buffer;
    if (windows.empty() || windows.back() != u'\\') windows += u'\\';
    const std::u16string infFolder = windows + u"INF\\";
    WIN32_FIND_DATAW data;
    HANDLE infs = FindFirstFileW((infFolder + u"*.inf").c_str(), &data);
    if (infs == INVALID_HANDLE_VALUE) return false;
    do {
        const std::u16string path = infFolder + data.cFileName;
        // Each INF of the system folder is judged by its content, since installed packages sit
        // there under names such as oem3.inf that do not tell whose they are.
        if (IsPackageInf(path.c_str())) DeleteInfAndPnf(path);
    } while (FindNextFileW(infs, &data));
    FindClose(infs);
    TraceLog_Detailed(mode, u"PerformUninstCleanUp - End delete INF files");
    StepProgress();

    DeleteComponentFiles(windows + u"SYSTEM32\\");
    StepProgress();
    DeleteDriverFiles(windows + u"SYSTEM32\\Drivers\\");
    return true;
}

// Tries both files whatever happens to the first, so a PNF goes even if its INF could not be
// deleted. Failures are logged and not handed back to the caller.
void CkvDrvMgrDlg::DeleteInfAndPnf(const std::u16string& infPath) {
    const int mode = m_config.LogMode;
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(infPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The INF folder lies outside System32, so both views of it are the same:
    // the deletion goes ahead even where the switch is missing.
    CWow64RedirectionOff redirection;
    redirection.Off(m_is64Bit);
    if (DeleteFileW(infPath.c_str())) {
        TraceLog_Detailed(mode, u"Deleted INF File");
    } else {
        TraceLog_Detailed(mode, u"Delete INF File failed [0x%x]:", GetLastError());
    }
    TraceLog_Detailed(mode, u"%s", infPath.c_str());

    // The compiled twin: the same drive, folder and name with ".pnf".
    const size_t name = infPath.find_last_of(u"\\/:") + 1;
    // With no separator find_last_of gives npos, and adding 1 makes name 0. For
    // C:\Windows\INF\oem3.inf name is 15 and dot is 19, so the first 19 characters plus .pnf are
    // taken. In C:\a.b\oem3 the dot at 4 lies before name at 7, belongs to the folder, and the
    // whole path is kept.
    const size_t dot = infPath.rfind(u'.');
    const std::u16string pnf =
        infPath.substr(0, dot != std::u16string::npos && dot >= name ? dot : infPath.size()) + u".pnf";
    SetFileAttributesW(pnf.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(pnf.c_str())) {
        TraceLog_Detailed(mode, u"Deleted PNF File");
    } else {
        TraceLog_Detailed(mode, u"Delete PNF File failed [0x%x]:", GetLastError());
    }
    TraceLog_Detailed(mode, u"%s", pnf.c_str());
    redirection.Restore();
}

void CkvDrvMgrDlg::DeleteComponentFiles(const std::u16string& systemFolder) {
    // The texts are matched to the fields of FileListMessages by position: routine, found,
    // deleted, failed, notFound.
    static const FileListMessages kMessages = {
        u"DeleteComponentFiles", u"Component File to be deleted found:", u"Deleted Component File",
        u"Delete Component File failed [0x%x]:", u"Component File to be deleted NOT found:"};
    DeleteListedFiles(m_config.ComponentFiles, systemFolder, kMessages);
}

void CkvDrvMgrDlg::DeleteDriverFiles(const std::u16string& driversFolder) {
    static const FileListMessages kMessages = {
        u"DeleteDriverFiles", u"Driver File to be deleted found:", u"Deleted Driver File",
        u"Delete Driver File failed [0x%x]:", u"Driver File to be deleted NOT found:"};
    DeleteListedFiles(m_config.DriverFiles, driversFolder, kMessages);
}

// Deletes each name in the given folder and carries on after a missing or undeletable one. The
// folder must end in a backslash, because folder and name are simply joined.
void CkvDrvMgrDlg::DeleteListedFiles(const std::vector<std::u16string>& names, const std::u16string& folder,
                                     const FileListMessages& messages) {
    const int mode = m_config.LogMode;
    CWow64RedirectionOff redirection;
    if (!redirection.Off(m_is64Bit)) {
        // The 32-bit view of the system folder holds other files of the same
        // names: deleting there would remove the wrong ones.
        TraceLog_Info(u"%s - WOW64 file system redirection cannot be switched off; nothing deleted in [%s]",
                      messages.routine, folder.c_str());
        return;
    }
    for (const auto& name : names) {
        const std::u16string path = folder + name;
        WIN32_FIND_DATAW data;
        // Serves as an existence test, so that a missing file is logged as not found and not as a
        // failed deletion.
        HANDLE search = FindFirstFileW(path.c_str(), &data);
        if (search != INVALID_HANDLE_VALUE) {
            TraceLog_Detailed(mode, messages.found);
            TraceLog_Detailed(mode, u"%s", path.c_str());
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (DeleteFileW(path.c_str())) {
                TraceLog_Detailed(mode, messages.deleted);
            } else {
                // The error code is read before FindClose runs, as a later system call could
                // replace it.
                TraceLog_Detailed(mode, messages.failed, GetLastError());
            }
            FindClose(search);
        } else {
            TraceLog_Detailed(mode, messages.notFound);
            TraceLog_Detailed(mode, u"%s", path.c_str());
        }
    }
    redirection.Restore();
}
