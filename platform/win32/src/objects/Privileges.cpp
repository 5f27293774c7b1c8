// The process token and its privileges. The token is the simulated process
// token (SimSetProcessToken); which privileges are enabled is the process's
// own state, started afresh by every SimInstall.
#include "platform/internal/Utf.h"
#include "platform/win32/internal/Handles.h"
#include "platform/win32/internal/NamedObjects.h"
#include "platform/win32/internal/Security.h"
#include "platform/win32/securitybase.h"
#include "platform/win32/sysinfo.h"

#include <mutex>
#include <set>

namespace ocq::win32 {

namespace {

// A privilege's name and the low part of its LUID; the high part is zero throughout, and
// AdjustTokenPrivileges rejects other values.
struct Privilege {
    const char16_t* name;
    DWORD luid;
};

// The system's privilege values, as LookupPrivilegeValueW answers them.
constexpr Privilege kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},  {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},   {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeTcbPrivilege", 7},          {u"SeSecurityPrivilege", 8},
    {u"SeTakeOwnershipPrivilege", 9}, {u"SeLoadDriverPrivilege", 10},
    {u"SeSystemProfilePrivilege", 11}, {u"SeSystemtimePrivilege", 12},
    {u"SeProfileSingleProcessPrivilege", 13}, {u"SeIncreaseBasePriorityPrivilege", 14},
    {u"SeCreatePagefilePrivilege", 15}, {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},     {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},       {u"SeSystemEnvironmentPrivilege", 22},
    {u"SeChangeNotifyPrivilege", 23}, {u"SeRemoteShutdownPrivilege", 24},
    {u"SeUndockPrivilege", 25},      {u"SeManageVolumePrivilege", 28},
    {u"SeImpersonatePrivilege", 29}, {u"SeCreateGlobalPrivilege", 30},
    {u"SeIncreaseWorkingSetPrivilege", 33}, {u"SeTimeZonePrivilege", 34},
    {u"SeCreateSymbolicLinkPrivilege", 35},
};

// What each token holds. An elevated administrator holds most, but not
// SeTcbPrivilege ("act as part of the operating system"), SeCreateToken,
// SeAssignPrimaryToken or SeLockMemory, which are the system's.
bool Holds(SimToken token, DWORD luid) {
    switch (token) {
    case SimToken::System: return true;
    case SimToken::ElevatedAdministrator: return luid != 2 && luid != 3 && luid != 4 && luid != 7;
    // Shutdown, change notify, undock, increase working set and time zone, by their values in the
    // table above.
    case SimToken::StandardUser: return luid == 19 || luid == 23 || luid == 25 || luid == 33 || luid == 34;
    }
    // Reached only when token is none of the listed values; such a token holds nothing.
    return false;
}

// What a token handle refers to: just the access it was opened with. Whose token it is gets looked
// up at each adjustment, so a handle opened earlier follows a later change of the process token.
class TokenObject : public HandleObject {
public:
    explicit TokenObject(DWORD access) : access(access) {}
    DWORD access;
};

std::mutex& EnabledLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// The enabled privileges by LUID value, one set shared by every token handle of the process. Hold
// EnabledLock() while using it.
std::set<DWORD>& Enabled() {
    static auto* enabled = new std::set<DWORD>;
    return *enabled;
}

// Sets the last error and returns FALSE, so that a refusal fits in one return statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

void ResetPrivileges() {
    std::lock_guard<std::mutex> guard(EnabledLock());
    Enabled().clear();
}

} // namespace ocq::win32

using namespace ocq::win32;

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, LPHANDLE token) {
    if (!token) return Fail(ERROR_INVALID_PARAMETER);
    // Only the current process's own pseudo-handle is accepted; there is no other process whose
    // token could be opened.
    if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
    *token = InsertHandle(std::make_shared<TokenObject>(desiredAccess));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
    if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
    // A null or empty system name means this machine. Any other name is refused, as no remote
    // system can be asked.
    if (systemName && *systemName) return Fail(ERROR_BAD_NETPATH);
    for (const auto& privilege : kPrivileges) {
        // Names match without regard to case, so "sedebugprivilege" also finds 20.
        if (ocq::platform::EqualNoCase(privilege.name, name)) {
            luid->LowPart = privilege.luid;
            luid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Enables or disables privileges for the process. TRUE means only that the request was processed:
// callers must read GetLastError to learn whether every privilege was granted.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength) {
    auto object = LookupHandleAs<TokenObject>(token);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    // Depends on how the handle was opened, not on what the token holds, and comes before the
    // request itself is examined.
    if (!(object->access & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
    if (!disableAll && !newState) return Fail(ERROR_INVALID_PARAMETER);
    if (previousState || returnLength) {
        // The previous state is not kept by the stand-in: report none.
        if (previousState) previousState->PrivilegeCount = 0;
        // The size of the count alone, as no entries follow it.
        if (returnLength) *returnLength = sizeof(DWORD);
    }
    const SimToken who = CallerToken();
    bool allAssigned = true;
    std::lock_guard<std::mutex> guard(EnabledLock());
    // Clears everything and does not look at newState, which may therefore be null in this case.
    if (disableAll) {
        Enabled().clear();
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID& luid = newState->Privileges[i].Luid;
            // A privilege that is not held is skipped and the rest still apply. An elevated
            // administrator asking for 20 and 7 gets 20 enabled, while 7 turns the result into
            // ERROR_NOT_ALL_ASSIGNED.
            if (luid.HighPart != 0 || !Holds(who, luid.LowPart)) {
                allAssigned = false;
                continue;
            }
            // An entry without the enabled bit turns the privilege off, so attributes of 0 disable
            // it.
            if (newState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) Enabled().insert(luid.LowPart);
            else Enabled().erase(luid.LowPart);
        }
    }
    // Written on success too, since an error left from an earlier call would otherwise look like a
    // partial grant.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}
