#include "driver/frame/os/OsEvent.h"

COsEvent::COsEvent() { KeInitializeEvent(&m_event, NotificationEvent, FALSE); }

COsEvent::~COsEvent() { KeClearEvent(&m_event); }

RESULT COsEvent::Set(BOOLEAN wait) {
    KeSetEvent(&m_event, 0, wait);
    return RES_OK;
}

RESULT COsEvent::Clear() {
    KeClearEvent(&m_event);
    return RES_OK;
}

RESULT COsEvent::ReadState(ULONG* out) {
    if (!out) return RES_INVALID_ARG;
    *out = KeReadStateEvent(&m_event) ? 1 : 0;
    return RES_OK;
}

RESULT COsEvent::Wait(ULONG ms) {
    // The time-out is computed in 64 bits: any number of milliseconds gives
    // the relative wait it names.
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)ms * 10000;
    NTSTATUS status = KeWaitForSingleObject(&m_event, Executive, KernelMode, TRUE,
                                            ms == 0 ? nullptr : &timeout);
    if (status == STATUS_SUCCESS) return RES_OK;
    // 31: the wait timed out or was alerted.
    if (status == STATUS_TIMEOUT || status == STATUS_ALERTED) return RES_BUS_FAILURE;
    return RES_INVALID_ARG;
}
