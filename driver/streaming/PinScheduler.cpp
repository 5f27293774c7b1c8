/*
 * Keeps a list of stream pins and restarts them from a thread of its own when the decoder's
 * interrupt unit reports an event or a caller requests it. The first AddPin subscribes to the unit
 * and removal of the last pin unsubscribes; Callback and OnEvent only set events, and the thread
 * does the pausing and running. Restart works on a copy of the list, and m_walking holds AddPin
 * and RemovePin back while that copy is in use. The path's busy flag is held during each restart.
 */
#include "driver/streaming/PinScheduler.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/StreamingDevice.h"

// Pause between two tries for the path's busy flag; a stop cuts it short.
static constexpr LONG BUSY_WAIT_MS = 75;
static constexpr KPRIORITY SCHEDULER_EVENT_INCREMENT = 2;

namespace {

// Negative due times are relative and count 100 ns units, so 75 ms becomes -750000.
LARGE_INTEGER RelativeMs(LONG ms) {
    LARGE_INTEGER due;
    due.QuadPart = -10000LL * ms;
    return due;
}

CStreamPin** AllocatePins(ULONG capacity) {
    return static_cast<CStreamPin**>(AllocZeroed((SIZE_T)capacity * sizeof(CStreamPin*)));
}

} // namespace

CPinScheduler::CPinScheduler() {
    KeInitializeEvent(&m_restartEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_secondEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_startedEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_exitedEvent, NotificationEvent, FALSE);
}

CPinScheduler::~CPinScheduler() { Stop(); }

// Before Start and after Stop there is no filter, so the cached device supplies the services.
COsServicesBase* CPinScheduler::Services() {
    CStreamingDevice* device = m_filter ? GetDevice(m_filter) : CachedDevice();
    return device ? device->GetOsServices() : nullptr;
}

// Returns success only once the thread has reported that it runs. The filter is stored first
// because the thread looks up the path through it.
NTSTATUS CPinScheduler::Start(PKSFILTER filter) {
    m_filter = filter;
    PathRecord* path = GetPathFromFilter(filter);
    if (!path) return STATUS_UNSUCCESSFUL;
    InterlockedExchange(&path->busy, 0);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         &CPinScheduler::ThreadRoutine, this)))
        return STATUS_UNSUCCESSFUL;
    PVOID thread = nullptr;
    // The handle is closed at once; this object reference is what Stop waits on and later
    // releases.
    NTSTATUS status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
    ZwClose(handle);
    if (NT_SUCCESS(status)) m_thread = static_cast<PKTHREAD>(thread);
    LARGE_INTEGER timeout = RelativeMs(PIN_SCHEDULER_WAIT_MS);
    status = KeWaitForSingleObject(&m_startedEvent, Executive, KernelMode, FALSE, &timeout);
    if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
    KeClearEvent(&m_startedEvent);
    return STATUS_SUCCESS;
}

void CPinScheduler::Stop() {
    // Must come before m_filter is cleared, since Unsubscribe finds the interrupt unit through the
    // filter.
    if (m_firstSubscription || m_secondSubscription) Unsubscribe();
    // A notification event stays set, so the stop is seen whether the thread waits in ThreadMain
    // or in TakePathBusy.
    KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
    if (m_thread) {
        // Every wait of the thread ends on the stop event, so this wait is
        // short; it keeps the thread from outliving the object.
        KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(m_thread);
        m_thread = nullptr;
    }
    KeClearEvent(&m_exitedEvent);
    m_filter = nullptr;
    // The lock and both arrays go only after the wait for the thread, because Restart uses them.
    delete m_lock;
    m_lock = nullptr;
    if (m_pins) FreeMemory(m_pins);
    if (m_walk) FreeMemory(m_walk);
    m_pins = m_walk = nullptr;
    m_pinCount = m_pinCapacity = m_walkCapacity = 0;
}

ULONG CPinScheduler::PinCount() const {
    // The lock is created by the first AddPin, so without one no pin has been added.
    if (!m_lock) return 0;
    m_lock->Acquire();
    ULONG count = m_pinCount;
    m_lock->Release();
    return count;
}

// --- pins --------------------------------------------------------------------------

NTSTATUS CPinScheduler::AddPin(PKSPIN pin) {
    if (!m_lock) {
        COsServicesBase* os = Services();
        m_lock = os ? os->CreateSpinLock() : nullptr;
        if (!m_lock) return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    if (!object) return STATUS_UNSUCCESSFUL;

    // Room for one more, made outside the lock; the restart's copy grows
    // alongside.
    CStreamPin** pins = nullptr;
    CStreamPin** walk = nullptr;
    ULONG capacity = 0;
    // Only a first look at the list: the lock is released for the allocation, and the room is
    // checked again before the pin is stored.
    m_lock->Acquire();
    const ULONG count = m_pinCount;
    const bool grow = m_pinCount >= m_pinCapacity;
    // Capacity runs 4, 8, 16 and so on: a fifth pin finds 4 of 4 used and asks for 8.
    capacity = m_pinCapacity ? m_pinCapacity * 2 : 4;
    m_lock->Release();
    if (grow) {
        pins = AllocatePins(capacity);
        walk = AllocatePins(capacity);
        if (!pins || !walk) {
            if (pins) FreeMemory(pins);
            if (walk) FreeMemory(walk);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // The subscription precedes the pin's entry in the list. An event arriving in between finds a
    // count of zero and is dropped by OnEvent.
    if (count == 0 && !NT_SUCCESS(Subscribe())) {
        if (pins) FreeMemory(pins);
        if (walk) FreeMemory(walk);
        return STATUS_UNSUCCESSFUL;
    }
    // A restart may be walking its copy: the copy is replaced only when no
    // walk runs (the new storage is used from the next walk on).
    while (ReadAcquire(&m_walking) != 0) {
        LARGE_INTEGER pause = RelativeMs(1);
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    CStreamPin** oldPins = nullptr;
    CStreamPin** oldWalk = nullptr;
    m_lock->Acquire();
    // The list may have changed since the first look. The new arrays go in only if it is still
    // full; otherwise they are freed below.
    if (pins && m_pinCount >= m_pinCapacity) {
        for (ULONG i = 0; i < m_pinCount; ++i) pins[i] = m_pins[i];
        oldPins = m_pins;
        oldWalk = m_walk;
        m_pins = pins;
        m_walk = walk;
        m_pinCapacity = m_walkCapacity = capacity;
        // Cleared so that the frees after the lock skip the arrays now in use. The old ones are
        // freed there as well, outside the spin lock.
        pins = walk = nullptr;
    }
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (m_pinCount < m_pinCapacity) {
        m_pins[m_pinCount++] = object;
        status = STATUS_SUCCESS;
    }
    m_lock->Release();
    if (oldPins) FreeMemory(oldPins);
    if (oldWalk) FreeMemory(oldWalk);
    if (pins) FreeMemory(pins);
    if (walk) FreeMemory(walk);
    return status;
}

NTSTATUS CPinScheduler::RemovePin(PKSPIN pin, ULONG flag) {
    UNREFERENCED_PARAMETER(flag);
    if (!m_lock) return STATUS_INSUFFICIENT_RESOURCES;
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    bool found = false;
    m_lock->Acquire();
    for (ULONG i = 0; i < m_pinCount; ++i) {
        if (m_pins[i] != object) continue;
        // Later pins move down one place, so the list stays dense and in order of arrival.
        for (ULONG j = i + 1; j < m_pinCount; ++j) m_pins[j - 1] = m_pins[j];
        --m_pinCount;
        found = true;
        break;
    }
    const ULONG left = m_pinCount;
    m_lock->Release();
    // A restart that copied the pin before it left may still call it.
    while (ReadAcquire(&m_walking) != 0) {
        LARGE_INTEGER pause = RelativeMs(1);
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    if (!found) return STATUS_UNSUCCESSFUL;
    // The pin is already off the list here; a failure reports only that the subscriptions could
    // not be ended.
    if (left == 0 && !NT_SUCCESS(Unsubscribe())) return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// --- subscriptions -----------------------------------------------------------------

NTSTATUS CPinScheduler::Subscribe() {
    // An existing first subscription is enough, so a repeated call does not subscribe twice.
    if (m_firstSubscription) return STATUS_SUCCESS;
    PathRecord* path = GetPathFromFilter(m_filter);
    if (!path) return STATUS_UNSUCCESSFUL;
    ULONG count = 0;
    // The clocked event replaces the first event id only if the bridge reports at least one clock
    // interface. The id must be settled before subscribing, as OnEvent compares against it.
    if (path->bridge && path->bridge->HasInterface(INTERFACE_ID_CLOCK, &count) == RES_OK && count != 0)
        m_firstEventId = PIN_SCHEDULER_RESTART_EVENT_CLOCKED;
    InterruptUnitOps* unit = path->decoder.InterruptUnit;
    if (!unit || !unit->Subscribe) return STATUS_UNSUCCESSFUL;
    if (unit->Subscribe(unit, &m_firstSubscription, m_firstEventId, &CPinScheduler::Callback, this) != RES_OK) {
        m_firstSubscription = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    // The second event only wakes the thread; a unit that does not know it
    // (the variant-1 decoder's) still restarts the pins on the first, so the
    // pin that subscribed is kept.
    if (unit->Subscribe(unit, &m_secondSubscription, m_secondEventId, &CPinScheduler::Callback, this) != RES_OK)
        m_secondSubscription = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CPinScheduler::Unsubscribe() {
    if (!m_firstSubscription && !m_secondSubscription) return STATUS_UNSUCCESSFUL;
    PathRecord* path = GetPathFromFilter(m_filter);
    InterruptUnitOps* unit = path ? path->decoder.InterruptUnit : nullptr;
    if (!unit || !unit->Unsubscribe) return STATUS_UNSUCCESSFUL;
    if (m_firstSubscription) unit->Unsubscribe(unit, m_firstSubscription);
    // Both handles are dropped below whatever the unit answers; only the result for the second one
    // decides the status.
    RESULT second = m_secondSubscription ? unit->Unsubscribe(unit, m_secondSubscription) : RES_OK;
    m_firstSubscription = nullptr;
    m_secondSubscription = nullptr;
    return second == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void CPinScheduler::Callback(ULONG eventId, PVOID context, ULONG value, PVOID handle) {
    if (!context) return;
    static_cast<CPinScheduler*>(context)->OnEvent(eventId);
}

RESULT CPinScheduler::OnEvent(ULONG eventId) {
    // Other event ids are refused, and with no pins listed the thread is not woken.
    if (eventId != m_firstEventId && eventId != m_secondEventId) return RES_INVALID_ARG;
    if (PinCount() == 0) return RES_OK;
    if (eventId == m_secondEventId)
        KeSetEvent(&m_secondEvent, SCHEDULER_EVENT_INCREMENT, FALSE);
    else
        KeSetEvent(&m_restartEvent, SCHEDULER_EVENT_INCREMENT, FALSE);
    return RES_OK;
}

NTSTATUS CPinScheduler::RequestRestart() {
    if (!m_thread) return STATUS_UNSUCCESSFUL;
    if (PinCount() != 0) {
        // Set before the event, so that the woken thread finds the flag. Requests made before
        // Restart takes it merge into one forced restart.
        InterlockedExchange(&m_forced, 1);
        KeSetEvent(&m_restartEvent, SCHEDULER_EVENT_INCREMENT, FALSE);
    }
    return STATUS_SUCCESS;
}

// --- thread ------------------------------------------------------------------------

void CPinScheduler::ThreadRoutine(PVOID context) {
    static_cast<CPinScheduler*>(context)->ThreadMain();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void CPinScheduler::ThreadMain() {
    KeSetEvent(&m_startedEvent, IO_NO_INCREMENT, FALSE);
    // The order fixes the wait results below: 0 is restart, 1 the second event, 2 stop.
    PVOID events[3] = {&m_restartEvent, &m_secondEvent, &m_stopEvent};
    for (;;) {
        NTSTATUS status = KeWaitForMultipleObjects(3, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (status == STATUS_WAIT_0 + 2) break;
        if (status == STATUS_WAIT_0 + 1) {
            KeClearEvent(&m_secondEvent);
            continue;
        }
        if (status != STATUS_WAIT_0) break;
        // Cleared before the work, so an event raised during Restart sets it again and leads to
        // another pass.
        KeClearEvent(&m_restartEvent);
        // False means a stop was requested while the flag was held elsewhere; the thread then ends
        // without having taken it.
        if (!TakePathBusy()) break;
        Restart();
    }
    KeSetEvent(&m_exitedEvent, IO_NO_INCREMENT, FALSE);
}

bool CPinScheduler::TakePathBusy() {
    PathRecord* path = GetPathFromFilter(m_filter);
    // Without a path there is no flag to take, and Restart has none to release.
    if (!path) return true;
    for (;;) {
        // The compare-exchange decides who gets the flag; the read before it just spares the
        // attempt while the flag is taken.
        if (ReadAcquire(&path->busy) == 0 && InterlockedCompareExchange(&path->busy, 1, 0) == 0) return true;
        LARGE_INTEGER timeout = RelativeMs(BUSY_WAIT_MS);
        // A time-out is not STATUS_SUCCESS, so the loop tries again; only the stop event ends it.
        if (KeWaitForSingleObject(&m_stopEvent, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
            return false;
    }
}

// A decoder event restarts only the running pins whose decoder state
// changed: the decoder of some variants raises the restart event with every
// field, and a pin restarted each time would lose its frames. A requested
// restart takes every pin.
void CPinScheduler::Restart() {
    PathRecord* path = GetPathFromFilter(m_filter);
    const bool forced = InterlockedExchange(&m_forced, 0) != 0;
    ULONG count = 0;
    if (m_lock) {
        m_lock->Acquire();
        for (ULONG i = 0; i < m_pinCount && i < m_walkCapacity; ++i) m_walk[count++] = m_pins[i];
        // Set under the lock: a RemovePin that gets the lock later sees the mark and waits, while
        // one that came earlier has already taken its pin off the list.
        if (count) InterlockedExchange(&m_walking, 1);
        m_lock->Release();
    }
    // The walk keeps the pins alive (RemovePin waits for it) while they are
    // asked, outside the spin lock, since they read the decoder. A restart
    // takes the running pins whose decoder state changed and every pin that
    // is not running: those are not paused and run again, but their gates
    // are closed and reopened with the others', so that no frame is
    // processed on the path in between.
    ULONG kept = 0;
    bool restart = forced;
    for (ULONG i = 0; i < count; ++i) {
        CStreamPin* pin = m_walk[i];
        const bool running = pin->KsPin()->DeviceState == KSSTATE_RUN;
        // Say A runs with a changed decoder state, B runs unchanged and C is stopped: A and C are
        // kept, and A sets restart. With B and C alone, C is kept but restart stays false, so the
        // next step drops it. Compacting in place works because kept never passes i.
        if (forced || !running || pin->RestartNeeded()) {
            restart = restart || running;
            m_walk[kept++] = pin;
        }
    }
    if (!restart) kept = 0;
    // The block that normally clears the mark is skipped when no pin is kept, so it is cleared
    // here; otherwise AddPin and RemovePin would wait on.
    if (count && !kept) InterlockedExchange(&m_walking, 0);
    count = kept;
    if (count) {
        // Two passes: every kept pin is gated and paused before the first one runs again. The gate
        // closes before the state lock is taken.
        for (ULONG i = 0; i < count; ++i) {
            CStreamPin* pin = m_walk[i];
            PKSPIN ksPin = pin->KsPin();
            KsGateTurnInputOff(KsPinGetAndGate(ksPin));
            pin->AcquireStateLock();
            if (ksPin->DeviceState == KSSTATE_RUN) pin->Pause();
            pin->ReleaseStateLock();
        }
        for (ULONG i = 0; i < count; ++i) {
            CStreamPin* pin = m_walk[i];
            PKSPIN ksPin = pin->KsPin();
            pin->AcquireStateLock();
            // The state is read again under the lock, as it may have changed since the pause.
            // NoteRun follows only a successful Run.
            if (ksPin->DeviceState == KSSTATE_RUN && NT_SUCCESS(pin->Run())) pin->NoteRun();
            pin->ReleaseStateLock();
            // The gate opens even if Run failed, to balance the turn-off in the first pass.
            // Processing is then prompted, since frames may have queued behind the closed gate.
            KsGateTurnInputOn(KsPinGetAndGate(ksPin));
            KsPinAttemptProcessing(ksPin, TRUE);
        }
        InterlockedIncrement(&m_restarts);
        // Cleared after the last use of a pin; from here a waiting RemovePin may return and its
        // pin may go away.
        InterlockedExchange(&m_walking, 0);
    }
    // Releases the flag taken by TakePathBusy, also when no pin was restarted.
    if (path) InterlockedExchange(&path->busy, 0);
}
