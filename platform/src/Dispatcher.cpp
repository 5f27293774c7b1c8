// Dispatcher objects (events, semaphores; timers and threads share the header
// logic) and the wait routines.
//
// A wait that cannot be satisfied at once links one wait block per object
// into the objects' wait lists and blocks the thread. Whoever signals an
// object runs WaitTestLocked, which satisfies the waits it can in list order,
// consuming the object where its type says so (synchronization events and
// timers reset, semaphores count down). The waiter unlinks its own blocks when
// it resumes; until then a satisfied thread's blocks are skipped.
#include "platform/internal/Scheduler.h"

namespace ocq::platform {
namespace {

void InitListHead(LIST_ENTRY* head) { head->Flink = head->Blink = head; }

// Adding at the tail keeps waiters in order of arrival, the order in which WaitTestLocked serves
// them.
void InsertTail(LIST_ENTRY* head, LIST_ENTRY* entry) {
    entry->Flink = head;
    entry->Blink = head->Blink;
    head->Blink->Flink = entry;
    head->Blink = entry;
}

// Needs no list head, but the entry must be linked: its neighbours are written through its own
// pointers.
void Unlink(LIST_ENTRY* entry) {
    entry->Blink->Flink = entry->Flink;
    entry->Flink->Blink = entry->Blink;
    entry->Flink = entry->Blink = nullptr;
}

// Takes no lock and empties the wait list, so it must not run on an object that threads wait for.
// Size is stored in LONG units: 24 bytes give 6.
void InitHeader(DISPATCHER_HEADER* h, UCHAR type, size_t size, LONG state) {
    h->Type = type;
    h->Absolute = 0;
    h->Size = static_cast<UCHAR>(size / sizeof(LONG));
    h->Inserted = 0;
    h->SignalState = state;
    InitListHead(&h->WaitListHead);
}

bool Signalled(const DISPATCHER_HEADER* h) { return h->SignalState > 0; }

// What satisfying one wait does to the object.
void Consume(DISPATCHER_HEADER* h) {
    // Types not listed, such as notification events, stay signalled, so one signal can release all
    // their waiters.
    switch (h->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject: h->SignalState = 0; break;
    case SemaphoreObject: --h->SignalState; break;
    default: break;
    }
}

DISPATCHER_HEADER* HeaderOf(PVOID object) { return static_cast<DISPATCHER_HEADER*>(object); }

bool AllSignalled(PKTHREAD t) {
    for (ULONG i = 0; i < t->waitCount; ++i)
        if (!Signalled(HeaderOf(t->waitBlocks[i].Object))) return false;
    return true;
}

// Call only after AllSignalled returned true under the same hold of the lock; otherwise a count
// could drop below zero.
void ConsumeAll(PKTHREAD t) {
    for (ULONG i = 0; i < t->waitCount; ++i) Consume(HeaderOf(t->waitBlocks[i].Object));
}

// A zero timeout only polls and is allowed at any IRQL. A null or non-zero one may block and needs
// APC_LEVEL or below, even if the object turns out to be signalled already.
void RequireWaitIrql(PLARGE_INTEGER timeout) {
    bool mayBlock = timeout == nullptr || timeout->QuadPart != 0;
    if (mayBlock && KeGetCurrentIrql() > APC_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, 0, KeGetCurrentIrql(), 0, 0);
}

} // namespace

// The caller must hold the dispatcher lock. The loop ends once the object is used up: a semaphore
// at 2 with three threads waiting for it alone readies the first two and leaves the third blocked.
void WaitTestLocked(DISPATCHER_HEADER* header) {
    LIST_ENTRY* head = &header->WaitListHead;
    for (LIST_ENTRY* e = head->Flink; e != head && Signalled(header);) {
        auto* wb = CONTAINING_RECORD(e, KWAIT_BLOCK, WaitListEntry);
        // Advance before the checks, since the continue below would otherwise revisit the same
        // entry forever.
        e = e->Flink;
        PKTHREAD t = wb->Thread;
        // Without this test a second signal could be consumed for a thread that is already
        // released, and a thread still waiting would miss it.
        if (!t->blocked || t->waitStatus != STATUS_PENDING) continue;
        if (wb->WaitType == WaitAny) {
            Consume(header);
            // The key is the object's index in the wait call, so the waiter learns which object
            // released it.
            ReadyLocked(t, STATUS_WAIT_0 + wb->WaitKey);
        } else if (AllSignalled(t)) {
            // Objects are taken all together or not at all. While one is missing, the thread stays
            // blocked and this signal remains available to later waiters in the list.
            ConsumeAll(t);
            ReadyLocked(t, STATUS_WAIT_0);
        }
    }
}

} // namespace ocq::platform

using namespace ocq::platform;

// --- events ------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    InitHeader(&Event->Header,
               Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
               sizeof(KEVENT), State ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    DispatcherGuard guard(DispatcherLock());
    LONG previous = Event->Header.SignalState;
    // Set to 1, not incremented, so repeated sets of an event do not add up.
    Event->Header.SignalState = 1;
    WaitTestLocked(&Event->Header);
    return previous;
}

void KeClearEvent(PRKEVENT Event) {
    DispatcherGuard guard(DispatcherLock());
    Event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT Event) {
    DispatcherGuard guard(DispatcherLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
    DispatcherGuard guard(DispatcherLock());
    return Event->Header.SignalState;
}

LONG KePulseEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    DispatcherGuard guard(DispatcherLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    WaitTestLocked(&Event->Header);
    // The lock is held from the set to this reset, so only threads already blocked can benefit.
    // With no waiters the pulse leaves no trace.
    Event->Header.SignalState = 0;
    return previous;
}

// --- semaphores --------------------------------------------------------------

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    InitHeader(&Semaphore->Header, SemaphoreObject, sizeof(KSEMAPHORE), Count);
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
    DispatcherGuard guard(DispatcherLock());
    LONG previous = Semaphore->Header.SignalState;
    // Comparing with Limit - Adjustment avoids overflow in previous + Adjustment. With limit 5 and
    // count 4, adding 2 gives 4 > 3 and stops the system; adding 1 is accepted.
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        guard.unlock();
        KeBugCheckEx(KERNEL_MODE_EXCEPTION_NOT_HANDLED,
                     static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_SEMAPHORE_LIMIT_EXCEEDED)),
                     reinterpret_cast<ULONG_PTR>(Semaphore), static_cast<ULONG_PTR>(previous),
                     static_cast<ULONG_PTR>(Adjustment));
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    WaitTestLocked(&Semaphore->Header);
    // The count before the release, not what remains after waiters have taken their share.
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    DispatcherGuard guard(DispatcherLock());
    return Semaphore->Header.SignalState;
}

// --- waits -------------------------------------------------------------------

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    // Without a caller's array the thread's own blocks are used, which allows at most
    // THREAD_WAIT_OBJECTS. A caller's array must stay valid for the whole wait, because the
    // objects' lists point into it.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS ||
        (WaitBlockArray == nullptr && Count > THREAD_WAIT_OBJECTS))
        KeBugCheckEx(0x0000000CUL /* MAXIMUM_WAIT_OBJECTS_EXCEEDED */, Count, 0, 0, 0);
    RequireWaitIrql(Timeout);
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());

    // Satisfied at once?
    if (WaitType == WaitAny) {
        // If several objects are signalled, the lowest index wins and only that object is
        // consumed.
        for (ULONG i = 0; i < Count; ++i) {
            DISPATCHER_HEADER* h = HeaderOf(Object[i]);
            if (Signalled(h)) {
                Consume(h);
                return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
            }
        }
    } else {
        // Test every object before consuming one, so that a wait which cannot be satisfied yet
        // changes nothing.
        bool all = true;
        for (ULONG i = 0; i < Count && all; ++i) all = Signalled(HeaderOf(Object[i]));
        if (all) {
            for (ULONG i = 0; i < Count; ++i) Consume(HeaderOf(Object[i]));
            return STATUS_WAIT_0;
        }
    }
    // Comes after the object test, so a signalled object beats a pending alert, and before the
    // timeout test, so even a poll can report the alert. Clearing the flag delivers it once.
    if (Alertable && self->alertPending) {
        self->alertPending = false;
        return STATUS_ALERTED;
    }
    bool hasDeadline = Timeout != nullptr;
    uint64_t deadline = hasDeadline ? DeadlineFromNtTimeLocked(Timeout->QuadPart) : 0;
    // A poll or a deadline already reached returns before a wait block is linked.
    if (hasDeadline && (Timeout->QuadPart == 0 || deadline <= NowNsLocked())) return STATUS_TIMEOUT;

    PKWAIT_BLOCK blocks = WaitBlockArray ? WaitBlockArray : self->ownWaitBlocks;
    // The lock has been held since the objects were tested, so no signal can slip in between the
    // test and the linking.
    for (ULONG i = 0; i < Count; ++i) {
        KWAIT_BLOCK& wb = blocks[i];
        wb = KWAIT_BLOCK{};
        wb.Thread = self;
        wb.Object = Object[i];
        wb.WaitKey = static_cast<USHORT>(i);
        wb.WaitType = static_cast<UCHAR>(WaitType);
        InsertTail(&HeaderOf(Object[i])->WaitListHead, &wb.WaitListEntry);
    }
    // WaitTestLocked reaches the other objects of a wait for all through these fields, so they
    // must be set before the thread blocks.
    self->waitBlocks = blocks;
    self->waitCount = Count;
    self->waitType = WaitType;
    self->alertable = Alertable != FALSE;
    NTSTATUS status = BlockLocked(guard, self, WaitKind::Objects, hasDeadline, deadline);
    // Runs however the wait ended, timeouts included. Blocks left linked would leave the lists
    // pointing at memory the thread or caller reuses.
    for (ULONG i = 0; i < Count; ++i) Unlink(&blocks[i].WaitListEntry);
    self->waitBlocks = nullptr;
    self->waitCount = 0;
    self->alertable = false;
    return status;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    // With a single object, waiting for any means waiting for that one, and success is
    // STATUS_WAIT_0, equal to STATUS_SUCCESS. The thread's own block serves, as no array is
    // passed.
    PVOID objects[1] = {Object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout,
                                    nullptr);
}
