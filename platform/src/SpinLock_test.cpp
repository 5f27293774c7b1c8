/*
 * Exercises the spin lock routines through their public calls: the IRQL changes around a hold,
 * blocking under contention, the independence of separate locks, and the bug checks on misuse. The
 * threaded tests compare elapsed virtual time with an exact total, so holds that overlap or queue
 * wrongly change the result. Workers write to locals of the test by reference, so they are joined
 * before those locals are read. The death tests match both the message and the STOP code on
 * stderr.
 */
#include "platform/device/Clock.h"
#include "platform/nt.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq::platform;

TEST(SpinLock, RaisesToDispatchAndRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    EXPECT_TRUE(KeTestSpinLock(&lock));
    // Starts at a value that is no expected IRQL, so the check below proves that the acquire
    // stored the old level.
    KIRQL old = 0xFF;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_FALSE(KeTestSpinLock(&lock));
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    old = KeAcquireSpinLockRaiseToDpc(&lock);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    KeReleaseSpinLock(&lock, old);

    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&lock, &handle);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseInStackQueuedSpinLock(&handle);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, AtDpcLevelVariantsLeaveIrqlAlone) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeAcquireSpinLockAtDpcLevel(&lock);
    // A try on a lock this thread already holds just returns FALSE, because it is a single compare
    // with zero; the blocking acquire would bug check here.
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_TRUE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
}

TEST(SpinLock, ContendersBlockWhileTheHolderStalls) {
    // Two threads take turns on the lock and stall while holding it. The
    // waiter blocks instead of spinning, so virtual time moves on and the
    // holds add up exactly.
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    constexpr int kRounds = 50;
    int shared = 0; // guarded by the lock
    LONG maxInside = 0, inside = 0;
    auto worker = [&] {
        for (int i = 0; i < kRounds; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            LONG now = InterlockedIncrement(&inside);
            if (now > maxInside) maxInside = now;
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            // The read and the write are split by the stall, so a second thread inside the lock
            // would lose an update and leave the sum below 100.
            int seen = shared;
            KeStallExecutionProcessor(50);
            shared = seen + 1;
            InterlockedDecrement(&inside);
            KeReleaseSpinLock(&lock, old);
        }
    };
    uint64_t start = ClockNowNs();
    TestThread a("worker a", worker);
    TestThread b("worker b", worker);
    a.Join();
    b.Join();
    EXPECT_EQ(shared, 2 * kRounds);
    EXPECT_EQ(maxInside, 1);
    // 100 holds of 50 us that never overlap: 2 * 50 * 50000 = 5,000,000 ns.
    EXPECT_EQ(ClockNowNs() - start, 2u * kRounds * 50000);
}

TEST(SpinLock, EachLockIsItsOwn) {
    // Two threads hold two different locks at once: each stalls 100 us
    // inside its own, and the holds overlap (one lock for all would make
    // them take turns, 200 us).
    KSPIN_LOCK locks[2];
    KeInitializeSpinLock(&locks[0]);
    KeInitializeSpinLock(&locks[1]);
    LONG inside = 0, bothInside = 0;
    auto holder = [&](PKSPIN_LOCK lock) {
        // The lock pointer is captured by value because the parameter is gone once holder returns;
        // the counters outlive the threads and stay by reference.
        return [&, lock] {
            KIRQL old;
            KeAcquireSpinLock(lock, &old);
            if (InterlockedIncrement(&inside) == 2) InterlockedExchange(&bothInside, 1);
            KeStallExecutionProcessor(100);
            InterlockedDecrement(&inside);
            KeReleaseSpinLock(lock, old);
        };
    };
    const uint64_t start = ClockNowNs();
    TestThread a("holder a", holder(&locks[0]));
    TestThread b("holder b", holder(&locks[1]));
    a.Join();
    b.Join();
    EXPECT_EQ(bothInside, 1);
    EXPECT_EQ(ClockNowNs() - start, 100000u);
}

// The second acquire finds its own thread as owner in the lock word. Waiting would never end, so
// it stops instead.
TEST(SpinLockDeathTest, ReacquiringAHeldLockIsABugCheck) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "already holds(.|\n)*STOP: 0x0000000F");
}

TEST(SpinLockDeathTest, TakingALockAtDpcLevelFromBelowItIsABugCheck) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "below DISPATCH_LEVEL(.|\n)*STOP: 0x00000009");
}

// A free word is 0, which matches neither form of the caller's ownership, with or without the
// waiters bit.
TEST(SpinLockDeathTest, ReleasingAFreeLockIsABugCheck) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeReleaseSpinLockFromDpcLevel(&lock);
        },
        "does not hold(.|\n)*STOP: 0x00000010");
}

} // namespace
