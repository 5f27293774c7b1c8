/*
 * Hands interrupts from the deferred routine to a worker thread, which calls the bound unit or
 * HDMI source. A 550x bridge has one GPIO vector, while a 5631 bridge has numbered sources kept as
 * bits in four 32-bit words. Start or StartHdmi publishes the binding, registers the handlers and
 * starts the thread; Deferred then marks the work and sets an event, and ThreadLoop wakes to
 * dispatch it. Stop unregisters and asks the thread to end, but the join waits until the next
 * start or the destructor. m_lock guards the source words and the wake-up mark, and is released
 * around calls to the controller and the unit.
 */
#include "driver/paths/InterruptDispatcher.h"
#include "driver/bridge/Gpio.h"
#include "driver/frame/os/OsServices.h"

namespace {

bool Is550x(ULONG deviceId) { return deviceId >= 0x5500 && deviceId <= 0x5502; }
constexpr ULONG kDevice5631 = 0x5631;

// Pin level that arms the line for a mode (0: high, 1: low).
UCHAR ArmLevel(ULONG mode) { return mode == 0 ? 1 : 0; }

} // namespace

// The status becomes RES_OK only at the very end, once the thread, lock and delay all exist. Each
// early return leaves it at its initial value, and methods that need m_lock test the status first.
CInterruptDispatcher::CInterruptDispatcher(ULONG deviceId, ULONG revision, ULONG vector,
                                           ULONG mode, CInterruptController* controller,
                                           CGpio* gpio, COsServicesBase* services) {
    // Notification events stay set until cleared, so the dispatch methods and ThreadLoop clear
    // them by hand.
    KeInitializeEvent(&m_interruptEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    for (ULONG& sourceMode : m_sourceModes) sourceMode = DISPATCHER_NO_MODE;
    if (!controller || !gpio || !services) return;
    if (Is550x(deviceId)) {
        if (vector < DISPATCHER_GPIO_VECTOR_FIRST || vector > DISPATCHER_GPIO_VECTOR_LAST) return;
        m_family = Family::Bridge550x;
        m_vector = vector;
        m_mode = (LONG)mode;
        // Vector 40 is pin 7, which gives the mask 1 << 7 = 0x80.
        m_pin = vector - DISPATCHER_GPIO_VECTOR_FIRST;
        m_pinMask = 1u << m_pin;
    } else if (deviceId == kDevice5631) {
        m_family = Family::Bridge5631;
    } else {
        return;
    }
    m_deviceId = deviceId;
    m_revision = revision;
    m_controller = controller;
    m_gpio = gpio;
    m_services = services;
    m_thread = services->CreateThread();
    m_lock = services->CreateSpinLock();
    m_delay = services->CreateDelay();
    if (m_thread && m_lock && m_delay) m_status = RES_OK;
}

CInterruptDispatcher::~CInterruptDispatcher() {
    // From here on Deferred sets no further wake-up, as it does so only in state 0.
    WriteRelease(&m_powerState, 3);
    if (m_status == RES_OK && (IsThreadRunning() || RegisteredCount())) Stop();
    m_status = RES_NOT_INITIALIZED;
    delete m_delay;
    m_delay = nullptr;
    if (m_thread) {
        // Set here as well as in Stop, which sets it only while the thread counts as running.
        KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
        // The thread takes m_lock during a dispatch, so it must have ended before the lock is
        // deleted. A dispatch under way is waited for, and the bound unit has to stay valid that
        // long.
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_lock;
    m_lock = nullptr;
}

RESULT CInterruptDispatcher::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return m_status;
}

// Marks the source on a 5631 bridge and wakes the thread. Several interrupts before the thread
// gets to run share one wake-up, and each of those calls still returns RES_OK.
RESULT CInterruptDispatcher::Deferred(PVOID data, ULONG size) {
    if (m_status != RES_OK) return m_status;
    m_lock->Acquire();
    // Refused before the thread has started and after Stop, when nobody would take the work.
    if (!ReadAcquire(&m_threadRunning) || ReadAcquire(&m_stopRequested)) {
        m_lock->Release();
        return RES_NOT_INITIALIZED;
    }
    if (m_family == Family::Bridge5631 && size == sizeof(ULONG)) {
        if (!data) {
            m_lock->Release();
            return RES_NULL_ARG;
        }
        ULONG source = *(const ULONG*)data;
        // Source 37 is bit 5 of word 1. A number outside the range marks nothing.
        if (source < DISPATCHER_SOURCE_COUNT) m_pending[source / 32] |= 1u << (source % 32);
    }
    // While powered down the source bit stays in m_pending without a wake-up. m_signalled at 1
    // means the event is already set and not yet taken by the thread.
    if (!m_signalled && ReadAcquire(&m_powerState) == 0) {
        KeSetEvent(&m_interruptEvent, IO_NO_INCREMENT, FALSE);
        m_signalled = 1;
    }
    m_lock->Release();
    return RES_OK;
}

RESULT CInterruptDispatcher::Start(InterruptUnitOps* unit) {
    if (!unit) return RES_NULL_ARG;
    // A repeated start of the same unit does nothing while a handler is registered. After Stop the
    // count is 0, so the same unit goes through StartBound again.
    if (ReadPointerAcquire((PVOID const volatile*)&m_unit) == unit && RegisteredCount())
        return RES_OK;
    if (m_status != RES_OK) return m_status;
    // Published before the thread can start, which reads it with acquire at each dispatch.
    WritePointerRelease((PVOID volatile*)&m_unit, unit);
    return StartBound();
}

RESULT CInterruptDispatcher::StartHdmi(HdmiEventSourceOps* source) {
    if (!source) return RES_NULL_ARG;
    if (ReadPointerAcquire((PVOID const volatile*)&m_hdmiSource) == source && RegisteredCount())
        return RES_OK;
    if (m_status != RES_OK) return m_status;
    WritePointerRelease((PVOID volatile*)&m_hdmiSource, source);
    return StartBound();
}

RESULT CInterruptDispatcher::StartBound() {
    if (m_family == Family::Bridge5631) {
        m_lock->Acquire();
        // Sources left over from an earlier run are dropped before any handler is registered.
        RtlZeroMemory(m_pending, sizeof(m_pending));
        m_lock->Release();
        RegisterRequestedSources();
    } else if (m_family == Family::Bridge550x) {
        ULONG mode = (ULONG)ReadAcquire(&m_mode);
        // The level is set before the pulse below makes the pin an output: high for mode 0, low
        // for mode 1. Other modes leave the level as it is.
        if (mode <= 1) m_gpio->SetPin((UCHAR)m_pin, ArmLevel(mode));
        // The pin is an output for a moment and an input again, in one step
        // of the GPIO object: a direction get or set from another caller
        // never meets the moment between.
        m_gpio->PulseDirection(m_pinMask, 0, 0, 0);
        m_lock->Acquire();
        m_signalled = 0;
        m_lock->Release();
        // One registration of the pin's vector, however often Start runs.
        if (!RegisteredCount()) {
            RESULT result = m_controller->RegisterHandler(m_vector, mode, this);
            if (result) return result;
            WriteRelease(&m_registeredCount, 1);
        }
    } else {
        return RES_INVALID_ARG;
    }
    return StartThread();
}

// Registers every source that was requested but has no handler yet. One that the controller
// refuses is skipped without stopping the rest; it stays requested, so the next Start tries it
// again.
void CInterruptDispatcher::RegisterRequestedSources() {
    // The order of the dispatch: bit 0 of each word, then bit 1, ...
    for (ULONG bit = 0; bit < 32; ++bit) {
        for (ULONG word = 0; word < 4; ++word) {
            ULONG source = word * 32 + bit;
            m_lock->Acquire();
            // Read under the lock, then used after its release, because the controller is called
            // without the lock held.
            bool wanted = IsRequested(source) && !IsRegistered(source);
            ULONG mode = m_sourceModes[source];
            m_lock->Release();
            if (!wanted || m_controller->RegisterHandler(source, mode, this) != RES_OK) continue;
            m_lock->Acquire();
            m_registered[word] |= 1u << bit;
            InterlockedIncrement(&m_registeredCount);
            m_lock->Release();
        }
    }
}

RESULT CInterruptDispatcher::StartThread() {
    // A thread that runs and was not told to stop serves the new binding too.
    if (IsThreadRunning() && !ReadAcquire(&m_stopRequested)) return RES_OK;
    // A stopped thread may still be on its way out: it is joined before its
    // events are initialised again.
    RESULT joined = m_thread->Join();
    if (joined) return joined;
    m_lock->Acquire();
    // Left at 1, this would make Deferred refuse and end the new thread after its first wake-up.
    WriteRelease(&m_stopRequested, 0);
    KeInitializeEvent(&m_interruptEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    // A wake-up the stopped thread never dispatched goes with its event:
    // left set, it would keep every later interrupt from waking the new one.
    m_signalled = 0;
    m_lock->Release();
    RESULT result = m_thread->Start(ThreadRoutine, this);
    if (result) return result;
    m_lock->Acquire();
    // Set only after the thread has really started, as Deferred accepts interrupts on the strength
    // of this flag.
    WriteRelease(&m_threadRunning, 1);
    m_lock->Release();
    m_thread->RaisePriority(0);
    return RES_OK;
}

// Takes the handlers away first, then asks the thread to end without waiting for it, so a dispatch
// may still be running on return. The requested sources and their modes are kept, and the next
// Start registers them again.
RESULT CInterruptDispatcher::Stop() {
    if (m_status != RES_OK) return m_status;
    if (m_family == Family::Bridge550x) {
        if (RegisteredCount()) {
            m_controller->UnregisterHandler(m_vector, this);
            WriteRelease(&m_registeredCount, 0);
        }
    } else if (m_family == Family::Bridge5631) {
        for (ULONG source = 0; source < DISPATCHER_SOURCE_COUNT; ++source) {
            m_lock->Acquire();
            bool registered = IsRegistered(source);
            m_lock->Release();
            if (!registered) continue;
            m_controller->UnregisterHandler(source, this);
            m_lock->Acquire();
            m_registered[source / 32] &= ~(1u << (source % 32));
            InterlockedDecrement(&m_registeredCount);
            m_lock->Release();
        }
    }
    m_lock->Acquire();
    if (ReadAcquire(&m_threadRunning)) {
        // The event ends a thread that is waiting; the flag ends one that is in the middle of a
        // dispatch.
        WriteRelease(&m_stopRequested, 1);
        KeSetEvent(&m_stopEvent, IO_NO_INCREMENT, FALSE);
        WriteRelease(&m_threadRunning, 0);
    }
    if (m_family == Family::Bridge5631) RtlZeroMemory(m_pending, sizeof(m_pending));
    m_lock->Release();
    return RES_OK;
}

// While the thread is live the source is registered at once and recorded only if that succeeds.
// Otherwise the request is just noted for the next Start.
RESULT CInterruptDispatcher::EnableSource(InterruptUnitOps* unit, ULONG mode, ULONG source) {
    if (m_status != RES_OK) return m_status;
    // The unit must be the one already bound by Start, and the mode 0, 1 or 2.
    if (!unit || unit != ReadPointerAcquire((PVOID const volatile*)&m_unit) || mode > 2)
        return RES_INVALID_ARG;
    // Start registers the one vector of this family, so there is only the range to check.
    if (m_family == Family::Bridge550x)
        return source >= DISPATCHER_GPIO_VECTOR_FIRST && source <= DISPATCHER_GPIO_VECTOR_LAST
                   ? RES_OK
                   : RES_INVALID_ARG;
    if (source >= DISPATCHER_SOURCE_COUNT) return RES_INVALID_ARG;

    ULONG word = source / 32, bit = 1u << (source % 32);
    m_lock->Acquire();
    // Asking again with the same mode succeeds. Another mode is refused until DisableSource has
    // removed the request.
    if (m_requested[word] & bit) {
        RESULT result = m_sourceModes[source] == mode ? RES_OK : RES_INVALID_ARG;
        m_lock->Release();
        return result;
    }
    bool live = ReadAcquire(&m_threadRunning) && !ReadAcquire(&m_stopRequested);
    if (!live) {
        // Registered with its mode at the next Start.
        m_requested[word] |= bit;
        m_sourceModes[source] = mode;
        m_lock->Release();
        return RES_OK;
    }
    m_lock->Release();
    RESULT result = m_controller->RegisterHandler(source, mode, this);
    if (result) return result;
    m_lock->Acquire();
    m_requested[word] |= bit;
    m_registered[word] |= bit;
    m_sourceModes[source] = mode;
    InterlockedIncrement(&m_registeredCount);
    m_lock->Release();
    return RES_OK;
}

RESULT CInterruptDispatcher::DisableSource(ULONG source) {
    if (m_status != RES_OK) return m_status;
    if (m_family == Family::Bridge550x)
        return source >= DISPATCHER_GPIO_VECTOR_FIRST && source <= DISPATCHER_GPIO_VECTOR_LAST
                   ? RES_OK
                   : RES_INVALID_ARG;
    if (source >= DISPATCHER_SOURCE_COUNT) return RES_INVALID_ARG;

    ULONG word = source / 32, bit = 1u << (source % 32);
    m_lock->Acquire();
    // Disabling a source that was not requested counts as success.
    if (!(m_requested[word] & bit)) {
        m_lock->Release();
        return RES_OK;
    }
    bool live = ReadAcquire(&m_threadRunning) && !ReadAcquire(&m_stopRequested);
    bool registered = (m_registered[word] & bit) != 0;
    // Without a live thread or a handler only the request is withdrawn, so the next Start passes
    // the source over.
    if (!live || !registered) {
        m_requested[word] &= ~bit;
        m_lock->Release();
        return RES_OK;
    }
    m_lock->Release();
    m_controller->UnregisterHandler(source, this);
    m_lock->Acquire();
    m_requested[word] &= ~bit;
    m_registered[word] &= ~bit;
    m_sourceModes[source] = DISPATCHER_NO_MODE;
    InterlockedDecrement(&m_registeredCount);
    m_lock->Release();
    return RES_OK;
}

// Any state but 0 counts as powered down. The call itself wakes nobody: pending sources go out
// with the first wake-up after the state is 0 again.
RESULT CInterruptDispatcher::SetPowerState(ULONG state) {
    WriteRelease(&m_powerState, (LONG)state);
    return RES_OK;
}

// Only records the id; the interrupt mode and the pin are left alone, and Dispatch550x fires event
// 0 whatever is recorded. A dispatcher that is not ready stores nothing and returns its status, by
// which the caller can tell.
RESULT CInterruptDispatcher::SetRegisteredEvent(ULONG eventId) {
    if (m_status == RES_OK) WriteRelease(&m_registeredEvent, (LONG)eventId);
    return m_status;
}

void CInterruptDispatcher::ThreadRoutine(PVOID context) {
    static_cast<CInterruptDispatcher*>(context)->ThreadLoop();
}

void CInterruptDispatcher::ThreadLoop() {
    for (;;) {
        PVOID objects[2] = {&m_stopEvent, &m_interruptEvent};
        NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                   FALSE, nullptr, nullptr);
        if (status == STATUS_WAIT_0) {
            KeClearEvent(&m_stopEvent);
            return;
        }
        // The flag is tested too, so a Stop ends the loop even when the wait reported the
        // interrupt event.
        if (status != STATUS_WAIT_0 + 1 || ReadAcquire(&m_stopRequested)) return;
        Dispatch();
        if (ReadAcquire(&m_stopRequested)) return;
    }
}

RESULT CInterruptDispatcher::Dispatch() {
    if (m_status != RES_OK) return m_status;
    if (m_family == Family::Bridge550x) return Dispatch550x();
    if (m_family == Family::Bridge5631) return Dispatch5631();
    return RES_OK;
}

RESULT CInterruptDispatcher::Dispatch550x() {
    // Taken before the call: an interrupt during the dispatch wakes us again.
    m_lock->Acquire();
    // Event and mark are cleared under the lock that Deferred sets them under, so no interrupt can
    // slip in between the two.
    KeClearEvent(&m_interruptEvent);
    m_signalled = 0;
    m_lock->Release();

    RESULT result = RES_OK;
    auto* unit = (InterruptUnitOps*)ReadPointerAcquire((PVOID const volatile*)&m_unit);
    auto* hdmi = (HdmiEventSourceOps*)ReadPointerAcquire((PVOID const volatile*)&m_hdmiSource);
    // The unit takes precedence when both are bound. With neither, nothing is called, but the pin
    // is still armed below.
    if (unit) result = unit->Dispatch(unit, 0);
    else if (hdmi) result = hdmi->Fire(hdmi, 0);

    // Early bridge revisions need the pin armed again after each interrupt:
    // an output at its arming level for a moment, then an input again, in
    // one step (as at Start) so that no other caller sees the pin as that
    // output.
    ULONG mode = (ULONG)ReadAcquire(&m_mode);
    // Applies to revisions 0 and 1. For pin 7 the mask is 0x80, and the level is 0x80 in mode 0
    // and 0 in mode 1.
    if (m_revision < 2 && mode <= 1)
        m_gpio->PulseDirection(m_pinMask, m_pinMask, ArmLevel(mode) ? m_pinMask : 0, 0);
    return result;
}

RESULT CInterruptDispatcher::Dispatch5631() {
    auto* unit = (InterruptUnitOps*)ReadPointerAcquire((PVOID const volatile*)&m_unit);
    // Bits are moved here under the lock and dispatched after its release, so interrupts that
    // arrive meanwhile collect in m_pending for the next wake-up.
    ULONG taken[4] = {};
    m_lock->Acquire();
    KeClearEvent(&m_interruptEvent);
    m_signalled = 0;
    // Without a unit, or while powered down, the sources stay pending.
    if (unit && ReadAcquire(&m_powerState) == 0) {
        for (ULONG word = 0; word < 4; ++word) {
            taken[word] = m_pending[word];
            m_pending[word] = 0;
        }
    }
    m_lock->Release();

    RESULT result = RES_OK;
    // Goes by bit first and word second: sources 0, 32, 64 and 96, then 1, 33 and so on. Source 64
    // therefore comes before source 1.
    for (ULONG bit = 0; bit < 32; ++bit) {
        for (ULONG word = 0; word < 4; ++word) {
            if (!(taken[word] & (1u << bit))) continue;
            // Tested for each source, since the state can change while the unit handles the one
            // before.
            if (ReadAcquire(&m_powerState) != 0) {
                // Powered down meanwhile: back to pending for the next wake-up.
                m_lock->Acquire();
                // Merged with OR, which keeps bits that Deferred has set in the meantime.
                m_pending[word] |= 1u << bit;
                m_lock->Release();
                continue;
            }
            // A taken bit implies a unit, because bits are taken only when one is bound. Bit 6 of
            // word 2 is passed as source 70 with the flag added.
            result = unit->Dispatch(unit, (word * 32 + bit) | INTERRUPT_DISPATCH_SOURCE_FLAG);
        }
    }
    return result;
}
