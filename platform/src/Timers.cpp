// DPCs, kernel timers and the time queries.
//
// The DPC queue is a list of KDPCs (linked through DpcListEntry) drained by
// one DPC thread at DISPATCH_LEVEL. A DPC that a service routine queues on
// an interrupt thread goes on that thread's own queue instead and runs on it
// right after the service pass (as Windows runs a DPC its ISR queued on the
// same processor when the IRQL drops): no hand-off to another thread. A timer is a clock entry; its expiry runs
// on the clock thread under the dispatcher lock: it signals the timer, queues
// its DPC and re-arms a periodic timer one period after the previous due time
// (no drift). The clock entry id of a queued timer is kept in
// TimerListEntry.Flink.
#include "platform/device/Clock.h"
#include "platform/internal/Scheduler.h"
#include "platform/internal/SeamMeterHooks.h"
#include "platform/testing/KernelHooks.h"

#include <thread>

namespace ocq::platform {
namespace {

constexpr ULONG kTimeIncrement = 156250; // 15.625 ms in 100 ns units

struct DpcQueue {
    LIST_ENTRY head{&head, &head};
    size_t length = 0;
    PKTHREAD thread = nullptr; // started with the first DPC
    size_t queuedTimers = 0;
};

DpcQueue& Q() {
    static DpcQueue* q = new DpcQueue; // never destroyed: the DPC thread outlives statics
    return *q;
}

[[noreturn]] void DpcIrqlBugCheck(PKDEFERRED_ROUTINE routine, KIRQL irql) {
    KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, reinterpret_cast<ULONG_PTR>(routine), irql,
                 DISPATCH_LEVEL, 0);
}

// The queue of the calling interrupt thread while it runs a service pass
// and its DPCs (BeginLocalDpcs .. RunLocalDpcs); null elsewhere. Its list is
// read and written under the dispatcher lock (KeRemoveQueueDpc may come from
// any thread).
thread_local DpcQueue* t_localDpcs = nullptr;

// Takes the first DPC off a non-empty queue and marks it not queued; fills
// in what its routine needs (the routine may free or requeue its DPC).
struct DequeuedDpc {
    PKDPC dpc;
    PKDEFERRED_ROUTINE routine;
    PVOID context, arg1, arg2;
};

DequeuedDpc DequeueLocked(DpcQueue& q) {
    LIST_ENTRY* e = q.head.Flink;
    e->Blink->Flink = e->Flink;
    e->Flink->Blink = e->Blink;
    --q.length;
    auto* dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
    DequeuedDpc d{dpc, dpc->DeferredRoutine, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2};
    dpc->DpcData = nullptr;
    return d;
}

// Runs a dequeued DPC at DISPATCH_LEVEL (the caller is there), metered as
// the driver's.
void RunDpc(const DequeuedDpc& d) {
    {
        meter::DriverCall call(meter::DriverRoutine::Dpc);
        d.routine(d.dpc, d.context, d.arg1, d.arg2);
    }
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) DpcIrqlBugCheck(d.routine, KeGetCurrentIrql());
}

void DpcThreadMain(KernelThreadObject* self) {
    BindCurrentThread(&self->thread);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    auto& q = Q();
    DispatcherGuard guard(DispatcherLock());
    for (;;) {
        while (q.length == 0) BlockLocked(guard, &self->thread, WaitKind::DpcQueue, false, 0);
        const DequeuedDpc d = DequeueLocked(q);
        guard.unlock();
        RunDpc(d);
        guard.lock();
    }
}

void EnsureDpcThreadLocked() {
    auto& q = Q();
    if (q.thread) return;
    auto* obj = new KernelThreadObject("DPC thread", ThreadRole::Service);
    q.thread = &obj->thread;
    RegisterThreadLocked(q.thread);
    std::thread(DpcThreadMain, obj).detach();
}

uint64_t TimerEntryId(const KTIMER* timer) {
    return reinterpret_cast<uint64_t>(timer->TimerListEntry.Flink);
}

void SetTimerEntryId(KTIMER* timer, uint64_t id) {
    timer->TimerListEntry.Flink = reinterpret_cast<PLIST_ENTRY>(id);
    timer->TimerListEntry.Blink = nullptr;
}

void TimerExpired(void* context, uint64_t entryId) {
    auto* timer = static_cast<KTIMER*>(context);
    if (!timer->Header.Inserted || TimerEntryId(timer) != entryId) return;
    timer->Header.SignalState = 1;
    WaitTestLocked(&timer->Header);
    if (timer->Dpc) {
        // Windows passes the expiry's system time as the two arguments.
        LARGE_INTEGER at;
        at.QuadPart = kBootSystemTime + static_cast<LONGLONG>(NowNsLocked() / 100);
        InsertQueueDpcLocked(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(at.LowPart)),
                             reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(at.HighPart)));
    }
    if (timer->Period > 0) {
        uint64_t dueNs = timer->DueTime.QuadPart + static_cast<uint64_t>(timer->Period) * 1000000;
        timer->DueTime.QuadPart = dueNs;
        SetTimerEntryId(timer, ScheduleLocked(dueNs, TimerExpired, timer));
    } else {
        timer->Header.Inserted = 0;
        SetTimerEntryId(timer, 0);
        --Q().queuedTimers;
    }
}

// Takes a queued timer off the clock; true when it was queued.
bool CancelTimerLocked(KTIMER* timer) {
    if (!timer->Header.Inserted) return false;
    CancelLocked(TimerEntryId(timer));
    timer->Header.Inserted = 0;
    SetTimerEntryId(timer, 0);
    --Q().queuedTimers;
    return true;
}

void InitTimerHeader(PKTIMER timer, TIMER_TYPE type) {
    timer->Header.Type = type == NotificationTimer ? TimerNotificationObject
                                                   : TimerSynchronizationObject;
    timer->Header.Absolute = 0;
    timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    timer->Header.Inserted = 0;
    timer->Header.SignalState = 0;
    timer->Header.WaitListHead.Flink = timer->Header.WaitListHead.Blink =
        &timer->Header.WaitListHead;
    timer->DueTime.QuadPart = 0;
    SetTimerEntryId(timer, 0);
    timer->Dpc = nullptr;
    timer->Processor = 0;
    timer->Period = 0;
}

void SetDpcEvent(PKDPC, PVOID context, PVOID, PVOID) {
    KeSetEvent(static_cast<PRKEVENT>(context), IO_NO_INCREMENT, FALSE);
}

} // namespace

BOOLEAN InsertQueueDpcLocked(PRKDPC dpc, PVOID arg1, PVOID arg2) {
    if (dpc->DpcData) return FALSE;
    const bool local = t_localDpcs != nullptr;
    auto& q = local ? *t_localDpcs : Q();
    if (!local) EnsureDpcThreadLocked();
    dpc->SystemArgument1 = arg1;
    dpc->SystemArgument2 = arg2;
    dpc->DpcData = &q;
    LIST_ENTRY* entry = &dpc->DpcListEntry;
    entry->Flink = &q.head;
    entry->Blink = q.head.Blink;
    q.head.Blink->Flink = entry;
    q.head.Blink = entry;
    ++q.length;
    // Wake the DPC thread only from its idle wait: it may also be blocked
    // inside a DPC routine (on a spin lock).
    if (!local && q.thread->waitKind == WaitKind::DpcQueue) ReadyLocked(q.thread, STATUS_SUCCESS);
    return TRUE;
}

void BeginLocalDpcs() {
    thread_local DpcQueue queue;
    t_localDpcs = &queue;
}

void RunLocalDpcs() {
    DpcQueue* q = t_localDpcs;
    if (!q) return;
    DispatcherGuard guard(DispatcherLock());
    if (q->length != 0) {
        KIRQL old;
        guard.unlock();
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        guard.lock();
        // A DPC queued by one of these routines joins this queue and runs
        // in the same drain.
        while (q->length != 0) {
            const DequeuedDpc d = DequeueLocked(*q);
            guard.unlock();
            RunDpc(d);
            guard.lock();
        }
        guard.unlock();
        KeLowerIrql(old);
        guard.lock();
    }
    t_localDpcs = nullptr;
}

size_t KeTestQueuedDpcCount() {
    DispatcherGuard guard(DispatcherLock());
    return Q().length;
}

size_t KeTestQueuedTimerCount() {
    DispatcherGuard guard(DispatcherLock());
    return Q().queuedTimers;
}

} // namespace ocq::platform

using namespace ocq::platform;

// --- DPCs --------------------------------------------------------------------

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    *Dpc = KDPC{};
    Dpc->Type = 19; // DpcObject
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    DispatcherGuard guard(DispatcherLock());
    return InsertQueueDpcLocked(Dpc, SystemArgument1, SystemArgument2);
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    DispatcherGuard guard(DispatcherLock());
    if (!Dpc->DpcData) return FALSE;
    Dpc->DpcListEntry.Blink->Flink = Dpc->DpcListEntry.Flink;
    Dpc->DpcListEntry.Flink->Blink = Dpc->DpcListEntry.Blink;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    --static_cast<DpcQueue*>(Dpc->DpcData)->length;
    Dpc->DpcData = nullptr;
    return TRUE;
}

void KeFlushQueuedDpcs() {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, 0, KeGetCurrentIrql(), PASSIVE_LEVEL, 0);
    // The DPCs that service routines queued on their interrupt threads run
    // within the service pass: every pass running now ends first.
    InterruptWaitServicePasses();
    // A marker DPC queued behind everything queued so far (and behind the one
    // running now) signals when the DPC thread reaches it.
    KEVENT done;
    KDPC marker;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KeInitializeDpc(&marker, SetDpcEvent, &done);
    KeInsertQueueDpc(&marker, nullptr, nullptr);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) {
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

void KeSetTargetProcessorDpc(PRKDPC Dpc, CHAR Number) { Dpc->Number = static_cast<UCHAR>(Number); }

// --- timers ------------------------------------------------------------------

void KeInitializeTimer(PKTIMER Timer) { InitTimerHeader(Timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) { InitTimerHeader(Timer, Type); }

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    DispatcherGuard guard(DispatcherLock());
    BOOLEAN wasQueued = CancelTimerLocked(Timer) ? TRUE : FALSE;
    uint64_t dueNs = DeadlineFromNtTimeLocked(DueTime.QuadPart);
    uint64_t now = NowNsLocked();
    if (dueNs < now) dueNs = now;
    Timer->Header.SignalState = 0;
    Timer->Header.Absolute = DueTime.QuadPart > 0 ? 1 : 0;
    Timer->Header.Inserted = 1;
    Timer->DueTime.QuadPart = dueNs;
    Timer->Dpc = Dpc;
    Timer->Period = Period > 0 ? Period : 0;
    SetTimerEntryId(Timer, ScheduleLocked(dueNs, TimerExpired, Timer));
    ++Q().queuedTimers;
    return wasQueued;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    DispatcherGuard guard(DispatcherLock());
    return CancelTimerLocked(Timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    DispatcherGuard guard(DispatcherLock());
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// --- time --------------------------------------------------------------------

void KeQueryTickCount(PLARGE_INTEGER CurrentCount) {
    CurrentCount->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / kTimeIncrement);
}

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = kBootSystemTime + static_cast<LONGLONG>(KeQueryInterruptTime());
}

void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime) { KeQuerySystemTime(CurrentTime); }

ULONGLONG KeQueryInterruptTime() { return ClockNowNs() / 100; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    if (PerformanceFrequency) PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime());
    return counter;
}
