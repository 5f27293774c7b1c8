// The simulated Windows install: its folders, its clock and its hooks.
#include "platform/win32/internal/NamedObjects.h"
#include "platform/win32/internal/Sim.h"

#include "platform/device/Clock.h"
#include "platform/internal/Utf.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/win32/internal/Cabinet.h"
#include "platform/win32/internal/Devices.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Programs.h"
#include "platform/win32/internal/Security.h"
#include "platform/win32/internal/Trust.h"
#include "platform/win32/wintime.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ocq::win32 {

// Holds the one shared state of the simulated install and builds, changes and clears it.
// SimInstall resets the services, stores the options under the lock and then makes the standard
// folders below the host root, so it has to run before the path and time helpers give useful
// answers. Wall time is a stored UTC value plus what the device clock has counted since it was
// stored. The file helpers turn a Windows path into a host path and work on the real file there.
SimState& Sim() {
    static SimState* state = new SimState; // outlives every static user
    return *state;
}

// A thread draws its id on its first call and keeps it. Ids start at 0x100 and step by 4, so the
// second thread to ask gets 0x104.
DWORD CurrentThreadId() {
    static std::atomic<DWORD> next{0x100};
    thread_local DWORD id = next.fetch_add(4);
    return id;
}

// The clock counts nanoseconds and file times count 100 ns units, hence the division:
// 1,500,000,000 ns after the set adds 15,000,000 units.
int64_t NowFileTime() {
    SimGuard guard(Sim().lock);
    const uint64_t now = ocq::platform::ClockNowNs();
    return Sim().wallAtSet100ns + int64_t((now - Sim().clockAtSetNs) / 100);
}

FILETIME ToFileTime(int64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(uint64_t(value));
    ft.dwHighDateTime = DWORD(uint64_t(value) >> 32);
    return ft;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t FromFileTime(const FILETIME& ft) {
    return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The bias is in minutes and is what local time needs added to become UTC. UTC+9 has -540, which
// gives -324,000,000,000.
int64_t LocalBias100ns() {
    SimGuard guard(Sim().lock);
    return int64_t(Sim().options.timeZoneBias) * 60 * 10000000LL;
}

namespace {

// Makes one level at a time from the host root down, because create_directory does not make
// missing parents. A level that already exists is left as it is.
void MakeFolder(const std::u16string& windowsPath) {
    WinPath path;
    if (ParseWinPath(windowsPath, false, &path) != 0) return;
    std::string host = SimHostRoot();
    for (const auto& part : path.parts) {
        host += "/" + ocq::platform::Utf16ToUtf8(part);
        std::filesystem::create_directory(host);
    }
}

std::u16string Join(const std::u16string& folder, const char16_t* name) {
    return folder + u"\\" + name;
}

// The machine behind the files: programs still running end first, then the
// devices and the registry start afresh.
void ResetMachine() {
    ResetPrograms();
    CloseDeviceInfoLists();
    ResetDevices();
    ocq::platform::RegistryReset();
}

} // namespace

// May be called again over an earlier install. The folders come after the guarded block because
// MakeFolder reads the new host root, and the clock is set last of all that depends on the
// options, since it needs their time zone.
void SimInstall(const std::string& hostRoot, const SimOptions& options) {
    ResetMachine();
    CloseAllHandles();
    ResetWindows();
    ResetNamedObjects();
    ResetPrivileges();
    ResetApplicationRecords();
    {
        SimState& s = Sim();
        SimGuard guard(s.lock);
        s.installed = true;
        s.options = options;
        s.hostRoot = hostRoot;
        while (s.hostRoot.size() > 1 && s.hostRoot.back() == '/') s.hostRoot.pop_back();
        s.meta.clear();
        s.modules.clear();
        s.messageBoxes.clear();
        s.messageBoxAnswers.clear();
        s.messageBoxResponder = nullptr;
        const std::u16string& program = options.programPath;
        // Keeps the trailing backslash: C:\\A\\b.exe gives C:\\A\\. Without a backslash npos + 1
        // wraps to 0 and the directory is empty.
        s.currentDirectory = program.substr(0, program.rfind(u'\\') + 1);
    }
    std::filesystem::create_directories(hostRoot);
    const std::u16string& windows = options.windowsFolder;
    MakeFolder(windows);
    MakeFolder(Join(windows, u"INF"));
    MakeFolder(Join(windows, u"System32"));
    MakeFolder(Join(windows, u"System32\\Drivers"));
    if (options.wow64) {
        MakeFolder(Join(windows, u"SysWOW64"));
        MakeFolder(Join(windows, u"SysWOW64\\Drivers"));
    }
    if (!options.documentsFolder.empty()) MakeFolder(options.documentsFolder);
    MakeFolder(options.tempFolder);
    MakeFolder(options.programPath.substr(0, options.programPath.rfind(u'\\')));
    SimSetLocalTime(2010, 1, 1, 0, 0, 0);
    RegisterCabinetModule();
    ResetTrust();
    ResetSecurity();
}

void SimRemove() {
    ResetMachine();
    CloseAllHandles();
    ResetWindows();
    ResetNamedObjects();
    ResetPrivileges();
    ResetApplicationRecords();
    SimGuard guard(Sim().lock);
    Sim().installed = false;
    Sim().meta.clear();
    Sim().modules.clear();
}

// The reference points into the shared state, so a later SimInstall or SimSetTickOffset changes
// what the caller sees through it.
const SimOptions& SimGetOptions() { return Sim().options; }

std::string SimHostRoot() {
    SimGuard guard(Sim().lock);
    return Sim().hostRoot;
}

void SimSetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    FILETIME local{}, utc{};
    SystemTimeToFileTime(&st, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SimGuard guard(Sim().lock);
    // These two values belong together: NowFileTime adds the clock's advance since the second to
    // the first, so both change under one lock.
    Sim().wallAtSet100ns = FromFileTime(utc);
    Sim().clockAtSetNs = ocq::platform::ClockNowNs();
}

void SimSetTickOffset(int64_t ms) {
    SimGuard guard(Sim().lock);
    Sim().options.tickOffsetMs = ms;
}

// Gives an empty string when the path does not parse or its parent folder is missing. The last
// part itself need not exist, which lets SimWriteFile create it.
std::string SimHostPath(const std::u16string& windowsPath) {
    WinPath path;
    if (ParseWinPath(windowsPath, false, &path) != 0) return {};
    HostPath host = ResolveHost(path);
    return host.parentExists ? host.host : std::string();
}

void SimWriteFile(const std::u16string& windowsPath, const std::string& bytes) {
    WinPath path;
    if (ParseWinPath(windowsPath, false, &path) != 0 || path.parts.empty()) return;
    WinPath folder = path;
    folder.parts.pop_back();
    // The parent has to be there first, or SimHostPath would return an empty path.
    MakeFolder(folder.Text());
    std::ofstream(SimHostPath(windowsPath), std::ios::binary | std::ios::trunc) << bytes;
}

// The output string is written only on success, and binary mode keeps line ends as they are
// stored.
bool SimReadFile(const std::u16string& windowsPath, std::string* bytes) {
    const std::string host = SimHostPath(windowsPath);
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

bool SimExists(const std::u16string& windowsPath) {
    WinPath path;
    return ParseWinPath(windowsPath, false, &path) == 0 && ResolveHost(path).exists;
}

} // namespace ocq::win32
