#include "driver/frame/os/OsTimer.h"

COsTimer::COsTimer() {
    KeInitializeDpc(&m_dpc, &COsTimer::DpcRoutine, this);
    KeInitializeTimer(&m_timer);
    m_timeIncrement = KeQueryTimeIncrement();
}

COsTimer::~COsTimer() {
    KeCancelTimer(&m_timer);
    // A DPC still queued is taken off the queue; one that could not be taken
    // off may be running right now, so wait for the DPC queues to drain. The
    // wait is impossible at DISPATCH_LEVEL (a callback deleting its own
    // timer); the DPC then finishes on its own before anything else runs.
    if (!KeRemoveQueueDpc(&m_dpc) && KeGetCurrentIrql() == PASSIVE_LEVEL) KeFlushQueuedDpcs();
    WritePointerRelease((PVOID volatile*)&m_callback, nullptr);
}

ULONG COsTimer::Start(ULONG periodMs, BOOLEAN periodic, CTimerCallback* callback) {
    if (!callback) return 0;
    if (periodMs == 0) {
        KeCancelTimer(&m_timer);
        KeRemoveQueueDpc(&m_dpc);
        return 0;
    }
    if (periodMs > OS_TIMER_MAX_PERIOD_MS || KeGetCurrentIrql() != PASSIVE_LEVEL) return 0;

    // Re-arm only: the timer and its DPC were initialised at construction.
    // Cancelling first keeps the DPC from seeing a callback it was not armed for.
    BOOLEAN wasQueued = KeCancelTimer(&m_timer);
    WritePointerRelease((PVOID volatile*)&m_callback, callback);
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)periodMs * 10000;
    KeSetTimerEx(&m_timer, due, periodic ? (LONG)periodMs : 0, &m_dpc);
    return wasQueued ? 0 : 1;
}

void COsTimer::GetTime100ns(ULONGLONG* out) {
    if (!out) return;
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    *out = (ULONGLONG)ticks.QuadPart * m_timeIncrement;
}

void COsTimer::DpcRoutine(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2) {
    UNREFERENCED_PARAMETER(dpc);
    UNREFERENCED_PARAMETER(arg1);
    UNREFERENCED_PARAMETER(arg2);
    COsTimer* self = static_cast<COsTimer*>(context);
    CTimerCallback* callback =
        (CTimerCallback*)ReadPointerAcquire((PVOID const volatile*)&self->m_callback);
    if (callback) callback->OnTimer();
}
