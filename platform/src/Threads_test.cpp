/*
 * Runs system threads through creation, waiting and both ways of ending, and checks the result
 * against the platform clock. StartThread swaps the new handle for an object reference, and Join
 * waits on that object and gives the reference up. The start routines report through a struct
 * owned by the test, which must therefore join the thread before the struct goes out of scope. The
 * parameterized test applies the same checks to routines in this file and to ones built as kernel
 * code.
 */
#include "platform/device/Clock.h"
#include "platform/internal/ObjectManager.h"
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"

#include <gtest/gtest.h>

#include <atomic>

// Start routines compiled as kernel code (without exceptions), in
// platform/tests/KernelCodeThreads.cpp.
extern "C++" void KernelCodeTerminatesFromNestedCall(PVOID context);
extern "C++" void KernelCodeSleepsAndReturns(PVOID context);

namespace {
using namespace ocq::platform;

// Nanoseconds in a millisecond, the unit of ClockNowNs.
constexpr uint64_t kMs = 1000000;

struct ThreadRun {
    LONG reachedEnd = 0;
    LONG afterTerminate = 0;
    // Starts at a value other than PASSIVE_LEVEL, so a routine that never ran fails the IRQL
    // check.
    KIRQL irql = 0xFF;
    PKTHREAD self = nullptr;
};

// Starts a system thread and returns a referenced thread object (handle closed).
PVOID StartThread(PKSTART_ROUTINE routine, PVOID context) {
    HANDLE handle = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine,
                                   context),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    // The reference taken above keeps the object alive after its handle is closed, even if the
    // thread has already ended.
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    return thread;
}

// Waits without a timeout and then drops the caller's reference, so the pointer must not be
// dereferenced afterwards.
NTSTATUS Join(PVOID thread) {
    NTSTATUS status = KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    return status;
}

struct ThreadCase {
    const char* name;
    PKSTART_ROUTINE routine;
    uint64_t clockMs; // clock time the thread takes
    bool terminates;  // ends through PsTerminateSystemThread
};

class SystemThread : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(SystemThread, EndsSignalsItsObjectAndWakesTheWaiter) {
    const ThreadCase& c = GetParam();
    // Taken before the thread exists, to show at the end that creating and joining it left no
    // handle open.
    size_t handles = ObOpenHandleCount();
    ThreadRun run;
    uint64_t start = ClockNowNs();
    PVOID thread = StartThread(c.routine, &run);
    EXPECT_EQ(Join(thread), STATUS_WAIT_0);
    // An exact match, not a lower bound: the clock may advance only by the thread's own delay.
    EXPECT_EQ(ClockNowNs() - start, c.clockMs * kMs);
    EXPECT_EQ(run.reachedEnd, c.terminates ? 0 : 1);
    EXPECT_EQ(run.afterTerminate, 0);
    EXPECT_EQ(run.irql, PASSIVE_LEVEL);
    // Compares addresses only, as Join has already given up the reference. The current thread
    // pointer and the referenced object are the same address.
    EXPECT_EQ(run.self, thread);
    EXPECT_EQ(ObOpenHandleCount(), handles);
}

void TerminatesAfterDelay(PVOID context) {
    auto* run = static_cast<ThreadRun*>(context);
    run->irql = KeGetCurrentIrql();
    run->self = KeGetCurrentThread();
    LARGE_INTEGER interval;
    // A negative value is relative and counts 100 ns units: 2000 * 10000 units are 2000 ms.
    interval.QuadPart = -2000 * 10000LL;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void Returns(PVOID context) {
    auto* run = static_cast<ThreadRun*>(context);
    run->irql = KeGetCurrentIrql();
    run->self = PsGetCurrentThread();
    run->reachedEnd = 1;
}

// The last argument names each instance after its case, so names must be unique and contain only
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Threads, SystemThread,
    ::testing::Values(ThreadCase{"terminates", TerminatesAfterDelay, 2000, true},
                      ThreadCase{"returns", Returns, 0, false},
                      ThreadCase{"kernelCodeTerminates", KernelCodeTerminatesFromNestedCall, 30,
                                 true},
                      ThreadCase{"kernelCodeReturns", KernelCodeSleepsAndReturns, 30, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemThreadApi, RefusesMissingArguments) {
    HANDLE handle;
    EXPECT_EQ(PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, Returns, nullptr),
              STATUS_INVALID_PARAMETER);
    // The handle can stay uninitialized, because the arguments are checked before anything is
    // written to it.
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
}

TEST(SystemThreadApi, ThreadObjectOutlivesTheThreadWhileReferenced) {
    ThreadRun run;
    PVOID thread = StartThread(Returns, &run);
    PlatformSleepMs(10); // the thread has ended
    // A zero timeout only polls, so STATUS_WAIT_0 means the object was already signaled, and it
    // stays so for a late waiter.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    ObDereferenceObject(thread);
}

// Stores the priority it started with, then stays alive for 10 ms so that the test can inspect the
// thread while it is blocked.
void RaisesOwnPriority(PVOID context) {
    *static_cast<KPRIORITY*>(context) = KeSetPriorityThread(KeGetCurrentThread(), HIGH_PRIORITY);
    // Never signaled, so the wait below ends by its timeout.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10 * 10000LL;
    KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
}

TEST(SystemThreadApi, PriorityIsPerThread) {
    KPRIORITY previous = -1;
    PKTHREAD me = KeGetCurrentThread();
    KPRIORITY mine = KeTestThreadPriority(me);
    PVOID thread = StartThread(RaisesOwnPriority, &previous);
    // Long enough for the thread to set its priority, and shorter than its 10 ms wait.
    PlatformSleepMs(1);
    // 8 is the priority a new system thread starts with.
    EXPECT_EQ(previous, 8);
    EXPECT_EQ(KeTestThreadPriority(static_cast<PKTHREAD>(thread)), HIGH_PRIORITY);
    EXPECT_EQ(KeTestThreadPriority(me), mine);
    // A result of 0 from rfind at position 0 means the name begins with this prefix; the number
    // after it depends on how many threads were created before.
    EXPECT_EQ(KeTestThreadName(static_cast<PKTHREAD>(thread)).rfind("system thread ", 0), 0u);
    EXPECT_EQ(Join(thread), STATUS_WAIT_0);
    EXPECT_EQ(KeGetCurrentProcessorNumber(), 0u);
}

TEST(SystemThreadApi, ManyThreadsAtOnce) {
    constexpr int kThreads = 16;
    PVOID threads[kThreads];
    ThreadRun runs[kThreads];
    uint64_t start = ClockNowNs();
    // Each thread has its own ThreadRun, so the routines share no data they write.
    for (int i = 0; i < kThreads; ++i) threads[i] = StartThread(TerminatesAfterDelay, &runs[i]);
    for (PVOID t : threads) EXPECT_EQ(Join(t), STATUS_WAIT_0);
    // One after another, the 16 delays would take 32,000 ms.
    EXPECT_EQ(ClockNowNs() - start, 2000 * kMs); // they slept side by side
}

TEST(SystemThreadDeathTest, TerminateOutsideASystemThreadIsABugCheck) {
    // The statement runs in a child process. The calling thread does not have the System role, so
    // the call prints the matched message and bug checks before it could throw.
    EXPECT_DEATH(PsTerminateSystemThread(STATUS_SUCCESS), "not a system thread");
}

} // namespace
