/*
 * Exercises kernel-style timers and deferred procedure calls against the platform clock. A test
 * puts its KTIMER or KDPC objects on its own stack, arms or queues them, then waits, sleeps or
 * flushes before it reads what the DPC routine left in a record or counter. That order matters
 * because the routines run on another thread and write through a plain context pointer. Elapsed
 * times are compared for equality with no tolerance, so the tests depend on a clock that does not
 * drift with the host's speed.
 */
#include "platform/device/Clock.h"
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace ocq::platform;

// Nanoseconds in a millisecond, the unit of ClockNowNs: 500 * kMs is 500,000,000.
constexpr uint64_t kMs = 1000000;

// A negative due time means relative to now, counted in 100 ns units, 10,000 to the millisecond.
// RelativeMs(500) gives -5,000,000.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// What a DPC saw when it ran. Written on the DPC thread; read by the test
// after a platform wait, which orders it after the DPC.
struct DpcRecord {
    std::vector<uint64_t> times;
    std::vector<KIRQL> irqls;
    std::vector<PVOID> args;
};

// The three vectors grow together, so index i in each describes the same run. Keeping arg1 lets a
// test tell which queue request a run came from.
void RecordDpc(PKDPC, PVOID context, PVOID arg1, PVOID) {
    auto* r = static_cast<DpcRecord*>(context);
    r->times.push_back(ClockNowNs());
    r->irqls.push_back(KeGetCurrentIrql());
    r->args.push_back(arg1);
}

TEST(Timer, FiresExactlyAtItsDueTime) {
    KTIMER timer;
    KDPC dpc;
    DpcRecord record;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &record);
    uint64_t start = ClockNowNs();
    EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(500), &dpc));
    EXPECT_FALSE(KeReadStateTimer(&timer));
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(ClockNowNs() - start, 500 * kMs);
    EXPECT_TRUE(KeReadStateTimer(&timer)); // a notification timer stays signalled
    // A satisfied wait on the timer does not prove that its DPC has run too; the short sleep lets
    // the DPC thread finish before the record is read.
    PlatformSleepMs(1);
    ASSERT_EQ(record.times.size(), 1u);
    EXPECT_EQ(record.times[0], start + 500 * kMs);
    EXPECT_EQ(record.irqls[0], DISPATCH_LEVEL);
    EXPECT_FALSE(KeCancelTimer(&timer)); // already expired
}

TEST(Timer, PeriodicTimerCallsItsDpcUntilCancelled) {
    KTIMER timer;
    KDPC dpc;
    DpcRecord record;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeInitializeDpc(&dpc, RecordDpc, &record);
    uint64_t start = ClockNowNs();
    KeSetTimerEx(&timer, RelativeMs(100), 100, &dpc);
    EXPECT_EQ(KeTestQueuedTimerCount(), 1u);
    // Expiries fall at 100, 200, 300 and 400 ms, and the cancel at 450 comes before the fifth. The
    // later 500 ms sleep would expose any stray call.
    PlatformSleepMs(450);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_EQ(KeTestQueuedTimerCount(), 0u);
    PlatformSleepMs(500);
    ASSERT_EQ(record.times.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(record.times[i], start + (i + 1) * 100 * kMs);
        EXPECT_EQ(record.irqls[i], DISPATCH_LEVEL);
    }
}

TEST(Timer, SetOnAQueuedTimerReArmsAndReportsIt) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    uint64_t start = ClockNowNs();
    EXPECT_FALSE(KeSetTimerEx(&timer, RelativeMs(100), 0, nullptr));
    // The second set replaces the first due time rather than adding a timer: the count stays 1 and
    // the wait ends at 300 ms, not 100.
    EXPECT_TRUE(KeSetTimerEx(&timer, RelativeMs(300), 0, nullptr));
    EXPECT_EQ(KeTestQueuedTimerCount(), 1u);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(ClockNowNs() - start, 300 * kMs);
    EXPECT_EQ(KeTestQueuedTimerCount(), 0u);
}

TEST(Timer, SynchronizationTimerWakesOneWaiterAndResets) {
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeSetTimer(&timer, RelativeMs(10), nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    // The satisfied wait consumed the signal, unlike the notification timer in the first test.
    EXPECT_FALSE(KeReadStateTimer(&timer));
}

TEST(Timer, CancelledTimerNeverFires) {
    KTIMER timer;
    KDPC dpc;
    DpcRecord record;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &record);
    KeSetTimer(&timer, RelativeMs(50), &dpc);
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
    PlatformSleepMs(100);
    EXPECT_TRUE(record.times.empty());
    EXPECT_FALSE(KeReadStateTimer(&timer));
}

TEST(Dpc, RunsInQueueOrderAtDispatchLevel) {
    // A spin lock held by the test keeps the DPC thread from starting on the
    // queue until every DPC is queued.
    static KSPIN_LOCK gate;
    KeInitializeSpinLock(&gate);
    struct Gate {
        static void Routine(PKDPC, PVOID, PVOID, PVOID) {
            // The routine already runs at DISPATCH_LEVEL, so it takes the lock without changing
            // the level, and blocks here until the test releases the gate.
            KeAcquireSpinLockAtDpcLevel(&gate);
            KeReleaseSpinLockFromDpcLevel(&gate);
        }
    };
    KDPC first, dpcs[3];
    DpcRecord record;
    KeInitializeDpc(&first, Gate::Routine, nullptr);
    for (auto& d : dpcs) KeInitializeDpc(&d, RecordDpc, &record);
    KIRQL old;
    KeAcquireSpinLock(&gate, &old);
    EXPECT_TRUE(KeInsertQueueDpc(&first, nullptr, nullptr));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(KeInsertQueueDpc(&dpcs[i], reinterpret_cast<PVOID>(uintptr_t(i)), nullptr));
    // A DPC that is still queued is refused and keeps its first arguments, so the record later
    // shows 1.
    EXPECT_FALSE(KeInsertQueueDpc(&dpcs[1], reinterpret_cast<PVOID>(uintptr_t(7)), nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpcs[2]));
    EXPECT_FALSE(KeRemoveQueueDpc(&dpcs[2]));
    KeReleaseSpinLock(&gate, old);
    KeFlushQueuedDpcs();
    EXPECT_EQ(KeTestQueuedDpcCount(), 0u);
    ASSERT_EQ(record.args.size(), 2u);
    EXPECT_EQ(record.args[0], reinterpret_cast<PVOID>(uintptr_t(0)));
    EXPECT_EQ(record.args[1], reinterpret_cast<PVOID>(uintptr_t(1))); // not the refused 7
    EXPECT_EQ(record.irqls[0], DISPATCH_LEVEL);
}

TEST(Dpc, FlushWaitsForTheRunningDpc) {
    struct Slow {
        static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
            // The stall is given in microseconds: 40 of them are the 40,000 ns expected below.
            KeStallExecutionProcessor(40);
            *static_cast<bool*>(context) = true;
        }
    };
    bool done = false;
    KDPC dpc;
    KeInitializeDpc(&dpc, Slow::Routine, &done);
    uint64_t start = ClockNowNs();
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_TRUE(done);
    EXPECT_EQ(ClockNowNs() - start, 40000u);
}

TEST(Dpc, RoutineMayRequeueItself) {
    struct Counter {
        static void Routine(PKDPC dpc, PVOID context, PVOID, PVOID) {
            // Inserting the same KDPC works because it has left the queue before its routine is
            // called. Runs one and two requeue, and the third stops at 3.
            if (++*static_cast<int*>(context) < 3) KeInsertQueueDpc(dpc, nullptr, nullptr);
        }
    };
    int count = 0;
    KDPC dpc;
    KeInitializeDpc(&dpc, Counter::Routine, &count);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    PlatformSleepMs(1);
    EXPECT_EQ(count, 3);
}

} // namespace

namespace {
using namespace ocq::platform;

void CountTicks(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }

TEST(Timer, LongSleepBesideAPeriodicTimerIsNotAHang) {
    // The 5000 ms sleep is longer than this idle limit, so the test passes only if the 100 ms
    // ticks keep the sleep from being taken for a hang.
    ClockTestSetIdleLimitMs(1000);
    KTIMER timer;
    KDPC dpc;
    int ticks = 0;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, CountTicks, &ticks);
    LARGE_INTEGER due;
    due.QuadPart = -100 * 10000;
    KeSetTimerEx(&timer, due, 100, &dpc);
    PlatformSleepMs(5000);
    KeCancelTimer(&timer);
    // The tick due at 5000 ms coincides with the end of the sleep; flushing lets it finish, which
    // makes 50 rather than 49.
    KeFlushQueuedDpcs();
    ClockTestSetIdleLimitMs(3600 * 1000);
    EXPECT_EQ(ticks, 50);
}

} // namespace
