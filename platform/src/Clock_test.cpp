#include "platform/device/Clock.h"
#include "platform/internal/Scheduler.h"
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace ocq::platform;
using std::chrono::steady_clock;

constexpr uint64_t kMs = 1000000;

LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

double RealSecondsSince(steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(Clock, LongTimedWaitTimesOutAtOnceInRealTime) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    auto realStart = steady_clock::now();
    uint64_t start = ClockNowNs();
    LARGE_INTEGER timeout = RelativeMs(15000);
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    EXPECT_EQ(ClockNowNs() - start, 15000 * kMs);
    // Far below the 15 s a real wait takes, however loaded the machine.
    EXPECT_LT(RealSecondsSince(realStart), 7.5);
}

TEST(Clock, RepeatedDelaysTakeNoRealTime) {
    auto realStart = steady_clock::now();
    uint64_t start = ClockNowNs();
    for (int i = 0; i < 10; ++i) {
        LARGE_INTEGER interval = RelativeMs(4000);
        EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    }
    EXPECT_EQ(ClockNowNs() - start, 40000 * kMs);
    EXPECT_LT(RealSecondsSince(realStart), 20.0); // a real delay takes 40 s
}

TEST(Clock, AbsoluteTimeOutUsesSystemTime) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    uint64_t start = ClockNowNs();
    LARGE_INTEGER deadline;
    deadline.QuadPart = now.QuadPart + 250 * 10000; // 250 ms from now
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &deadline),
              STATUS_TIMEOUT);
    // System time has 100 ns steps; the clock counts ns.
    uint64_t expected = static_cast<uint64_t>(deadline.QuadPart - kBootSystemTime) * 100;
    EXPECT_EQ(ClockNowNs(), expected);
    EXPECT_LE(ClockNowNs() - start, 250 * kMs);
    EXPECT_GT(ClockNowNs() - start, 250 * kMs - 100);
    // An absolute time already past polls.
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &now), STATUS_TIMEOUT);
    EXPECT_EQ(ClockNowNs(), expected);
}

TEST(Clock, StallLetsClockTimePass) {
    uint64_t start = ClockNowNs();
    KeStallExecutionProcessor(50);
    EXPECT_EQ(ClockNowNs() - start, 50000u);
}

// A thread that stalls alone passes the clock on by itself (no switch to the
// clock thread), yet every event falls at its time, before the thread sees
// the clock past it.
TEST(Clock, ManyShortStallsKeepTheClockExactAndEventsInOrder) {
    const uint64_t start = ClockNowNs();
    std::atomic<uint64_t> firedAt{0};
    ClockScheduleEvent(start + 1500500, [&] { firedAt = ClockNowNs(); });
    bool seenBeforeEvent = false;
    for (int i = 0; i < 3000; ++i) {
        KeStallExecutionProcessor(1);
        if (ClockNowNs() >= start + 1500500 && firedAt.load() == 0) seenBeforeEvent = true;
    }
    EXPECT_EQ(ClockNowNs() - start, 3000000u);
    EXPECT_EQ(firedAt.load(), start + 1500500);
    EXPECT_FALSE(seenBeforeEvent);
}

TEST(Clock, EventFiresAtItsTimeAndCanBeCancelled) {
    uint64_t start = ClockNowNs();
    std::vector<std::pair<int, uint64_t>> fired; // written on the clock thread
    ClockEventId first = ClockScheduleEvent(start + 300 * kMs, [&] { fired.push_back({1, ClockNowNs()}); });
    ClockEventId cancelled = ClockScheduleEvent(start + 200 * kMs, [&] { fired.push_back({2, ClockNowNs()}); });
    ClockEventId tie = ClockScheduleEvent(start + 300 * kMs, [&] { fired.push_back({3, ClockNowNs()}); });
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(ClockCancelEvent(cancelled));
    PlatformSleepMs(1000);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, start + 300 * kMs));
    EXPECT_EQ(fired[1], std::make_pair(3, start + 300 * kMs)); // ties in scheduling order
    EXPECT_FALSE(ClockCancelEvent(first));
    EXPECT_FALSE(ClockCancelEvent(tie));
}

TEST(Clock, EventInThePastRunsAtOnce) {
    bool ran = false;
    ClockScheduleEvent(0, [&] { ran = true; });
    PlatformSleepMs(1);
    EXPECT_TRUE(ran);
}

TEST(Clock, WaitForPollsOnClockTime) {
    uint64_t start = ClockNowNs();
    uint64_t due = start + 35 * kMs;
    EXPECT_TRUE(PlatformWaitFor([&] { return ClockNowNs() >= due; }, 100, 10));
    EXPECT_EQ(ClockNowNs() - start, 40 * kMs);
    start = ClockNowNs();
    EXPECT_FALSE(PlatformWaitFor([] { return false; }, 50, 10));
    EXPECT_EQ(ClockNowNs() - start, 50 * kMs);
}

TEST(Clock, TimeQueriesFollowTheClock) {
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
    LARGE_INTEGER ticks0, sys0, freq;
    KeQueryTickCount(&ticks0);
    KeQuerySystemTime(&sys0);
    ULONGLONG interrupt0 = KeQueryInterruptTime();
    LARGE_INTEGER perf0 = KeQueryPerformanceCounter(&freq);
    EXPECT_EQ(freq.QuadPart, 10000000);
    EXPECT_EQ(interrupt0, ClockNowNs() / 100);
    EXPECT_EQ(sys0.QuadPart, kBootSystemTime + static_cast<LONGLONG>(interrupt0));

    PlatformSleepMs(1000);
    LARGE_INTEGER ticks1, sys1;
    KeQueryTickCount(&ticks1);
    KeQuerySystemTime(&sys1);
    EXPECT_EQ(KeQueryInterruptTime() - interrupt0, 10000000u);
    EXPECT_EQ(sys1.QuadPart - sys0.QuadPart, 10000000);
    EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - perf0.QuadPart, 10000000);
    EXPECT_EQ(ticks1.QuadPart, static_cast<LONGLONG>(KeQueryInterruptTime() / 156250));
    EXPECT_GE(ticks1.QuadPart - ticks0.QuadPart, 63); // 1 s = 64 ticks, give or take a boundary
    EXPECT_LE(ticks1.QuadPart - ticks0.QuadPart, 65);
}

TEST(Clock, RealModeWaitsInRealTime) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    ClockSetMode(ClockMode::Real);
    auto realStart = steady_clock::now();
    uint64_t start = ClockNowNs();
    LARGE_INTEGER timeout = RelativeMs(20);
    NTSTATUS status = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    double real = RealSecondsSince(realStart);
    uint64_t passed = ClockNowNs() - start;
    ClockSetMode(ClockMode::Virtual);
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_GE(real, 0.020);
    EXPECT_GE(passed, 20 * kMs);
    // Back in virtual mode the clock continues from where real mode left it.
    EXPECT_GE(ClockNowNs(), start + passed);
}

// In real time a host that keeps the clock's thread from running (here an
// event that holds the thread up, as a descheduled thread would) stops the
// clock a little past the next event the thread owes, instead of letting
// time run on and the owed events come out in a burst once the thread runs
// again; the time it stood still is reported.
TEST(Clock, RealTimeStandsStillWhileTheClockThreadIsHeldUp) {
    constexpr uint64_t kSlack = 2 * kMs; // the clock thread's ordinary lateness
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    std::atomic<uint64_t> ranAt{0};
    ClockSetMode(ClockMode::Real);
    const uint64_t heldBefore = ClockHeldNs();
    const uint64_t start = ClockNowNs();
    ClockScheduleEvent(start, [&] {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    const uint64_t due = start + 1 * kMs;
    ClockScheduleEvent(due, [&] { ranAt = ClockNowNs(); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t during = ClockNowNs();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    while (ranAt == 0) std::this_thread::yield();
    const uint64_t after = ClockNowNs();
    const uint64_t held = ClockHeldNs() - heldBefore;
    ClockSetMode(ClockMode::Virtual);
    // While the thread owed the event, time stood a little past its due
    // time (had it run on, the event would have come out 30 ms late, in a
    // burst with everything else due meanwhile), and it goes on from there.
    // (How soon after its due time the event then runs depends on when the
    // host lets the released thread run, so it is not asked here.)
    EXPECT_LE(during, due + kSlack);
    EXPECT_GE(ranAt.load(), due);
    EXPECT_GE(after, during); // time never goes back
    EXPECT_GE(held, 30 * kMs - 1 * kMs - kSlack);
}

TEST(ClockDeathTest, WaitNobodyCanEndIsReportedAsHang) {
    EXPECT_DEATH(
        {
            ClockTestSetHangGraceMs(10);
            KEVENT never;
            KeInitializeEvent(&never, SynchronizationEvent, FALSE);
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
        },
        "PLATFORM HANG(.|\n)*'gtest main' \\(client\\): waits for synchronization event");
}

} // namespace

namespace {
using namespace ocq::platform;

void NothingToDo(PKDPC, PVOID, PVOID, PVOID) {}

TEST(ClockDeathTest, BlockedTestKeptAliveOnlyByAPeriodicTimerIsReportedAsHang) {
    EXPECT_DEATH(
        {
            ClockTestSetIdleLimitMs(1000);
            static KTIMER timer;
            static KDPC dpc;
            KeInitializeTimer(&timer);
            KeInitializeDpc(&dpc, NothingToDo, nullptr);
            LARGE_INTEGER due;
            due.QuadPart = -10 * 10000;
            KeSetTimerEx(&timer, due, 10, &dpc);
            KEVENT never;
            KeInitializeEvent(&never, NotificationEvent, FALSE);
            KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr);
        },
        "PLATFORM HANG(.|\n)*only timers(.|\n)*'DPC thread' \\(service\\): idle");
}

} // namespace
