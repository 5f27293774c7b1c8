// Dispatcher objects and waits: events, semaphores, and the wait routines that
// also take timers (platform/nt/timer.h) and threads (platform/nt/thread.h).
//
// Structures keep the published x64 sizes because the driver embeds them in
// zeroed pool objects; their fields belong to the kernel stand-in. Every
// dispatcher object starts with a DISPATCHER_HEADER: its signal state and the
// list of wait blocks of the threads waiting on it. All of them are guarded by
// the scheduler's one dispatcher lock.
#pragma once

#include "platform/nt/types.h"

// Type codes kept in DISPATCHER_HEADER::Type.
typedef enum _KOBJECTS {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    ProcessObject = 3,
    QueueObject = 4,
    SemaphoreObject = 5,
    ThreadObject = 6,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
} KOBJECTS;

#define STATUS_SEMAPHORE_LIMIT_EXCEEDED ((NTSTATUS)0xC0000047L)

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;     // one of the type codes above
    UCHAR Absolute; // timers: due time was given as an absolute time
    UCHAR Size;     // size of the object in 32-bit words
    UCHAR Inserted; // timers: queued on the clock
    LONG SignalState;
    LIST_ENTRY WaitListHead; // KWAIT_BLOCK::WaitListEntry of the waiters
} DISPATCHER_HEADER;

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef enum _KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
} KWAIT_REASON;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

// One per object a thread waits on; linked into the object's wait list.
typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    PKTHREAD Thread;
    PVOID Object;
    USHORT WaitKey; // index of the object in the wait
    UCHAR WaitType; // WAIT_TYPE
    UCHAR BlockState;
    ULONG SpareLong;
    PVOID SparePtr;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;

// Wait blocks every thread carries for waits on up to this many objects;
// waits on more objects must pass their own array.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

// --- events ------------------------------------------------------------------
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Signals the event; returns the previous state. Wait is accepted and ignored
// (the caller's next wait does not have to follow at once here).
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
void KeClearEvent(PRKEVENT Event);
// Clears the event and returns the previous state.
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// Wakes the waiters that can be satisfied now and leaves the event cleared.
LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);

// --- semaphores --------------------------------------------------------------
void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Adds Adjustment to the count and returns the previous count. Going past the
// limit raises STATUS_SEMAPHORE_LIMIT_EXCEEDED on Windows; here it is a bug
// check (an exception nobody handles in kernel mode).
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment,
                        BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// --- waits -------------------------------------------------------------------
// Timeout: null waits without a time-out; a negative value is relative time
// in 100 ns units, a positive one absolute system time, zero polls. Returns
// STATUS_WAIT_0 (+ index for WaitAny), STATUS_TIMEOUT, or STATUS_ALERTED for an
// alertable wait that was alerted. A wait that can block needs IRQL <= APC_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// WaitBlockArray may be null for up to THREAD_WAIT_OBJECTS objects; otherwise
// it needs Count entries.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject

static_assert(sizeof(DISPATCHER_HEADER) == 24, "DISPATCHER_HEADER x64 size");
static_assert(sizeof(KEVENT) == 24, "KEVENT x64 size");
static_assert(sizeof(KSEMAPHORE) == 32, "KSEMAPHORE x64 size");
static_assert(sizeof(KWAIT_BLOCK) == 48, "KWAIT_BLOCK x64 size");
