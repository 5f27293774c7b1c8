// System threads, the current thread, delays and stalls.
//
// PsTerminateSystemThread ends the thread by throwing SystemThreadExit, caught
// in the thread's wrapper below. The unwinder passes through the driver's
// frames although they are compiled without exceptions (x86-64 code always
// carries unwind tables); kernel code holds no destructors to run.
#include "platform/device/Clock.h"
#include "platform/internal/Scheduler.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

namespace ocq::platform {
namespace {

// Private to this file, so a catch for it cannot swallow other exceptions.
struct SystemThreadExit {
    NTSTATUS status;
};

std::atomic<unsigned> g_systemThreadCount{0};

// Host thread body of a system thread. A plain return and PsTerminateSystemThread both arrive at
// the IRQL check and then at EndCurrentThread. The object must be bound first, because the routine
// and the IRQL queries may ask for the current thread.
void SystemThreadMain(KernelThreadObject* self, PKSTART_ROUTINE routine, PVOID context) {
    BindCurrentThread(&self->thread);
    try {
        routine(context);
    } catch (const SystemThreadExit&) {
        // PsTerminateSystemThread
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        std::fprintf(stderr, "system thread '%s' ended at IRQL %u\n", self->thread.name.c_str(),
                     KeGetCurrentIrql());
        KeBugCheckEx(0x0000004AUL /* IRQL_GT_ZERO_AT_SYSTEM_SERVICE */,
                     reinterpret_cast<ULONG_PTR>(routine), KeGetCurrentIrql(), 0, 0);
    }
    EndCurrentThread();
}

} // namespace
} // namespace ocq::platform

using namespace ocq::platform;

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
    if (!ThreadHandle || !StartRoutine) return STATUS_INVALID_PARAMETER;
    // The number is taken atomically, so threads created at the same time get different names and
    // client ids.
    unsigned number = ++g_systemThreadCount;
    auto* obj = new KernelThreadObject("system thread " + std::to_string(number),
                                       ThreadRole::System);
    obj->AddRef(); // held by the running thread until it ends
    {
        // The lock is held only for the registration and released before the host thread is
        // created.
        DispatcherGuard guard(DispatcherLock());
        RegisterThreadLocked(&obj->thread); // runnable from this moment on
    }
    try {
        // Detached, because nobody joins the host thread; its end is seen by waiting on the kernel
        // thread object.
        std::thread(SystemThreadMain, obj, StartRoutine, StartContext).detach();
    } catch (const std::system_error&) {
        // Undo the registration as the thread itself would have.
        PKTHREAD creator = KeGetCurrentThread();
        // EndCurrentThread acts on the bound thread, so the caller takes on the new thread's
        // identity for a moment. The creator was saved beforehand and must be bound again, or the
        // caller would go on as a thread that has ended.
        BindCurrentThread(&obj->thread);
        EndCurrentThread();
        BindCurrentThread(creator);
        // Drops the reference from construction, as no handle will be made for the object.
        obj->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ThreadHandle = ObInsertHandle(obj);
    if (ClientId) {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(4));
        // Gives multiples of 4 above 0x1000: the first thread gets 1 * 4 + 0x1000 = 0x1004.
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(number * 4 + 0x1000));
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    PKTHREAD self = CurrentThread();
    // Only SystemThreadMain catches SystemThreadExit, so throwing on a thread with another role
    // would find no handler there.
    if (self->role != ThreadRole::System) {
        std::fprintf(stderr, "PsTerminateSystemThread called on '%s', not a system thread\n",
                     self->name.c_str());
        KeBugCheckEx(0x00000001UL /* APC_INDEX_MISMATCH-style misuse */, 0, 0, 0, 0);
    }
    throw SystemThreadExit{ExitStatus};
}

PKTHREAD KeGetCurrentThread() { return CurrentThread(); }

PETHREAD PsGetCurrentThread() { return CurrentThread(); }

// Swaps the value under the dispatcher lock and returns the old one, so a caller can restore it
// later.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    DispatcherGuard guard(DispatcherLock());
    KPRIORITY previous = Thread->priority;
    Thread->priority = Priority;
    return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    DispatcherGuard guard(DispatcherLock());
    return Thread->priority;
}

// Callers see a single processor, number 0.
ULONG KeGetCurrentProcessorNumber() { return 0; }

ULONG KeGetCurrentProcessorNumberEx(PVOID) { return 0; }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
    if (!Interval) return STATUS_INVALID_PARAMETER;
    // A delay may block, which is not allowed above APC_LEVEL. The check comes before the lock and
    // applies even to an interval that has already passed.
    if (KeGetCurrentIrql() > APC_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, 0, KeGetCurrentIrql(), APC_LEVEL, 0);
    PKTHREAD self = CurrentThread();
    DispatcherGuard guard(DispatcherLock());
    // A pending alert is consumed before the interval is looked at, so an alertable delay reports
    // it even when the deadline has already passed.
    if (Alertable && self->alertPending) {
        self->alertPending = false;
        return STATUS_ALERTED;
    }
    uint64_t deadline = DeadlineFromNtTimeLocked(Interval->QuadPart);
    if (deadline <= NowNsLocked()) return STATUS_SUCCESS;
    // An alertable delay skips this shortcut and goes through the blocking path, where the
    // alertable flag is set.
    if (!Alertable && PassTimeAloneLocked(self, deadline)) return STATUS_SUCCESS;
    // The flag is true only around the block, and it is changed under the dispatcher lock.
    self->alertable = Alertable != FALSE;
    NTSTATUS status = BlockLocked(guard, self, WaitKind::Delay, true, deadline);
    self->alertable = false;
    // Running into the deadline is the normal end of a delay, so the timeout becomes success;
    // other statuses, such as an alert, pass through.
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    // Widened before multiplying: 5,000,000 microseconds are 5,000,000,000 ns, more than 32 bits
    // hold.
    PlatformSleepNs(static_cast<uint64_t>(MicroSeconds) * 1000);
}
