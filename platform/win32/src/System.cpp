// The version record, WOW64, the system folders and the module table.
#include "platform/win32/internal/Files.h"
#include "platform/win32/internal/Paths.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/libloader.h"
#include "platform/win32/sysinfo.h"

#include <algorithm>
#include <cstring>

using namespace ocq::win32;

namespace {

// The pseudo handle of the current process, as Windows answers it.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(intptr_t(-1));

// Saves the thread's previous state as a null or non-null pointer, then turns redirection off.
// Nested pairs work because of this: a second disable saves 1, so its revert leaves redirection
// off, and the outer revert, given 0, turns it on again.
BOOL WINAPI SimWow64Disable(PVOID* oldValue) {
    if (!oldValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        SimGuard guard(Sim().lock);
        if (!Sim().options.wow64) {
            // 32-bit Windows has the routine but nothing to switch.
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
    }
    *oldValue = reinterpret_cast<PVOID>(uintptr_t(ThreadRedirectionDisabled() ? 1 : 0));
    SetThreadRedirectionDisabled(true);
    return TRUE;
}

// Expects the value that SimWow64Disable stored. Any non-null pointer keeps redirection off for
// this thread.
BOOL WINAPI SimWow64Revert(PVOID oldValue) {
    {
        SimGuard guard(Sim().lock);
        if (!Sim().options.wow64) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
    }
    SetThreadRedirectionDisabled(oldValue != nullptr);
    return TRUE;
}

// Accepts both kinds of slash: C:\\Windows/a.dll gives a.dll, and a name without a slash comes
// back whole.
std::u16string BaseName(const std::u16string& path) {
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// Module handles: 1-based index into the table, spaced like load addresses.
HMODULE HandleOf(size_t index) { return reinterpret_cast<HMODULE>(uintptr_t(index + 1) << 16); }
// Reverses HandleOf: 0x10000 is index 0 and 0x20000 is index 1. The caller holds the lock, as the
// table must not change during the lookup.
Module* ModuleOf(HMODULE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value & 0xFFFF) return nullptr;
    // A null handle gives 0 - 1, which wraps to the largest size_t and so fails the bounds test
    // below.
    const size_t index = (value >> 16) - 1;
    return index < Sim().modules.size() ? Sim().modules[index].get() : nullptr;
}

// The program's own module handle.
HMODULE const kProgramModule = reinterpret_cast<HMODULE>(uintptr_t(0x400000));

// Looks a module up by base name, so the folder in the request plays no part, and a name without a
// dot gets .dll added: cabinet finds cabinet.dll. The index is written only on a match. Callers
// hold the lock.
Module* FindModule(const std::u16string& fileName, size_t* index) {
    std::u16string name = BaseName(fileName);
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    auto& modules = Sim().modules;
    // SimInstall empties the table, so kernel32 is added again on the next lookup. It has to stay
    // at index 0, where SimUnregisterModule protects it.
    if (modules.empty() || !NamesEqual(modules[0]->fileName, u"kernel32.dll")) {
        auto kernel32 = std::make_unique<Module>();
        kernel32->fileName = u"kernel32.dll";
        // Without these two exports GetProcAddress fails with ERROR_PROC_NOT_FOUND, which is how a
        // program notices an older system.
        if (Sim().options.kernel32HasWow64Functions) {
            kernel32->exports["Wow64DisableWow64FsRedirection"] = reinterpret_cast<FARPROC>(&SimWow64Disable);
            kernel32->exports["Wow64RevertWow64FsRedirection"] = reinterpret_cast<FARPROC>(&SimWow64Revert);
        }
        // Inserting at the front shifts every other index, and handles are made from indexes.
        // SimRegisterModule therefore makes sure kernel32 is present before it appends anything.
        modules.insert(modules.begin(), std::move(kernel32));
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        if (NamesEqual(modules[i]->fileName, name)) {
            *index = i;
            return modules[i].get();
        }
    }
    return nullptr;
}

// Returns the length without the null on success, but the size including the null when the buffer
// is missing or too small. C:\\Windows gives 10 if it fits and 11 if it does not.
UINT CopyFolder(std::u16string text, LPWSTR buffer, UINT size) {
    if (!buffer || size < text.size() + 1) return UINT(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return UINT(text.size());
}

} // namespace

namespace ocq::win32 {

// Registering a known name swaps its exports but keeps its load count and index, so handles
// already given out still work. Pass the extension: the name is stored as given, while a lookup
// adds .dll to a name without a dot.
void SimRegisterModule(const std::u16string& fileName, std::map<std::string, FARPROC> exports) {
    SimGuard guard(Sim().lock);
    size_t index;
    FindModule(u"kernel32.dll", &index); // kernel32 comes first
    if (Module* known = FindModule(fileName, &index)) {
        known->exports = std::move(exports);
        return;
    }
    auto module = std::make_unique<Module>();
    module->fileName = BaseName(fileName);
    module->exports = std::move(exports);
    Sim().modules.push_back(std::move(module));
}

void SimUnregisterModule(const std::u16string& fileName) {
    SimGuard guard(Sim().lock);
    size_t index;
    // Index 0 is kernel32 and stays. Erasing moves later modules down one index, so their handles
    // have to be taken after this call.
    if (FindModule(fileName, &index) && index > 0) Sim().modules.erase(Sim().modules.begin() + long(index));
}

// Counts modules with at least one load, not the loads: one module loaded twice counts once.
size_t SimLoadedModuleCount() {
    SimGuard guard(Sim().lock);
    size_t n = 0;
    for (const auto& m : Sim().modules) n += m->loadCount > 0;
    return n;
}

} // namespace ocq::win32

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    // The caller's size field says which record it passed, so it is checked before anything is
    // written. Other sizes fail with the record untouched.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    SimGuard guard(Sim().lock);
    const SimVersion& v = Sim().options.version;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    // The Windows 95 family keeps its version in the build number's high word.
    info->dwBuildNumber = v.platformId == 1 ? (v.major << 24) | (v.minor << 16) | (v.build & 0xFFFF) : v.build;
    info->dwPlatformId = v.platformId;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    // At most 127 characters are copied into the 128-character field. The memset above has already
    // put the null after them.
    v.servicePack.copy(info->szCSDVersion, std::min<size_t>(v.servicePack.size(), 127));
    // The longer record begins with the same fields as the plain one, so only its extra tail is
    // filled here.
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = v.servicePackMajor;
        ex->wServicePackMinor = v.servicePackMinor;
        ex->wSuiteMask = v.suiteMask;
        ex->wProductType = v.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

// Puts the major version in the lowest byte and the minor version in the next. On platform 2 the
// build goes into the high word: 5.1 build 2600 gives 0x0A280105. Other platforms set the top bit
// and leave the build out.
DWORD GetVersion() {
    SimGuard guard(Sim().lock);
    const SimVersion& v = Sim().options.version;
    const DWORD low = (v.major & 0xFF) | ((v.minor & 0xFF) << 8);
    if (v.platformId == 2) return low | ((v.build & 0x7FFF) << 16);
    return low | 0x80000000u;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return 0x1234; }
DWORD GetCurrentThreadId() { return CurrentThreadId(); }

// Only the pseudo handle from GetCurrentProcess is accepted. A null output pointer reports the
// same error as a wrong handle.
BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
    if (process != kCurrentProcess || !wow64) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SimGuard guard(Sim().lock);
    *wow64 = Sim().options.wow64 ? TRUE : FALSE;
    return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    SimGuard guard(Sim().lock);
    return CopyFolder(Sim().options.windowsFolder, buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    SimGuard guard(Sim().lock);
    return CopyFolder(Sim().options.windowsFolder + u"\\system32", buffer, size);
}

// A 32-bit install has no such folder, so the result is 0 with an error, not a needed size.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) {
    SimGuard guard(Sim().lock);
    if (!Sim().options.wow64) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return CopyFolder(Sim().options.windowsFolder + u"\\SysWOW64", buffer, size);
}

// Each success adds one load that a FreeLibrary call has to give back. Loading a module again
// returns the same handle.
HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SimGuard guard(Sim().lock);
    size_t index;
    Module* module = FindModule(fileName, &index);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++module->loadCount;
    return HandleOf(index);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
    SimGuard guard(Sim().lock);
    Module* module = ModuleOf(handle);
    if (!module || !procName) {
        // A bad handle is reported ahead of a null name when both are wrong.
        SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto it = module->exports.find(procName);
    if (it == module->exports.end()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

// The entry stays in the table at zero loads, so the module can be loaded again. One call too many
// fails instead of taking the count below zero.
BOOL FreeLibrary(HMODULE handle) {
    SimGuard guard(Sim().lock);
    Module* module = ModuleOf(handle);
    if (!module || module->loadCount == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --module->loadCount;
    return TRUE;
}

// Adds no load. A module in the table with no loads counts as absent, and that includes kernel32
// until LoadLibraryW has been called for it.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (!moduleName) return kProgramModule;
    SimGuard guard(Sim().lock);
    size_t index;
    Module* module = FindModule(moduleName, &index);
    if (!module || module->loadCount == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return HandleOf(index);
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR fileName, DWORD size) {
    std::u16string path;
    {
        SimGuard guard(Sim().lock);
        // A null handle and the program's own handle both mean the program itself, which has no
        // entry in the module table.
        if (!handle || handle == kProgramModule) {
            path = Sim().options.programPath;
        } else if (Module* module = ModuleOf(handle)) {
            path = Sim().options.windowsFolder + u"\\system32\\" + module->fileName;
        } else {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A short buffer gets as much as fits plus the null, and the return value is the buffer size,
    // not the needed length. With size 8 the caller receives 7 characters and the result 8.
    if (path.size() + 1 > size) {
        path.copy(fileName, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = 0;
    // Clears an older error, so a caller that tests the last error does not mistake a full copy
    // for a cut one.
    SetLastError(ERROR_SUCCESS);
    return DWORD(path.size());
}
