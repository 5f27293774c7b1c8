/*
 * Wraps kernel timers, a spin lock and waits in functions that return result codes. Init ties a
 * timer to its DPC, Start arms it, and each expiry runs ComponentOs_TimerDpc, which passes control
 * to the callback in the settings. Init and Destroy stop the timer before they change or free what
 * the DPC reads, while Cancel does not wait for a running callback. The lock carries the level to
 * return to from Acquire to Release.
 */
#include "driver/components/decoders/ComponentOs.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

ULONG IntervalMs(const ComponentTimerSettings& settings) {
    return settings.DueS * 1000 + settings.DueMs;
}

bool IsPeriodic(const ComponentTimerSettings& settings) {
    return settings.PeriodMs != 0 || settings.PeriodS != 0;
}

bool SettingsValid(const ComponentTimerSettings& settings) {
    // The minimum counts only when there are no whole seconds: 9 ms alone is refused, but 1 s and
    // 5 ms passes as 1005 ms.
    if (settings.DueS == 0 && settings.DueMs < COMPONENT_TIMER_MIN_MS) return false;
    if (settings.DueS > COMPONENT_TIMER_MAX_S) return false;
    // Start uses one interval for both the first expiry and the repeats. A due time of 500 ms with
    // a period of 400 ms is therefore refused.
    if (IsPeriodic(settings) &&
        (settings.PeriodMs != settings.DueMs || settings.PeriodS != settings.DueS))
        return false;
    return true;
}

// Takes the timer off the timer queue and its DPC off the DPC queue; below
// DISPATCH_LEVEL also waits for a DPC that is already running. At
// DISPATCH_LEVEL the caller is the DPC itself (or runs where the DPC cannot),
// so there is nothing to wait for.
void StopTimer(ComponentTimer* timer) {
    KeCancelTimer(&timer->Timer);
    // A DPC that was still queued is simply removed. False means it was not queued, so it may be
    // running at this moment and has to be waited for.
    if (!KeRemoveQueueDpc(&timer->Dpc) && KeGetCurrentIrql() < DISPATCH_LEVEL) KeFlushQueuedDpcs();
}

} // namespace

RESULT ComponentOs_TimerCreate(ComponentTimer** out) {
    if (!out) return RES_NULL_ARG;
    PVOID block = nullptr;
    // The block goes to a local first, so the caller's pointer stays as it was on failure.
    // Initialized must start at 0, or Start and Init would treat the new timer as ready.
    RESULT result = AllocateBlock(&block, sizeof(ComponentTimer));
    if (result != RES_OK) return RES_NO_MEMORY;
    *out = static_cast<ComponentTimer*>(block);
    return RES_OK;
}

RESULT ComponentOs_TimerInit(ComponentTimer* timer, const ComponentTimerSettings* settings) {
    if (!timer || !settings || !SettingsValid(*settings)) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // A timer never initialised cannot be armed, so its settings may be
        // taken now; an initialised one may have its DPC reading them.
        if (!timer->Initialized) timer->Settings = *settings;
        // The answer is the same whether or not the settings were taken. Init must be called again
        // at PASSIVE_LEVEL before Start will accept the timer.
        return RES_WRONG_STATE;
    }
    // Stopping comes before the copy, or a running DPC could pair the new callback with the old
    // context.
    if (timer->Initialized) StopTimer(timer);
    timer->Settings = *settings;
    KeInitializeDpc(&timer->Dpc, ComponentOs_TimerDpc, timer);
    KeInitializeTimer(&timer->Timer);
    timer->Initialized = 1;
    return RES_OK;
}

RESULT ComponentOs_TimerStart(ComponentTimer* timer) {
    if (!timer) return RES_INVALID_ARG;
    if (!timer->Initialized) return RES_NOT_INITIALIZED;
    ULONG interval = IntervalMs(timer->Settings);
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 500 ms becomes -5,000,000.
    due.QuadPart = -(LONGLONG)interval * 10000;
    // The kernel takes the period in milliseconds, and 0 makes the timer one-shot.
    LONG period = IsPeriodic(timer->Settings) ? (LONG)interval : 0;
    BOOLEAN wasArmed = KeSetTimerEx(&timer->Timer, due, period, &timer->Dpc);
    // RES_BUSY is no failure: the earlier expiry was replaced and the timer is running with a
    // fresh interval.
    return wasArmed ? RES_BUSY : RES_OK;
}

RESULT ComponentOs_TimerCancel(ComponentTimer* timer) {
    if (!timer) return RES_INVALID_ARG;
    if (!timer->Initialized) return RES_OK;
    KeCancelTimer(&timer->Timer);
    // Does not wait for a callback that has already begun, so one may still be running on return.
    // Only Init and Destroy, below DISPATCH_LEVEL, wait for it.
    KeRemoveQueueDpc(&timer->Dpc);
    return RES_OK;
}

RESULT ComponentOs_TimerDestroy(ComponentTimer* timer) {
    if (!timer) return RES_INVALID_ARG;
    if (timer->Initialized) StopTimer(timer);
    RtlZeroMemory(timer, sizeof(*timer));
    FreeMemory(timer);
    return RES_OK;
}

void ComponentOs_TimerDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
    UNREFERENCED_PARAMETER(dpc);
    UNREFERENCED_PARAMETER(argument1);
    UNREFERENCED_PARAMETER(argument2);
    ComponentTimer* timer = static_cast<ComponentTimer*>(context);
    // The timer must not be touched after this call, because the callback may have destroyed it.
    if (timer && timer->Settings.Callback) timer->Settings.Callback(timer->Settings.Context, timer);
}

RESULT ComponentOs_LockCreate(ComponentLock** out) {
    if (!out) return RES_NULL_ARG;
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(ComponentLock));
    if (result != RES_OK) return RES_NO_MEMORY;
    ComponentLock* lock = static_cast<ComponentLock*>(block);
    KeInitializeSpinLock(&lock->SpinLock);
    lock->SavedIrql = PASSIVE_LEVEL;
    *out = lock;
    return RES_OK;
}

RESULT ComponentOs_LockDestroy(ComponentLock* lock) {
    if (!lock) return RES_INVALID_ARG;
    RtlZeroMemory(lock, sizeof(*lock));
    FreeMemory(lock);
    return RES_OK;
}

RESULT ComponentOs_LockAcquire(ComponentLock* lock) {
    if (!lock) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) return RES_WRONG_STATE;
    KIRQL previous;
    KeAcquireSpinLock(&lock->SpinLock, &previous);
    // Stored only once the lock is held; writing it earlier would overwrite the level of the
    // current holder.
    lock->SavedIrql = previous;
    return RES_OK;
}

RESULT ComponentOs_LockRelease(ComponentLock* lock) {
    if (!lock) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) return RES_WRONG_STATE;
    // Read while the lock is still held, since the next holder overwrites it as soon as the lock
    // is free.
    KIRQL saved = lock->SavedIrql;
    KeReleaseSpinLock(&lock->SpinLock, saved);
    return RES_OK;
}

RESULT ComponentOs_Sleep(LONG ms) {
    if (ms < 1 || ms > COMPONENT_SLEEP_MAX_MS) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() > APC_LEVEL) return RES_IRQL_TOO_HIGH;
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)ms * 10000;
    NTSTATUS status = KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return status == STATUS_SUCCESS ? RES_OK : RES_DELAY_FAILED;
}

RESULT ComponentOs_Delay(ULONG ms) {
    // A thread cannot block at this level, so ms is ignored. A caller that needs the full time
    // here uses ComponentOs_Stall.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        KeStallExecutionProcessor(COMPONENT_STALL_STEP_US);
        return RES_OK;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -(LONGLONG)ms * 10000;
    NTSTATUS status = KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return status == STATUS_SUCCESS ? RES_OK : RES_WRONG_STATE;
}

RESULT ComponentOs_Stall(ULONG ms) {
    // 100 steps per millisecond, so 3 ms makes 300 steps. Widening ms first keeps the product from
    // overflowing 32 bits.
    ULONGLONG steps = (ULONGLONG)ms * (1000 / COMPONENT_STALL_STEP_US);
    for (ULONGLONG i = 0; i < steps; ++i) KeStallExecutionProcessor(COMPONENT_STALL_STEP_US);
    return RES_OK;
}
