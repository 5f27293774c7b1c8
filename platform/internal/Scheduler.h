// The scheduling core of the kernel stand-in.
//
// One dispatcher lock (like the Windows dispatcher database lock) guards the
// clock, the table of registered threads, every dispatcher object's signal
// state and wait list, the DPC queue and the spin-lock wait queues. A thread
// that waits through the platform marks itself blocked under this lock and
// sleeps on its own condition variable; whoever satisfies the wait marks it
// runnable under the same lock before notifying it. So the count of runnable
// threads never drops to zero while a wake-up is in flight, and the clock
// thread may safely let virtual time jump when it does.
//
// Every piece of the stand-in that blocks (dispatcher waits, spin locks, the
// interrupt lock, the DPC thread's idle wait) goes through BlockLocked /
// ReadyLocked.
#pragma once

#include "platform/internal/ObjectManager.h"
#include "platform/nt.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace ocq::platform {

using DispatcherGuard = std::unique_lock<std::mutex>;
std::mutex& DispatcherLock();

// What a blocked thread waits on, for the hang report.
enum class WaitKind { None, Objects, Delay, SpinLock, DpcQueue, Other };

// Client threads (test and tool threads) are the ones whose lack of progress
// is a hang; system threads run driver code; service threads (the DPC thread,
// interrupt threads) idle in waits by design; the clock thread is never
// registered and must not block.
enum class ThreadRole { Client, System, Service, Clock };

} // namespace ocq::platform

// The stand-in's thread: one per registered thread (system threads, the DPC
// thread, interrupt threads, test and tool threads). Opaque to the driver.
struct _KTHREAD {
    DISPATCHER_HEADER Header; // signalled when the thread has ended

    // Scheduling state; guarded by the dispatcher lock.
    std::string name;
    std::condition_variable wakeup;
    bool registered = false;
    bool blocked = false;           // in a platform wait
    NTSTATUS waitStatus = STATUS_SUCCESS; // STATUS_PENDING while the wait is unsatisfied
    bool alertable = false;
    bool alertPending = false;
    bool hasDeadline = false;
    uint64_t deadlineNs = 0;
    uint64_t deadlineEntry = 0; // clock entry that times the wait out
    ocq::platform::WaitKind waitKind = ocq::platform::WaitKind::None;
    const void* waitObject = nullptr; // spin lock or single object
    PKWAIT_BLOCK waitBlocks = nullptr; // for WaitKind::Objects
    ULONG waitCount = 0;
    WAIT_TYPE waitType = WaitAny;
    KWAIT_BLOCK ownWaitBlocks[THREAD_WAIT_OBJECTS] = {};

    // Read and written by the thread itself or under the dispatcher lock.
    KPRIORITY priority = 8;
    ocq::platform::ThreadRole role = ocq::platform::ThreadRole::Client;
    ocq::platform::KernelObjectBase* object = nullptr; // the kernel object holding it
};

namespace ocq::platform {

// The kernel object behind every KTHREAD (Body() is the KTHREAD).
class KernelThreadObject : public KernelObjectBase {
public:
    KernelThreadObject(std::string name, ThreadRole role);
    void* Body() override { return &thread; }
    KTHREAD thread;
};

// The calling thread's KTHREAD; registers an unregistered thread (it is
// unregistered again when the OS thread exits).
PKTHREAD CurrentThread();
// Registers a thread that is about to start (called by the creator, so the
// new thread counts as runnable from the start) or the calling thread.
void RegisterThreadLocked(PKTHREAD thread);
// Makes `thread` the calling OS thread's KTHREAD (null to unbind).
void BindCurrentThread(PKTHREAD thread);
// Ends the calling thread's registration: its thread object is signalled,
// it leaves the clock, it is unbound, and its running reference is dropped.
void EndCurrentThread();

// Counts a register read of the calling thread; in virtual mode a thread
// that reads registers more than the poll limit times (ClockTestSet-
// RegisterPollLimit) without a platform wait in between polls without ever
// letting time pass, which nothing can end: reported like a hang, with the
// register, the thread and its call stack, and the process aborts.
// BlockLocked resets the count.
void NoteRegisterRead(const volatile void* address, uint64_t physical);
// An application's request starts on the calling thread: the count starts
// again, since a poll that never lets time pass lies within one request
// (an application may send many short requests that never wait).
void NoteApplicationRequest();

// Blocks the calling thread until ReadyLocked is called for it, or until the
// clock reaches deadlineNs (then the result is STATUS_TIMEOUT). The wait
// fields (kind, object, blocks) describe the wait for the hang report; the
// caller sets them. Returns the status ReadyLocked passed.
NTSTATUS BlockLocked(DispatcherGuard& guard, PKTHREAD self, WaitKind kind, bool hasDeadline,
                     uint64_t deadlineNs);
// A timed wait (a delay) of the calling thread that nothing else can see:
// in virtual mode, when it is the only runnable thread (a client or system
// thread), the clock thread runs no callback and nothing on the clock is due
// before or at dueNs, the clock moves to dueNs at once and true is returned
// (the wait is over). That is where the clock would be after the thread
// blocked and the clock thread woke it, without those two thread switches
// (a driver that stalls a microsecond per bit of a bus transfer makes
// thousands). False otherwise: the caller blocks.
bool PassTimeAloneLocked(PKTHREAD self, uint64_t dueNs);
// Ends the wait of a blocked thread with the given status and marks it
// runnable at once. Ignored when the thread is not waiting (any more).
void ReadyLocked(PKTHREAD thread, NTSTATUS status);

// Clock time in ns (dispatcher lock held).
uint64_t NowNsLocked();
// Turns an NT time-out (negative relative, positive absolute, 100 ns units)
// into a clock deadline in ns.
uint64_t DeadlineFromNtTimeLocked(LONGLONG ntTime);
// System time of boot, 100 ns units since 1601.
constexpr LONGLONG kBootSystemTime = 133485408000000000LL; // 2024-01-01 00:00 UTC

// Clock entries run under the dispatcher lock on the clock thread; they must
// not block. Returns an id (never 0).
using LockedClockFn = void (*)(void* context, uint64_t entryId);
uint64_t ScheduleLocked(uint64_t dueNs, LockedClockFn fn, void* context);
bool CancelLocked(uint64_t entryId);
size_t PendingClockEntriesLocked();

// An exclusive lock word that blocks its waiters (spin locks, the interrupt
// lock). Zero is free; otherwise the holder's KTHREAD. Ownership is handed to
// waiters in arrival order. The word is read and written only under the
// dispatcher lock. IRQL is the caller's business.
void PlatformLockAcquire(volatile ULONG_PTR* word);
bool PlatformLockTryAcquire(volatile ULONG_PTR* word);
void PlatformLockRelease(volatile ULONG_PTR* word);
bool PlatformLockHeld(const volatile ULONG_PTR* word);

// Queues a DPC (dispatcher lock held). FALSE when already queued.
BOOLEAN InsertQueueDpcLocked(PRKDPC dpc, PVOID arg1, PVOID arg2);
// An interrupt thread's service pass: DPCs queued on the calling thread
// after BeginLocalDpcs go on its own queue, which RunLocalDpcs drains on
// this thread at DISPATCH_LEVEL (DPCs those queue too) and then ends.
void BeginLocalDpcs();
void RunLocalDpcs();
// Waits until every service pass running now, with its DPCs, has ended
// (KeFlushQueuedDpcs; passive level).
void InterruptWaitServicePasses();
// Satisfies the waits that the signalled object can satisfy now.
void WaitTestLocked(DISPATCHER_HEADER* header);

} // namespace ocq::platform
