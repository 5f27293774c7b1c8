// DPCs, kernel timers, and the time queries.
//
// DPCs run one at a time on the DPC thread at DISPATCH_LEVEL, in queue order.
// A timer is an event on the platform clock: when it expires (on the clock,
// virtual or real) it is signalled and its DPC, if any, is queued.
#pragma once

#include "platform/nt/dispatcher.h"
#include "platform/nt/types.h"

typedef struct _KDPC KDPC, *PKDPC, *PRKDPC;
typedef void KDEFERRED_ROUTINE(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry; // link in the DPC queue while queued
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData; // non-null while the DPC is queued
};

typedef enum _KDPC_IMPORTANCE { LowImportance, MediumImportance, HighImportance } KDPC_IMPORTANCE;

typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;    // clock time of the next expiry, in ns
    LIST_ENTRY TimerListEntry; // Flink: the clock entry while queued
    PKDPC Dpc;
    ULONG Processor;
    LONG Period; // ms, 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;

// --- DPCs --------------------------------------------------------------------
void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// Queues the DPC with the two arguments; FALSE (and nothing changes) when it is
// already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes a queued DPC off the queue; FALSE when it was not queued.
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// Returns when every DPC queued before the call has run. PASSIVE_LEVEL only.
void KeFlushQueuedDpcs();
// Accepted and recorded; there is one DPC queue.
void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance);
void KeSetTargetProcessorDpc(PRKDPC Dpc, CHAR Number);

// --- timers ------------------------------------------------------------------
void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime: negative relative, positive absolute system time (100 ns units).
// Period in ms (0: one-shot). Sets the timer not signalled and (re)arms it;
// TRUE when it was already queued.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// Takes the timer off the clock; TRUE when it was queued. A DPC it already
// queued stays queued.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// --- time --------------------------------------------------------------------
// Ticks since boot; one tick is KeQueryTimeIncrement() (15.625 ms).
void KeQueryTickCount(PLARGE_INTEGER CurrentCount);
// 100 ns units per tick: 156250.
ULONG KeQueryTimeIncrement();
// 100 ns units since 1 January 1601 UTC; boot is a fixed date.
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime);
// 100 ns units since boot.
ULONGLONG KeQueryInterruptTime();
// Counter at 10 MHz since boot; the frequency goes to *PerformanceFrequency.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

static_assert(sizeof(KDPC) == 64, "KDPC x64 size");
static_assert(sizeof(KTIMER) == 64, "KTIMER x64 size");
