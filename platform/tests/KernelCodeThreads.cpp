// Start routines written as driver code: this file is compiled without
// exceptions, like driver/, to prove that PsTerminateSystemThread ends a
// thread from inside such frames.
#include "platform/nt.h"

namespace {

struct Run {
    LONG reachedEnd;
    LONG afterTerminate;
    KIRQL irql;
    PKTHREAD self;
};

void SleepMs(LONGLONG ms) {
    LARGE_INTEGER interval;
    interval.QuadPart = -ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

__attribute__((noinline)) void FinishWork(Run* run) {
    SleepMs(30);
    PsTerminateSystemThread(STATUS_SUCCESS);
    InterlockedExchange(&run->afterTerminate, 1); // never reached
}

} // namespace

void KernelCodeTerminatesFromNestedCall(PVOID context) {
    Run* run = static_cast<Run*>(context);
    run->irql = KeGetCurrentIrql();
    run->self = KeGetCurrentThread();
    FinishWork(run);
    run->reachedEnd = 1;
}

void KernelCodeSleepsAndReturns(PVOID context) {
    Run* run = static_cast<Run*>(context);
    run->irql = KeGetCurrentIrql();
    run->self = KeGetCurrentThread();
    SleepMs(30);
    run->reachedEnd = 1;
}
