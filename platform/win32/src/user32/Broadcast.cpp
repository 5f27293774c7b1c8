// System broadcasts, device notifications and the record of show, restore
// and foreground calls.
#include "platform/win32/dbt.h"
#include "platform/win32/internal/NamedObjects.h"
#include "platform/win32/internal/Sim.h"
#include "platform/win32/internal/WindowManager.h"
#include "platform/win32/testing/SimApplication.h"

#include <set>

namespace ocq::win32 {

namespace {

// Keeps one process-wide record of window calls, broadcasts and device registrations, and holds
// the calls that fill it. The Sim functions read it back as copies, so a caller can go through a
// list while other threads add to it. One mutex guards the whole record; the window table has its
// own lock, S().lock, and a broadcast lets go of that one before it takes the mutex here.
struct Records {
    std::mutex lock;
    std::vector<SimWindowCall> windowCalls;
    std::vector<SimBroadcast> broadcasts;
    std::set<uintptr_t> notifications;
    uintptr_t nextNotification = 0x5000;
    DWORD notificationError = 0;
};

// Allocated once and not deleted, so the record can still be used while other static objects are
// being destroyed at exit.
Records& R() {
    static auto* records = new Records;
    return *records;
}

} // namespace

namespace wm {

void RecordWindowCall(const char16_t* call, HWND window, int argument) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().windowCalls.push_back({call, window, argument, CurrentThreadId()});
}

} // namespace wm

// nextNotification is left as it is, so a handle from before the reset is not given out again and
// unregistering it fails.
void ResetApplicationRecords() {
    std::lock_guard<std::mutex> guard(R().lock);
    R().windowCalls.clear();
    R().broadcasts.clear();
    R().notifications.clear();
    R().notificationError = 0;
}

std::vector<SimWindowCall> SimWindowCalls() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().windowCalls;
}

void SimClearWindowCalls() {
    std::lock_guard<std::mutex> guard(R().lock);
    R().windowCalls.clear();
}

std::vector<SimBroadcast> SimBroadcasts() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().broadcasts;
}

size_t SimDeviceNotificationCount() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().notifications.size();
}

// The error stays in force for later registrations until it is set to 0 or the records are reset.
void SimFailDeviceNotifications(DWORD error) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().notificationError = error;
}

} // namespace ocq::win32

using namespace ocq::win32;
using namespace ocq::win32::wm;

long BroadcastSystemMessageW(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!recipients) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DWORD me = CurrentThreadId();
    std::vector<HWND> targets;
    // BSM_ALLCOMPONENTS is 0, so it needs a comparison of its own; a bit test would not find it.
    if (*recipients == BSM_ALLCOMPONENTS || (*recipients & BSM_APPLICATIONS)) {
        Guard guard(S().lock);
        for (auto& [handle, w] : S().windows) {
            // Only live top-level windows receive a broadcast.
            if (w->destroyed || w->parent) continue;
            if ((flags & BSF_IGNORECURRENTTASK) && w->thread == me) continue;
            if (flags & BSF_POSTMESSAGE) {
                MSG msg{};
                msg.hwnd = w->handle;
                msg.message = message;
                msg.wParam = wParam;
                msg.lParam = lParam;
                PostLocked(*QueueOfLocked(w->thread), msg);
            }
            targets.push_back(w->handle);
        }
    }
    // Sending waits until S().lock is free: the owner of a window on another thread needs that
    // lock to take the message and answer it.
    if (!(flags & BSF_POSTMESSAGE))
        for (HWND target : targets) SendMessageW(target, message, wParam, lParam);
    {
        std::lock_guard<std::mutex> guard(R().lock);
        // The count is of windows chosen, not of answers. With three top-level windows, one of
        // them on this thread, BSF_IGNORECURRENTTASK records 2.
        R().broadcasts.push_back({flags, *recipients, message, wParam, lParam, targets.size()});
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    if ((flags & ~DWORD(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    // A service handle is no window, so the window check is left out for it.
    if (!(flags & DEVICE_NOTIFY_SERVICE_HANDLE) && !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    // A larger dbcc_size passes, because the structure ends in a name of variable length.
    if (!record || record->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) ||
        record->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(R().lock);
    // The simulated failure comes after the argument checks, so a bad argument still reports its
    // own error.
    if (R().notificationError) {
        SetLastError(R().notificationError);
        return nullptr;
    }
    const uintptr_t handle = R().nextNotification++;
    R().notifications.insert(handle);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HDEVNOTIFY>(handle);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    std::lock_guard<std::mutex> guard(R().lock);
    // erase returns how many entries it removed, so unregistering a handle twice fails the second
    // time.
    if (!R().notifications.erase(reinterpret_cast<uintptr_t>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
