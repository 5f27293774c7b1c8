/*
 * Arms COsTimer objects with callbacks that record how often, when and at which IRQL they ran,
 * then sleeps and compares the records with the requested periods. The result of Start is checked
 * along the way: 1 from idle, 0 when re-armed, stopped or refused. The timer keeps a bare pointer
 * to its callback, so the timer has to be deleted before the callback goes away.
 */
#include "driver/frame/os/OsTimer.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/testing/KernelHooks.h"

#include <atomic>
#include <vector>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;

constexpr uint64_t kMs = 1000000;

// Records every call: the clock time and the IRQL it ran at.
class RecordingCallback : public CTimerCallback {
public:
    void OnTimer() override {
        // Once false it stays false, so a single call at another IRQL is still visible at the end
        // of the test.
        irqlOk = irqlOk && KeGetCurrentIrql() == DISPATCH_LEVEL;
        uint64_t now = ClockNowNs();
        lastNs = now;
        // The first call's time is written before the count that tells the
        // test thread a call came.
        if (calls.load() == 0) firstNs = now;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<bool> irqlOk{true};
    std::atomic<uint64_t> firstNs{0};
    std::atomic<uint64_t> lastNs{0};
};

class OsTimerTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        timer = new COsTimer();
        ASSERT_NE(timer, nullptr);
    }
    void TearDown() override {
        // Runs before the callback member is destroyed. A null timer, left by a test that deleted
        // it itself, is harmless to delete.
        delete timer;
        PoolCheckedTest::TearDown();
    }
    COsTimer* timer = nullptr;
    RecordingCallback callback;
};

TEST_F(OsTimerTest, OneShotFiresWhenTheClockReachesItsDueTime) {
    uint64_t start = ClockNowNs();
    EXPECT_EQ(timer->Start(500, FALSE, &callback), 1u);
    // One millisecond short of the due time, nothing may have fired yet.
    PlatformSleepMs(499);
    EXPECT_EQ(callback.calls, 0);
    ASSERT_TRUE(PlatformWaitFor([&] { return callback.calls > 0; }, 10));
    EXPECT_GE(callback.firstNs - start, 500 * kMs);
    EXPECT_LT(callback.firstNs - start, 501 * kMs);
    // Four more periods of 500 ms: a timer that repeated would show up in the count.
    PlatformSleepMs(2000);
    EXPECT_EQ(callback.calls, 1);
    EXPECT_TRUE(callback.irqlOk);
}

TEST_F(OsTimerTest, PeriodicTimerCallsBackAtDispatchLevelUntilStopped) {
    EXPECT_EQ(timer->Start(100, TRUE, &callback), 1u);
    // Halfway between the tenth expiry at 1000 ms and the eleventh at 1100 ms, so the count is
    // exactly 10.
    PlatformSleepMs(1050);
    EXPECT_EQ(callback.calls, 10);
    EXPECT_TRUE(callback.irqlOk);

    // Period 0 cancels, but Start looks at the callback first, so stopping needs a non-null one as
    // well.
    EXPECT_EQ(timer->Start(0, TRUE, &callback), 0u);
    int stoppedAt = callback.calls;
    PlatformSleepMs(1000);
    EXPECT_EQ(callback.calls, stoppedAt);
}

TEST_F(OsTimerTest, RearmingAQueuedTimerAnswersZeroAndMovesTheDueTime) {
    uint64_t start = ClockNowNs();
    EXPECT_EQ(timer->Start(300, FALSE, &callback), 1u);
    PlatformSleepMs(100);
    // At 100 ms the timer is still queued, so the answer is 0 and the due time moves from 300 ms
    // to 400 ms.
    EXPECT_EQ(timer->Start(300, FALSE, &callback), 0u);
    // Now at 350 ms: past the old due time and before the new one.
    PlatformSleepMs(250);
    EXPECT_EQ(callback.calls, 0);
    ASSERT_TRUE(PlatformWaitFor([&] { return callback.calls > 0; }, 100));
    EXPECT_GE(callback.firstNs - start, 400 * kMs);
    // Fired and idle again: the next start reports an idle timer.
    EXPECT_EQ(timer->Start(50, FALSE, &callback), 1u);
    ASSERT_TRUE(PlatformWaitFor([&] { return callback.calls > 1; }, 100));
}

TEST_F(OsTimerTest, PeriodsOutOfRangeNullCallbacksAndRaisedCallersArmNothing) {
    // The tests below compare against this count, so timers queued elsewhere do not matter.
    size_t queued = platform::KeTestQueuedTimerCount();
    EXPECT_EQ(timer->Start(20001, FALSE, &callback), 0u);
    EXPECT_EQ(timer->Start(100, FALSE, nullptr), 0u);
    {
        IrqlScope apc(APC_LEVEL);
        EXPECT_EQ(timer->Start(100, FALSE, &callback), 0u);
    }
    EXPECT_EQ(platform::KeTestQueuedTimerCount(), queued);
    PlatformSleepMs(500);
    EXPECT_EQ(callback.calls, 0);
    // The longest period is accepted.
    EXPECT_EQ(timer->Start(20000, FALSE, &callback), 1u);
    // This timer is still queued when the test ends; the destructor called from TearDown cancels
    // it.
    EXPECT_EQ(platform::KeTestQueuedTimerCount(), queued + 1);
}

TEST_F(OsTimerTest, DeletingARunningTimerStopsIt) {
    EXPECT_EQ(timer->Start(10, TRUE, &callback), 1u);
    // Between the fifth and sixth expiry, so the timer is in the middle of its run when it is
    // deleted.
    PlatformSleepMs(55);
    delete timer;
    timer = nullptr;
    // Read after the delete: at PASSIVE_LEVEL the destructor waits for a DPC it could not dequeue,
    // so the count has settled.
    int calls = callback.calls;
    PlatformSleepMs(200);
    EXPECT_EQ(callback.calls, calls);
}

TEST_F(OsTimerTest, TimeIsTheTickCountTimesTheIncrement) {
    ULONGLONG first = 0;
    timer->GetTime100ns(&first);
    PlatformSleepMs(1000);
    ULONGLONG second = 0;
    timer->GetTime100ns(&second);
    // One second, give or take the 15.625 ms tick.
    EXPECT_GE(second - first, 10000000u - 156250u);
    // One second is 10,000,000 units of 100 ns, and one tick of 15.625 ms is 156,250 of them.
    EXPECT_LE(second - first, 10000000u + 156250u);
    EXPECT_EQ(second % KeQueryTimeIncrement(), 0u);
    timer->GetTime100ns(nullptr);
}

// A callback that deletes its own timer at its first call.
class SelfDeletingCallback : public CTimerCallback {
public:
    void OnTimer() override {
        ++calls;
        // This runs inside the timer's DPC at DISPATCH_LEVEL, where the destructor skips the
        // flush. It works because DpcRoutine does not touch the timer after OnTimer returns.
        delete owner;
        owner = nullptr;
    }
    COsTimer* owner = nullptr;
    std::atomic<int> calls{0};
};

TEST_F(OsTimerTest, ACallbackMayDeleteItsOwnTimer) {
    SelfDeletingCallback selfDeleting;
    selfDeleting.owner = new COsTimer();
    ASSERT_NE(selfDeleting.owner, nullptr);
    EXPECT_EQ(selfDeleting.owner->Start(20, TRUE, &selfDeleting), 1u);
    // At 20 ms a period, a timer that survived would have called about ten times by now.
    PlatformSleepMs(200);
    EXPECT_EQ(selfDeleting.calls, 1);
}
} // namespace
