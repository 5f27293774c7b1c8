// Carries the interrupts of one decoder interrupt unit or HDMI event source
// from the bridge's DPC to a thread of its own, which runs the component's
// dispatch at PASSIVE_LEVEL (the component reads its chip over I2C).
//
// On the 550x bridges the component's interrupt line is a bridge GPIO pin
// that is also a controller vector (33 to 50, pin = vector - 33); the
// dispatcher arms the pin. On the 5631 the component enables and disables
// individual controller sources (0 to 127) through EnableSource and
// DisableSource, and the dispatcher remembers which of them fired.
//
// Deferred (DISPATCH_LEVEL) records the source and wakes the thread once: the
// signalled flag covers every interrupt until the thread takes it. The thread
// takes the flag and the pending sources under the lock before it
// dispatches, so an interrupt that arrives during a dispatch wakes it again
// and none is dispatched twice. While the power state is not 0 nothing is
// woken; 5631 sources that fire meanwhile stay pending for the next wake-up.
//
// Stop does not wait for the thread; a later Start or the destructor joins it
// before the thread object is used again or freed.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/InterruptController.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/hdmi/HdmiEventSourceOps.h"

class CGpio;
class COsServicesBase;
class COsThread;
class COsSpinLock;
class COsDelay;

constexpr ULONG DISPATCHER_GPIO_VECTOR_FIRST = 33;
constexpr ULONG DISPATCHER_GPIO_VECTOR_LAST = 50;
constexpr ULONG DISPATCHER_SOURCE_COUNT = 128;
constexpr ULONG DISPATCHER_NO_MODE = 4;

class CInterruptDispatcher : public CInterruptHandler {
public:
    // Status RES_NOT_INITIALIZED until every argument is present, the device id is a 550x
    // (with a vector of 33 to 50) or the 5631, and the thread, lock and delay
    // objects exist; then 0.
    CInterruptDispatcher(ULONG deviceId, ULONG revision, ULONG vector, ULONG mode,
                         CInterruptController* controller, CGpio* gpio,
                         COsServicesBase* services);
    // Power state 3, Stop, then the thread is told to end and joined.
    ~CInterruptDispatcher() override;

    // Interrupt level: nothing to do here (RES_NOT_INITIALIZED when not ready, else 0).
    RESULT Service(PVOID data, ULONG size) override;
    // DISPATCH_LEVEL: records a 5631 source (data points to its number, size
    // 4) and wakes the thread.
    RESULT Deferred(PVOID data, ULONG size) override;

    // Binds a decoder interrupt unit, registers the sources and starts the
    // thread. 40 null table; 0 when already bound to it with sources
    // registered; 17 not ready; 9 unknown device id; else the registration's
    // or the thread start's result.
    virtual RESULT Start(InterruptUnitOps* unit);
    // The same for an HDMI event source (550x: its Fire(0) is dispatched when
    // no decoder unit is bound).
    virtual RESULT StartHdmi(HdmiEventSourceOps* source);
    // Unregisters the sources and tells the thread to end; the tables stay
    // bound. 17 when not ready, else 0.
    virtual RESULT Stop();
    // Used by the bound unit to switch its sources; see the .cpp for results.
    virtual RESULT EnableSource(InterruptUnitOps* unit, ULONG mode, ULONG source);
    virtual RESULT DisableSource(ULONG source);
    // 0 working; while not 0 interrupts wake nothing. Always 0.
    virtual RESULT SetPowerState(ULONG state);
    // The event an HDMI event source registers with the dispatcher (its
    // tick): the status, and when that is 0 the id is kept. Nothing reads
    // it; it never touches the interrupt mode the creator gave.
    virtual RESULT SetRegisteredEvent(ULONG eventId);
    ULONG RegisteredEvent() const { return (ULONG)ReadAcquire(&m_registeredEvent); }

    RESULT Status() const { return m_status; }
    ULONG RegisteredCount() const { return (ULONG)ReadAcquire(&m_registeredCount); }
    bool IsThreadRunning() const { return ReadAcquire(&m_threadRunning) != 0; }

private:
    enum class Family { Unknown, Bridge550x, Bridge5631 };

    RESULT StartBound();
    void RegisterRequestedSources();
    RESULT StartThread();
    static void ThreadRoutine(PVOID context);
    void ThreadLoop();
    RESULT Dispatch();
    RESULT Dispatch550x();
    RESULT Dispatch5631();
    bool IsRequested(ULONG source) const { return m_requested[source / 32] & (1u << (source % 32)); }
    bool IsRegistered(ULONG source) const {
        return m_registered[source / 32] & (1u << (source % 32));
    }

    ULONG m_revision = 0;
    ULONG m_deviceId = 0;
    Family m_family = Family::Unknown;
    volatile LONG m_powerState = 0;
    InterruptUnitOps* volatile m_unit = nullptr;
    HdmiEventSourceOps* volatile m_hdmiSource = nullptr;
    COsThread* m_thread = nullptr;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    CGpio* m_gpio = nullptr;
    KEVENT m_interruptEvent;
    KEVENT m_stopEvent;
    volatile LONG m_threadRunning = 0;
    volatile LONG m_stopRequested = 0;
    LONG m_signalled = 0; // under the lock
    ULONG m_vector = 0;
    ULONG m_pin = 0;
    ULONG m_pinMask = 0;
    RESULT m_status = RES_NOT_INITIALIZED;
    volatile LONG m_registeredCount = 0;
    CInterruptController* m_controller = nullptr;
    COsServicesBase* m_services = nullptr;
    volatile LONG m_mode = DISPATCHER_NO_MODE;
    volatile LONG m_registeredEvent = 0;
    // 5631 source sets, under the lock.
    ULONG m_requested[4] = {};
    ULONG m_registered[4] = {};
    ULONG m_pending[4] = {};
    ULONG m_sourceModes[DISPATCHER_SOURCE_COUNT] = {};
};
