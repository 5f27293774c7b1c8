// The simulated install's state, shared by the stand-in's source files.
#pragma once

#include "platform/win32/testing/SimulatedWindows.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::win32 {

struct SimDescriptor;

// Attributes and times of a file or folder, kept by the stand-in.
struct FileMeta {
    DWORD attributes = 0; // settable bits only (read-only, hidden, system, archive, ...)
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    // A folder's security descriptor (null: the entries of the folders above
    // it, or none).
    std::shared_ptr<const SimDescriptor> security;
};

struct Module {
    std::u16string fileName; // as registered, e.g. u"KERNEL32.DLL"
    std::map<std::string, FARPROC> exports;
    int loadCount = 0;
};

struct SimState {
    std::recursive_mutex lock; // guards everything below; never held across a wait
    bool installed = false;
    SimOptions options;
    std::string hostRoot; // no trailing slash
    int64_t wallAtSet100ns = 0; // UTC, 100 ns units since 1601
    uint64_t clockAtSetNs = 0;
    std::map<std::string, FileMeta> meta; // by host path
    std::u16string currentDirectory;      // Windows path with a trailing backslash
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<SimMessageBox> messageBoxes;
    std::vector<int> messageBoxAnswers;
    std::function<int(const SimMessageBox&)> messageBoxResponder;
};

SimState& Sim();
using SimGuard = std::lock_guard<std::recursive_mutex>;

// Wall clock, UTC, 100 ns since 1601.
int64_t NowFileTime();
FILETIME ToFileTime(int64_t value);
int64_t FromFileTime(const FILETIME& ft);
// Local time bias in 100 ns units (UTC = local + bias).
int64_t LocalBias100ns();
constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;

// Forget every open object of the install (handles, descriptors, windows).
void CloseAllHandles();
void ResetWindows();

// Identity of the calling OS thread (stable for its life, never 0).
DWORD CurrentThreadId();

} // namespace ocq::win32
