// The calling thread's request context: its previous processor mode and the
// process (application) it acts for, and the address ranges that belong to
// each process.
//
// A thread serving an application's request runs with previous mode UserMode
// in that application's process; MmProbeAndLockPages and ProbeForRead/Write
// then accept only ranges that the application registered. The kernel-
// streaming client stand-in sets this context when it calls into the driver
// (and IoGetCurrentProcess is built on CallerProcessId); tests set it with
// CallerContextScope. Threads start in the system process in KernelMode.
#pragma once

#include "platform/nt/types.h"

#include <cstdint>

namespace ocq::platform {

using ProcessId = uint32_t;
constexpr ProcessId kSystemProcess = 0;

KPROCESSOR_MODE CallerPreviousMode();
ProcessId CallerProcessId();
// The PEPROCESS that MDLs record for the process (an opaque token).
PEPROCESS CallerProcessObject(ProcessId process);

// Sets the calling thread's previous mode and process for the scope.
class CallerContextScope {
public:
    CallerContextScope(KPROCESSOR_MODE previousMode, ProcessId process);
    ~CallerContextScope();
    CallerContextScope(const CallerContextScope&) = delete;
    CallerContextScope& operator=(const CallerContextScope&) = delete;

private:
    KPROCESSOR_MODE savedMode_;
    ProcessId savedProcess_;
};

// Registers [base, base + length) as memory of the process. Overlapping an
// existing range of the same process is a programming error (aborts).
void RegisterUserMemory(ProcessId process, const void* base, size_t length, bool writable = true);
void UnregisterUserMemory(ProcessId process, const void* base);
// Forgets every range of the process.
void UnregisterProcessMemory(ProcessId process);
// True when [address, address + length) lies wholly in one range of the process
// (writable ones when write access is asked).
bool IsUserMemory(ProcessId process, const void* address, size_t length, bool write);

// Registers a range for the lifetime of the object.
class UserMemoryRegistration {
public:
    UserMemoryRegistration(ProcessId process, const void* base, size_t length, bool writable = true)
        : process_(process), base_(base) {
        RegisterUserMemory(process, base, length, writable);
    }
    ~UserMemoryRegistration() { UnregisterUserMemory(process_, base_); }
    UserMemoryRegistration(const UserMemoryRegistration&) = delete;
    UserMemoryRegistration& operator=(const UserMemoryRegistration&) = delete;

private:
    ProcessId process_;
    const void* base_;
};

// Grants (held) or withdraws a privilege (SE_*_PRIVILEGE value) of a process;
// SeSinglePrivilegeCheck asks this for user-mode callers. Processes start
// without privileges.
void SetProcessPrivilege(ProcessId process, LONG privilege, bool held);
bool ProcessHoldsPrivilege(ProcessId process, LONG privilege);

// MDLs whose pages are locked now, and MDLs freed while still locked.
size_t LockedMdlCount();
size_t MdlsFreedWhileLocked();

} // namespace ocq::platform
