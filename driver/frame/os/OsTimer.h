// One-shot or periodic kernel timer whose DPC calls a CTimerCallback.
//
// The kernel timer and its DPC are initialised once, when the object is
// built; Start only arms, re-arms or cancels it. Initialising a timer again
// while it is still queued would corrupt the kernel's timer queue.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/os/TimerCallback.h"

constexpr ULONG OS_TIMER_MAX_PERIOD_MS = 20000;

class COsTimer : public CPoolObject {
public:
    COsTimer();
    // Cancels the timer and makes sure its DPC is neither queued nor running
    // any more (when called below DISPATCH_LEVEL).
    ~COsTimer() override;

    // periodMs 0: cancels the timer, result 0. 1 to 20000 at PASSIVE_LEVEL:
    // arms it periodMs from now (repeating at that period when periodic is
    // set); 1 when the timer was idle before, 0 when it was still queued and
    // has been re-armed. A null callback, other periods, or a call above
    // PASSIVE_LEVEL do nothing and return 0. Callers treat 1 as "armed".
    virtual ULONG Start(ULONG periodMs, BOOLEAN periodic, CTimerCallback* callback);
    // Time since system start in 100 ns units (tick count times the time
    // increment); nothing is written for null.
    virtual void GetTime100ns(ULONGLONG* out);

private:
    static void DpcRoutine(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);

    KDPC m_dpc;
    KTIMER m_timer;
    ULONG m_timeIncrement;
    // Set by Start (after cancelling), read by the DPC.
    CTimerCallback* volatile m_callback = nullptr;
};

