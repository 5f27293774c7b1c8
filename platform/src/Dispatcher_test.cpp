/*
 * Checks the kernel wait primitives: events, semaphores, waits on several objects, thread alerts
 * and the IRQL rules for blocking. A typical test blocks a TestThread on an object, sleeps so that
 * the thread gets into its wait, changes the object from the main thread and then joins. Results
 * come back through atomics captured by reference, so the thread has to be joined before they go
 * out of scope. Some tests compare ClockNowNs exactly, so they depend on a clock that moves with
 * sleeps and timeouts and not with the time the code takes to run.
 */
#include "platform/device/Clock.h"
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {
using namespace ocq::platform;

// Nanoseconds in a millisecond, the unit ClockNowNs counts in.
constexpr uint64_t kMs = 1000000;

// A negative due time is relative to now, in units of 100 ns. RelativeMs(5) gives -50000; a
// positive value would be taken as an absolute system time.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// A zero timeout makes the wait return at once with STATUS_WAIT_0 or STATUS_TIMEOUT. A successful
// poll is still a real wait: it resets a synchronization event and takes one count from a
// semaphore.
NTSTATUS Poll(PVOID object) {
    LARGE_INTEGER zero{};
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &zero);
}

// The null timeout sets no limit, so a missed wake-up would hang the test in Join.
NTSTATUS WaitForever(PVOID object, BOOLEAN alertable = FALSE) {
    return KeWaitForSingleObject(object, Executive, KernelMode, alertable, nullptr);
}

TEST(Event, NotificationEventStaysSignalledAndWakesEveryWaiter) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    EXPECT_EQ(Poll(&ev), STATUS_TIMEOUT);
    std::atomic<int> woken{0};
    TestThread a("waiter a", [&] { if (WaitForever(&ev) == STATUS_WAIT_0) ++woken; });
    TestThread b("waiter b", [&] { if (WaitForever(&ev) == STATUS_WAIT_0) ++woken; });
    PlatformSleepMs(1); // both are blocked now
    EXPECT_EQ(woken, 0);
    // KeSetEvent returns the previous state, 0 here because nothing has signalled the event yet.
    EXPECT_EQ(KeSetEvent(&ev, IO_NO_INCREMENT, FALSE), 0);
    a.Join();
    b.Join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(KeReadStateEvent(&ev), 1);
    EXPECT_EQ(Poll(&ev), STATUS_WAIT_0);
    // The reset also returns the previous state. It is 1 because neither the two waiters nor the
    // poll consumed the signal.
    EXPECT_EQ(KeResetEvent(&ev), 1);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);
}

TEST(Event, SynchronizationEventWakesOneWaiterAndResets) {
    KEVENT ev;
    KeInitializeEvent(&ev, SynchronizationEvent, FALSE);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The limit turns a lost wake-up into a wrong count instead of a hang in Join.
        LARGE_INTEGER timeout = RelativeMs(1000);
        if (KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0)
            ++woken;
    };
    TestThread a("waiter a", waiter);
    TestThread b("waiter b", waiter);
    PlatformSleepMs(1);
    // One set releases one waiter, and that wait takes the signal, so the state reads 0 again
    // while the other thread stays blocked until the second set.
    KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
    PlatformSleepMs(1); // the woken waiter has run
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);
    KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
    a.Join();
    b.Join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);

    // Signalled with nobody waiting: the next wait takes it.
    KeSetEvent(&ev, IO_NO_INCREMENT, FALSE);
    // The first poll consumes the stored signal, so the second finds nothing and times out.
    EXPECT_EQ(Poll(&ev), STATUS_WAIT_0);
    EXPECT_EQ(Poll(&ev), STATUS_TIMEOUT);
}

TEST(Event, ClearAndPulse) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, TRUE);
    KeClearEvent(&ev);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);
    // STATUS_PENDING differs from STATUS_WAIT_0, so a wait that stored no result can't pass for a
    // success.
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    TestThread t("waiter", [&] { result = WaitForever(&ev); });
    PlatformSleepMs(1);
    // A pulse releases the threads waiting at that moment and leaves the event unsignalled. The
    // sleep before it matters: a pulse without a waiter is lost, and the thread would then wait
    // forever.
    EXPECT_EQ(KePulseEvent(&ev, IO_NO_INCREMENT, FALSE), 0);
    t.Join();
    EXPECT_EQ(result, STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&ev), 0);
}

TEST(Semaphore, CountsDownOnWaitsAndUpOnReleases) {
    KSEMAPHORE sem;
    KeInitializeSemaphore(&sem, 2, 3);
    EXPECT_EQ(Poll(&sem), STATUS_WAIT_0);
    EXPECT_EQ(Poll(&sem), STATUS_WAIT_0);
    EXPECT_EQ(Poll(&sem), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0);
    // The return value is the count before the release. Adding 3 to 0 reaches the limit of 3
    // exactly, which is still allowed.
    EXPECT_EQ(KeReleaseSemaphore(&sem, SEMAPHORE_INCREMENT, 3, FALSE), 0);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(&sem), STATUS_WAIT_0);
    EXPECT_EQ(Poll(&sem), STATUS_TIMEOUT);
}

TEST(Semaphore, ReleaseWakesAsManyWaitersAsItCounts) {
    KSEMAPHORE sem;
    KeInitializeSemaphore(&sem, 0, 10);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(std::make_unique<TestThread>("waiter", [&] {
            // Three threads compete for two counts, so one has to leave by this timeout for its
            // Join to return.
            LARGE_INTEGER timeout = RelativeMs(100);
            if (KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &timeout) ==
                STATUS_WAIT_0)
                ++woken;
        }));
    PlatformSleepMs(1);
    KeReleaseSemaphore(&sem, SEMAPHORE_INCREMENT, 2, FALSE);
    for (auto& t : threads) t->Join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0);
}

TEST(SemaphoreDeathTest, ReleasePastTheLimitIsABugCheck) {
    // The count starts at its limit, so 1 + 1 exceeds 1. The expected text is a regular
    // expression, hence the escaped parenthesis.
    EXPECT_DEATH(
        {
            KSEMAPHORE sem;
            KeInitializeSemaphore(&sem, 1, 1);
            KeReleaseSemaphore(&sem, SEMAPHORE_INCREMENT, 1, FALSE);
        },
        "STOP: 0x0000008E \\(0x00000000C0000047");
}

// One row of the wait-any table. With both indexes at -1 nothing is signalled and the wait has to
// time out.
struct WaitAnyCase {
    int signalled; // index set before the wait, or -1
    int setLater;  // index set by another thread after 10 ms, or -1
    NTSTATUS expected;
};

// The fixture has the same name as the wait type, which is why the call below writes ::WaitAny.
class WaitAny : public ::testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAny, ReturnsTheIndexOfTheSignalledObject) {
    const WaitAnyCase& c = GetParam();
    KEVENT events[3];
    for (auto& e : events) KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    // The position in this array is what the wait adds to STATUS_WAIT_0 when that object satisfies
    // it.
    PVOID objects[3] = {&events[0], &events[1], &events[2]};
    if (c.signalled >= 0) KeSetEvent(&events[c.signalled], IO_NO_INCREMENT, FALSE);
    std::unique_ptr<TestThread> setter;
    if (c.setLater >= 0)
        setter = std::make_unique<TestThread>("setter", [&] {
            PlatformSleepMs(10);
            KeSetEvent(&events[c.setLater], IO_NO_INCREMENT, FALSE);
        });
    // Longer than the setter's 10 ms, so a late set still wins, while the case without a signal
    // ends by itself.
    LARGE_INTEGER timeout = RelativeMs(100);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, ::WaitAny, Executive, KernelMode, FALSE,
                                       &timeout, nullptr),
              c.expected);
    // The setter uses events and c by reference, so it must finish before the states are read and
    // the locals go away.
    if (setter) setter->Join();
    // The satisfied synchronization event was consumed.
    for (auto& e : events) EXPECT_EQ(KeReadStateEvent(&e), 0);
}

// The rows cover the last and the first index signalled beforehand, a set that arrives during the
// wait, and a timeout.
INSTANTIATE_TEST_SUITE_P(Dispatcher, WaitAny,
                         ::testing::Values(WaitAnyCase{2, -1, STATUS_WAIT_0 + 2},
                                           WaitAnyCase{0, -1, STATUS_WAIT_0},
                                           WaitAnyCase{-1, 1, STATUS_WAIT_0 + 1},
                                           WaitAnyCase{-1, -1, STATUS_TIMEOUT}));

TEST(WaitAll, ReturnsOnlyWhenEveryObjectIsSignalledAndConsumesThemTogether) {
    KEVENT a, b;
    KSEMAPHORE sem;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, NotificationEvent, FALSE);
    // The semaphore is available from the start, so the wait depends on the two events alone.
    KeInitializeSemaphore(&sem, 1, 5);
    PVOID objects[3] = {&a, &b, &sem};
    KWAIT_BLOCK blocks[3];
    uint64_t start = ClockNowNs();
    TestThread setter("setter", [&] {
        PlatformSleepMs(10);
        KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
        PlatformSleepMs(10);
        KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    });
    LARGE_INTEGER timeout = RelativeMs(100);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, ::WaitAll, Executive, KernelMode, FALSE,
                                       &timeout, blocks),
              STATUS_WAIT_0);
    // At 10 ms only a and the semaphore are ready, so the wait goes on. Setting b at 20 ms
    // completes it, and the elapsed time must match exactly.
    EXPECT_EQ(ClockNowNs() - start, 20 * kMs);
    setter.Join();
    // The wait's effect depends on the object: the synchronization event is reset, the
    // notification event stays set, and the semaphore goes from 1 to 0.
    EXPECT_EQ(KeReadStateEvent(&a), 0);
    EXPECT_EQ(KeReadStateEvent(&b), 1);
    EXPECT_EQ(KeReadStateSemaphore(&sem), 0);
}

TEST(WaitAll, ConsumesNothingWhileOneObjectIsMissing) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, TRUE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[2] = {&a, &b};
    LARGE_INTEGER timeout = RelativeMs(5);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, ::WaitAll, Executive, KernelMode, FALSE,
                                       &timeout, nullptr),
              STATUS_TIMEOUT);
    // The signal of a is still there, so the wait that timed out took nothing from the object that
    // was ready.
    EXPECT_EQ(KeReadStateEvent(&a), 1);
}

TEST(Alert, AlertableWaitsReturnAlerted) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::atomic<NTSTATUS> waitResult{STATUS_PENDING}, delayResult{STATUS_PENDING};
    TestThread t("alertable", [&] {
        // The first alert ends this wait and the second ends the delay below. The event itself is
        // not signalled.
        waitResult = WaitForever(&never, TRUE);
        LARGE_INTEGER interval = RelativeMs(60000);
        delayResult = KeDelayExecutionThread(KernelMode, TRUE, &interval);
    });
    PlatformSleepMs(1);
    KeTestAlertThread(t.Thread());
    PlatformSleepMs(1);
    EXPECT_EQ(waitResult, STATUS_ALERTED);
    uint64_t start = ClockNowNs();
    KeTestAlertThread(t.Thread());
    t.Join();
    EXPECT_EQ(delayResult, STATUS_ALERTED);
    // The delay asked for 60 seconds. An unchanged clock shows that the alert cut it short and not
    // the end of the interval.
    EXPECT_EQ(ClockNowNs(), start);
}

TEST(Alert, NonAlertableWaitKeepsTheAlertForLater) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    // The alert is posted before a wait begins, so it has to stay pending on the current thread.
    KeTestAlertThread(KeGetCurrentThread());
    LARGE_INTEGER timeout = RelativeMs(10);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    // The non-alertable wait above left the alert pending. This wait uses it up, so the same call
    // afterwards runs into its timeout.
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, TRUE, &timeout), STATUS_ALERTED);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, TRUE, &timeout), STATUS_TIMEOUT);
}

TEST(DispatcherDeathTest, BlockingWaitAtDispatchLevelIsABugCheck) {
    // The event is unsignalled and the timeout is not zero, so this wait would have to block,
    // which is forbidden at DISPATCH_LEVEL.
    EXPECT_DEATH(
        {
            KEVENT ev;
            KeInitializeEvent(&ev, NotificationEvent, FALSE);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER timeout = RelativeMs(1);
            KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &timeout);
        },
        "STOP: 0x0000000A");
}

TEST(Dispatcher, PollAtDispatchLevelIsAllowed) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A zero timeout can't block, so the raised IRQL is no obstacle.
    EXPECT_EQ(Poll(&ev), STATUS_WAIT_0);
    KeLowerIrql(old);
}

} // namespace
