// The OS layer of the table components: a one-shot or periodic timer whose
// callback runs at DISPATCH_LEVEL, a spin lock that remembers the level it
// raised from, and three waits. Free functions over the kernel; every one
// returns a result code; memory comes from AllocateBlock and goes back
// through FreeMemory.
//
// Timer life: Create -> Init -> Start (any number of times) -> Cancel
// (optional) -> Destroy. Init may be repeated to change the settings.
// Lock life: Create -> Acquire/Release pairs -> Destroy.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentTimer;

// Called at DISPATCH_LEVEL each time the timer expires.
typedef void (*ComponentTimerCallback)(PVOID context, ComponentTimer* timer);

// The caller's description of a timer, copied into it at Init. The interval
// is due_s * 1000 + due_ms milliseconds (at least 10 ms, due_s at most 2).
// A non-zero period field makes the timer repeat with that same interval;
// the period fields must then equal the due fields.
struct ComponentTimerSettings {
    ComponentTimerCallback Callback;
    PVOID Context;
    ULONG DueMs;
    ULONG DueS;
    ULONG PeriodMs;
    ULONG PeriodS;
};

struct ComponentTimer {
    KDPC Dpc;
    KTIMER Timer;
    ComponentTimerSettings Settings;
    // Set once DPC and kernel timer are initialised: Start refuses a timer
    // that is not, and a repeated Init cancels the timer before it changes
    // anything.
    UCHAR Initialized;
};

struct ComponentLock {
    KSPIN_LOCK SpinLock;
    KIRQL SavedIrql; // the level the holder raised from
};

constexpr ULONG COMPONENT_TIMER_MIN_MS = 10;
constexpr ULONG COMPONENT_TIMER_MAX_S = 2;
constexpr LONG COMPONENT_SLEEP_MAX_MS = 4000;
// The one busy-wait step, in microseconds.
constexpr ULONG COMPONENT_STALL_STEP_US = 10;

// RES_NULL_ARG for a null output; RES_NO_MEMORY when memory runs out (output untouched); 0 with
// a zeroed timer.
RESULT ComponentOs_TimerCreate(ComponentTimer** out);
// RES_INVALID_ARG for a null timer or settings, or bad settings (checked in this order:
// due below 10 ms with due_s 0; due_s above 2; a period that differs from
// the due time); then copies the settings; 62 above PASSIVE_LEVEL (DPC and
// timer then not initialised; a timer already initialised keeps its old
// settings, since its DPC may be reading them); else initialises the DPC
// and the timer (cancelling an armed one first) and 0.
RESULT ComponentOs_TimerInit(ComponentTimer* timer, const ComponentTimerSettings* settings);
// Arms the timer: first expiry after the interval, repeating with it when
// periodic. 13 when it was still armed (it is re-armed all the same); RES_INVALID_ARG for
// null; RES_NOT_INITIALIZED before a successful Init.
RESULT ComponentOs_TimerStart(ComponentTimer* timer);
// Cancels a pending expiry (a periodic timer stops firing); the timer keeps
// its settings. Harmless on a timer that is not armed; RES_INVALID_ARG for null.
RESULT ComponentOs_TimerCancel(ComponentTimer* timer);
// Cancels the timer, waits (below DISPATCH_LEVEL) until its DPC is neither
// queued nor running, clears and frees it; RES_INVALID_ARG for null. Called from the
// timer's own callback it frees the timer without waiting.
RESULT ComponentOs_TimerDestroy(ComponentTimer* timer);
// The kernel DPC routine of every component timer.
void ComponentOs_TimerDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);

// RES_NULL_ARG for a null output; RES_NO_MEMORY when memory runs out; 0 with an initialised lock.
RESULT ComponentOs_LockCreate(ComponentLock** out);
// Clears and frees the lock; RES_INVALID_ARG for null.
RESULT ComponentOs_LockDestroy(ComponentLock* lock);
// Raises to DISPATCH_LEVEL and takes the lock, keeping the previous level;
// 62 above DISPATCH_LEVEL; RES_INVALID_ARG for null.
RESULT ComponentOs_LockAcquire(ComponentLock* lock);
// Releases the lock and returns to the saved level; 62 unless the caller is
// exactly at DISPATCH_LEVEL (the lock stays held); RES_INVALID_ARG for null.
RESULT ComponentOs_LockRelease(ComponentLock* lock);

// Passive wait: 9 outside 1..4000 ms; 78 above APC_LEVEL; RES_DELAY_FAILED when the
// kernel wait reports anything but success.
RESULT ComponentOs_Sleep(LONG ms);
// At PASSIVE or APC level a kernel wait of ms milliseconds (RES_WRONG_STATE when it
// fails); at DISPATCH_LEVEL or above a single 10-microsecond busy-wait, not
// the requested time, and 0.
RESULT ComponentOs_Delay(ULONG ms);
// Busy-waits ms * 100 steps of 10 microseconds (interruptible between
// steps); always 0.
RESULT ComponentOs_Stall(ULONG ms);
