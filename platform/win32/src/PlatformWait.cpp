/*
 * Wraps a kernel synchronization event: a Set releases one waiter and the event then resets
 * itself, and a Set that comes before Wait is not lost.
 */
#include "platform/win32/internal/PlatformWait.h"

#include "platform/nt.h"

namespace ocq::win32 {

WakeEvent::WakeEvent() : event_(new KEVENT) {
    KeInitializeEvent(static_cast<PRKEVENT>(event_), SynchronizationEvent, FALSE);
}

WakeEvent::~WakeEvent() { delete static_cast<PRKEVENT>(event_); }

void WakeEvent::Set() { KeSetEvent(static_cast<PRKEVENT>(event_), IO_NO_INCREMENT, FALSE); }

void WakeEvent::Wait() {
    KeWaitForSingleObject(event_, Executive, UserMode, FALSE, nullptr);
}

} // namespace ocq::win32
