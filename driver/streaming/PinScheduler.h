// Restarts the streaming pins of a capture path when the path's analog input
// changes (the decoder reports a new signal, standard or format): their port
// format is computed from the decoder's state when they run.
//
// A filter context owns one scheduler and starts it with its filter; the pin
// state changes add a pin when it leaves KSSTATE_STOP and remove it when it
// returns there. While it has pins, the scheduler is subscribed to two events
// of the path's decoder interrupt unit; on the first it pauses every running
// pin (processing gates closed), runs them again and reopens the gates, all
// under the path's busy flag, which it waits for without limit.
//
// The thread cannot outlive the object: every wait of the thread also ends
// on the stop event, and Stop waits for the thread object itself. A pin is
// never called after RemovePin returned: RemovePin waits while a restart
// walks the pins.
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/streaming/KsContext.h"

class CStreamPin;
class COsSpinLock;
class COsDelay;
class COsServicesBase;

// Decoder interrupt unit events the scheduler listens to.
constexpr ULONG PIN_SCHEDULER_RESTART_EVENT = 1;
constexpr ULONG PIN_SCHEDULER_RESTART_EVENT_CLOCKED = 76; // bridges with the clock interface
constexpr ULONG PIN_SCHEDULER_SECOND_EVENT = 532;
constexpr ULONG PIN_SCHEDULER_WAIT_MS = 10000;

class CPinScheduler : public CKsContext {
public:
    CPinScheduler();
    // Runs Stop.
    ~CPinScheduler() override;

    // Remembers the filter, resolves its path, clears the path's busy flag
    // and starts the thread. STATUS_UNSUCCESSFUL without a path or thread.
    NTSTATUS Start(PKSFILTER filter);
    // Unsubscribes, ends the thread and frees the pin array.
    void Stop();
    // Appends the pin's object; subscribes with the first pin.
    // STATUS_INSUFFICIENT_RESOURCES without a lock or memory,
    // STATUS_UNSUCCESSFUL when the restart event cannot be subscribed (a unit
    // that does not know the second event still takes the pin).
    NTSTATUS AddPin(PKSPIN pin);
    // Removes the pin's object, keeping the order of the rest; unsubscribes
    // with the last one. STATUS_UNSUCCESSFUL when the pin was not there or
    // the unsubscription failed.
    NTSTATUS RemovePin(PKSPIN pin, ULONG flag);

    // The decoder interrupt unit's callback (context: the scheduler; the
    // value and handle the unit adds are not needed).
    static void Callback(ULONG eventId, PVOID context, ULONG value, PVOID handle);

    // Asks the thread for a restart of every running pin, whether or not the
    // decoder's state changed; nothing while no pin is registered.
    // STATUS_UNSUCCESSFUL when the thread is not running.
    NTSTATUS RequestRestart();

    ULONG PinCount() const;
    bool IsSubscribed() const { return m_firstSubscription != nullptr; }
    ULONG RestartEventId() const { return m_firstEventId; }
    ULONG RestartCount() const { return (ULONG)ReadAcquire(&m_restarts); }

private:
    NTSTATUS Subscribe();
    NTSTATUS Unsubscribe();
    RESULT OnEvent(ULONG eventId);
    static void ThreadRoutine(PVOID context);
    void ThreadMain();
    // Waits for the path's busy flag without limit; false when the stop
    // event ended the wait.
    bool TakePathBusy();
    void Restart();
    COsServicesBase* Services();

    CStreamPin** m_pins = nullptr;
    ULONG m_pinCount = 0;
    ULONG m_pinCapacity = 0;
    CStreamPin** m_walk = nullptr; // the restart's copy of the pins
    ULONG m_walkCapacity = 0;
    LONG volatile m_walking = 0;
    LONG volatile m_forced = 0; // a RequestRestart is pending
    KEVENT m_restartEvent;
    KEVENT m_secondEvent;
    KEVENT m_stopEvent;
    KEVENT m_startedEvent;
    KEVENT m_exitedEvent;
    ULONG m_firstEventId = PIN_SCHEDULER_RESTART_EVENT;
    ULONG m_secondEventId = PIN_SCHEDULER_SECOND_EVENT;
    PVOID m_firstSubscription = nullptr;
    PVOID m_secondSubscription = nullptr;
    PKSFILTER m_filter = nullptr;
    COsSpinLock* m_lock = nullptr;
    PKTHREAD m_thread = nullptr;
    LONG volatile m_restarts = 0;
};
