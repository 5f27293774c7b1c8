// Signals and WaitForSingleObject.
#include "platform/win32/internal/Waitable.h"

#include "platform/nt.h"
#include "platform/win32/synchapi.h"

namespace ocq::win32 {

// Wraps a kernel notification event, which stays set once raised and so lets every later wait
// through, and gives it waits in milliseconds. WaitForSingleObject resolves a handle to a waitable
// object and forwards the wait to it.
Signal::Signal() : event_(new KEVENT) {
    KeInitializeEvent(static_cast<PRKEVENT>(event_), NotificationEvent, FALSE);
}

Signal::~Signal() { delete static_cast<PRKEVENT>(event_); }

void Signal::Set() { KeSetEvent(static_cast<PRKEVENT>(event_), IO_NO_INCREMENT, FALSE); }

bool Signal::Wait(DWORD milliseconds) {
    LARGE_INTEGER timeout;
    // Widened before multiplying to avoid 32-bit overflow: 50 ms becomes -500000. INFINITE passes
    // a null timeout, leaving this value unused.
    timeout.QuadPart = -int64_t(milliseconds) * 10000; // relative, 100 ns units
    const NTSTATUS status = KeWaitForSingleObject(event_, Executive, UserMode, FALSE,
                                                  milliseconds == INFINITE ? nullptr : &timeout);
    return status != STATUS_TIMEOUT;
}

} // namespace ocq::win32

using namespace ocq::win32;

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto waitable = LookupHandleAs<WaitableObject>(object);
    if (!waitable) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return waitable->Wait(milliseconds);
}
