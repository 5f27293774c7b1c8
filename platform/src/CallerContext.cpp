// The calling thread's request context and the applications' address ranges.
#include "platform/testing/CallerContext.h"

#include "platform/internal/BugCheck.h"
#include "platform/nt.h"

#include <map>
#include <mutex>
#include <set>

namespace ocq::platform {
namespace {

// Kept per thread: a new thread starts as a kernel-mode caller in the system process, whatever
// scope its creator is in.
thread_local KPROCESSOR_MODE t_previousMode = KernelMode;
thread_local ProcessId t_process = kSystemProcess;

struct Range {
    // One past the last byte, so a range covers start up to but not including end.
    uintptr_t end;
    bool writable;
};

struct UserMemory {
    std::mutex lock;
    // Ranges of one process never overlap, because RegisterUserMemory refuses it. The lookups rely
    // on this to examine a single candidate. Adjacent ranges are not merged.
    std::map<ProcessId, std::map<uintptr_t, Range>> ranges; // by start address
};

struct Privileges {
    std::mutex lock;
    std::set<std::pair<ProcessId, LONG>> held;
};

Privileges& HeldPrivileges() {
    // Allocated and never freed, so threads still running at process exit do not meet a destroyed
    // mutex.
    static Privileges* privileges = new Privileges;
    return *privileges;
}

UserMemory& Memory() {
    static UserMemory* memory = new UserMemory;
    return *memory;
}

// Distinct addresses that stand for the processes' EPROCESS objects; nothing
// ever reads through them.
char g_processTokens[1];

} // namespace

KPROCESSOR_MODE CallerPreviousMode() { return t_previousMode; }
ProcessId CallerProcessId() { return t_process; }

PEPROCESS CallerProcessObject(ProcessId process) {
    // Steps of 0x10000 keep the tokens distinct: process 0 gets the base plus 0x10000, process 3
    // the base plus 0x40000.
    return reinterpret_cast<PEPROCESS>(reinterpret_cast<uintptr_t>(g_processTokens) +
                                       0x10000u * (uintptr_t(process) + 1));
}

// Saves the values in force before replacing them, so scopes can nest. A scope must end on the
// thread that opened it, in reverse order of opening, because the destructor writes to the current
// thread's variables.
CallerContextScope::CallerContextScope(KPROCESSOR_MODE previousMode, ProcessId process)
    : savedMode_(t_previousMode), savedProcess_(t_process) {
    t_previousMode = previousMode;
    t_process = process;
}

CallerContextScope::~CallerContextScope() {
    t_previousMode = savedMode_;
    t_process = savedProcess_;
}

void RegisterUserMemory(ProcessId process, const void* base, size_t length, bool writable) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    // The last test catches a range that wraps past the top of the address space.
    if (!base || length == 0 || start + length < start)
        BugCheck("INVALID_USER_RANGE", "registering %p length %zu", base, length);
    auto& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    auto& ranges = m.ranges[process];
    // Since stored ranges are disjoint, only the first one starting at or after start and the one
    // before it can collide. With 0x1000 to 0x2000 stored, a new range at 0x1800 is refused, while
    // one at 0x2000 only touches it and passes.
    auto next = ranges.lower_bound(start);
    bool overlaps = next != ranges.end() && next->first < start + length;
    if (next != ranges.begin() && std::prev(next)->second.end > start) overlaps = true;
    if (overlaps)
        BugCheck("INVALID_USER_RANGE", "range %p length %zu overlaps memory of process %u",
                 base, length, process);
    ranges[start] = Range{start + length, writable};
}

// The base must be the exact start that was registered. An address inside a range, or an unknown
// one, removes nothing.
void UnregisterUserMemory(ProcessId process, const void* base) {
    auto& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    auto p = m.ranges.find(process);
    if (p != m.ranges.end()) p->second.erase(reinterpret_cast<uintptr_t>(base));
}

// Drops the address ranges only; privileges set for the process stay.
void UnregisterProcessMemory(ProcessId process) {
    auto& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.ranges.erase(process);
}

// The whole span must lie in one registered range; a span across two adjacent ranges is refused.
bool IsUserMemory(ProcessId process, const void* address, size_t length, bool write) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (start + length < start) return false;
    auto& m = Memory();
    std::lock_guard<std::mutex> guard(m.lock);
    auto p = m.ranges.find(process);
    if (p == m.ranges.end()) return false;
    // Finds the first range starting after the address, so its predecessor is the only one that
    // can contain it. With 0x1000 to 0x2000 stored, 0x1FF0 with length 0x10 ends at 0x2000 and
    // passes; length 0x11 fails.
    auto it = p->second.upper_bound(start);
    if (it == p->second.begin()) return false;
    --it;
    if (start + length > it->second.end) return false;
    return !write || it->second.writable;
}

// Grants are not counted: after two grants, one removal takes the privilege away.
void SetProcessPrivilege(ProcessId process, LONG privilege, bool held) {
    auto& p = HeldPrivileges();
    std::lock_guard<std::mutex> guard(p.lock);
    if (held)
        p.held.insert({process, privilege});
    else
        p.held.erase({process, privilege});
}

bool ProcessHoldsPrivilege(ProcessId process, LONG privilege) {
    auto& p = HeldPrivileges();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.held.count({process, privilege}) != 0;
}

} // namespace ocq::platform

BOOLEAN SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode) {
    using namespace ocq::platform;
    if (PreviousMode == KernelMode) return TRUE;
    // Privileges are stored as a 32-bit value, so a LUID with a high part can match none of them.
    if (PrivilegeValue.HighPart != 0) return FALSE;
    return ProcessHoldsPrivilege(CallerProcessId(), (LONG)PrivilegeValue.LowPart) ? TRUE : FALSE;
}

KPROCESSOR_MODE ExGetPreviousMode() { return ocq::platform::CallerPreviousMode(); }

namespace {
// The checks run first, in a frame that owns nothing; the raise comes after.
bool ProbeRangeIsValid(const volatile void* address, size_t length, bool write) {
    using namespace ocq::platform;
    return IsUserMemory(CallerProcessId(), const_cast<const void*>(address), length, write);
}
} // namespace

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    // An empty range passes before any check, even with a null or misaligned address.
    if (Length == 0) return;
    // Alignment 0 skips the test, which also avoids a division by zero. Address 0x1002 with
    // alignment 4 leaves 2 and raises.
    if (Alignment != 0 && (reinterpret_cast<uintptr_t>(Address) % Alignment) != 0)
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    if (!ProbeRangeIsValid(Address, Length, false)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    if (Length == 0) return;
    if (Alignment != 0 && (reinterpret_cast<uintptr_t>(Address) % Alignment) != 0)
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    // Differs from ProbeForRead in requiring a range registered as writable.
    if (!ProbeRangeIsValid(Address, Length, true)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}
