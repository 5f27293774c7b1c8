/*
 * Runs the timers, lock and waits against the platform's clock and interrupt levels. Timer tests
 * hand a Recorder to the timer as context, let time pass and compare the number and time of the
 * calls. The fixtures create a fresh timer or lock for each test and destroy it afterwards.
 * Elapsed times are checked against a lower and an upper bound, so both early and late returns
 * show up.
 */
#include "driver/components/decoders/ComponentOs.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"

#include <atomic>
#include <vector>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;

// Clock readings are in nanoseconds; these give the length of a microsecond and a millisecond in
// that unit.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;

// Collects what the timer callback sees. The callback writes while the test thread reads, so the
// counters and flags are atomic; seenTimer is a plain pointer and relies on being written before
// the count.
struct Recorder {
    std::atomic<int> calls{0};
    std::atomic<bool> atDispatch{true};
    std::atomic<uint64_t> firstNs{0};
    ComponentTimer* seenTimer = nullptr;
    static void Callback(PVOID context, ComponentTimer* timer) {
        auto* self = static_cast<Recorder*>(context);
        // Once false it stays false, so a single call at the wrong level is enough to fail the
        // test.
        self->atDispatch = self->atDispatch && KeGetCurrentIrql() == DISPATCH_LEVEL;
        // The first call's time and timer are written before the count that
        // publishes them: the test thread reads them once it sees a call.
        if (self->calls.load() == 0) {
            self->firstNs = ClockNowNs();
            self->seenTimer = timer;
        }
        self->calls.fetch_add(1);
    }
};

// The interval arguments go milliseconds first, then seconds, for the due time and then for the
// period, matching the order of the fields.
ComponentTimerSettings Settings(Recorder* recorder, ULONG dueMs, ULONG dueS, ULONG periodMs,
                                ULONG periodS) {
    return {&Recorder::Callback, recorder, dueMs, dueS, periodMs, periodS};
}

class ComponentTimerTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        ASSERT_EQ(ComponentOs_TimerCreate(&timer), RES_OK);
    }
    void TearDown() override {
        // A test that gets rid of the timer itself must set the pointer to null, or it would be
        // destroyed a second time here.
        if (timer) {
            EXPECT_EQ(ComponentOs_TimerDestroy(timer), RES_OK);
        }
        PoolCheckedTest::TearDown();
    }
    ComponentTimer* timer = nullptr;
    Recorder recorder;
};

TEST_F(ComponentTimerTest, InitChecksTheSettings) {
    struct Case {
        ULONG dueMs, dueS, periodMs, periodS;
        RESULT expected;
    };
    const Case cases[] = {
        {9, 0, 0, 0, RES_INVALID_ARG},     // shorter than 10 ms
        {10, 0, 0, 0, RES_OK},             // the shortest timer
        {5, 1, 0, 0, RES_OK},              // 1005 ms
        {0, 3, 0, 0, RES_INVALID_ARG},     // more than 2 s
        {500, 0, 400, 0, RES_INVALID_ARG}, // period differs from the due time
        {500, 0, 0, 1, RES_INVALID_ARG},
        {500, 0, 500, 0, RES_OK},          // periodic every 500 ms
    };
    // All cases use the same timer, so those after the first accepted one also run Init on a timer
    // that is already initialised.
    for (const Case& c : cases) {
        ComponentTimerSettings s = Settings(&recorder, c.dueMs, c.dueS, c.periodMs, c.periodS);
        EXPECT_EQ(ComponentOs_TimerInit(timer, &s), c.expected)
            << c.dueMs << " ms " << c.dueS << " s, period " << c.periodMs << " ms " << c.periodS;
    }
    ComponentTimerSettings s = Settings(&recorder, 10, 0, 0, 0);
    EXPECT_EQ(ComponentOs_TimerInit(nullptr, &s), RES_INVALID_ARG);
    EXPECT_EQ(ComponentOs_TimerInit(timer, nullptr), RES_INVALID_ARG);
}

TEST_F(ComponentTimerTest, SecondsAndMillisecondsMakeOneInterval) {
    ComponentTimerSettings s = Settings(&recorder, 5, 1, 0, 0);
    ASSERT_EQ(ComponentOs_TimerInit(timer, &s), RES_OK);
    uint64_t start = ClockNowNs();
    ASSERT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    // Stops 1 ms short of the expected expiry, to show that the timer has not fired early.
    PlatformSleepMs(1004);
    EXPECT_EQ(recorder.calls, 0);
    ASSERT_TRUE(PlatformWaitFor([&] { return recorder.calls > 0; }, 10));
    // 1 s and 5 ms make 1005 ms. The window is 1 ms wide, so a timer that used only one of the two
    // fields would miss it.
    EXPECT_GE(recorder.firstNs - start, 1005 * kMs);
    EXPECT_LT(recorder.firstNs - start, 1006 * kMs);
    EXPECT_EQ(recorder.seenTimer, timer);
    // Long enough for two more intervals of 1005 ms, so a timer that repeated by mistake would be
    // caught.
    PlatformSleepMs(3000);
    EXPECT_EQ(recorder.calls, 1); // one-shot
}

TEST_F(ComponentTimerTest, PeriodicTimerFiresAtDispatchLevelUntilCancelled) {
    ComponentTimerSettings s = Settings(&recorder, 500, 0, 500, 0);
    ASSERT_EQ(ComponentOs_TimerInit(timer, &s), RES_OK);
    ASSERT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    // Expiries fall at 500, 1000, 1500 and 2000 ms. Stopping at 2250, halfway to the fifth, leaves
    // room on both sides of the expected four.
    PlatformSleepMs(2250);
    EXPECT_EQ(recorder.calls, 4);
    EXPECT_TRUE(recorder.atDispatch);
    // Still armed: Start re-arms and says so.
    EXPECT_EQ(ComponentOs_TimerStart(timer), RES_BUSY);
    EXPECT_EQ(ComponentOs_TimerCancel(timer), RES_OK);
    int stoppedAt = recorder.calls;
    // Six periods pass without a call if the cancel took hold.
    PlatformSleepMs(3000);
    EXPECT_EQ(recorder.calls, stoppedAt);
    // Cancelled timers keep their settings and start again.
    EXPECT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    // One 500 ms interval with 100 ms to spare; the count only has to rise above the one noted at
    // the cancel.
    ASSERT_TRUE(PlatformWaitFor([&] { return recorder.calls > stoppedAt; }, 600));
    EXPECT_EQ(ComponentOs_TimerCancel(timer), RES_OK);
    EXPECT_EQ(ComponentOs_TimerCancel(timer), RES_OK); // harmless when idle
}

TEST_F(ComponentTimerTest, InitAbovePassiveLevelOnlyTakesTheSettings) {
    ComponentTimerSettings s = Settings(&recorder, 20, 0, 0, 0);
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        EXPECT_EQ(ComponentOs_TimerInit(timer, &s), RES_WRONG_STATE);
    }
    // The settings were stored although Init reported RES_WRONG_STATE, because this timer had
    // never been initialised.
    EXPECT_EQ(timer->Settings.DueMs, 20u);
    // Nothing initialised: the timer cannot be armed.
    EXPECT_EQ(ComponentOs_TimerStart(timer), RES_NOT_INITIALIZED);
    EXPECT_EQ(ComponentOs_TimerStart(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(ComponentOs_TimerCancel(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(ComponentOs_TimerDestroy(nullptr), RES_INVALID_ARG);
}

// Replaces a running 10 ms periodic timer with a 100 ms one-shot that reports to another recorder.
// This tells calls of the old setup from calls of the new one.
TEST_F(ComponentTimerTest, RepeatedInitOfAnArmedTimerStopsItFirst) {
    ComponentTimerSettings fast = Settings(&recorder, 10, 0, 10, 0);
    ASSERT_EQ(ComponentOs_TimerInit(timer, &fast), RES_OK);
    ASSERT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    PlatformSleepMs(55);
    Recorder second;
    ComponentTimerSettings slow = Settings(&second, 100, 0, 0, 0);
    ASSERT_EQ(ComponentOs_TimerInit(timer, &slow), RES_OK);
    int calls = recorder.calls;
    // Thirty periods of the old timer and three intervals of the new one, so a leftover expiry of
    // either would be counted.
    PlatformSleepMs(300);
    EXPECT_EQ(recorder.calls, calls);
    EXPECT_EQ(second.calls, 0); // initialised, not armed
    EXPECT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    // The one-shot has to fire before the second recorder goes out of scope, since the timer holds
    // a pointer to it.
    ASSERT_TRUE(PlatformWaitFor([&] { return second.calls == 1; }, 200));
}

TEST_F(ComponentTimerTest, DestroyingAPeriodicTimerStopsIt) {
    ComponentTimerSettings s = Settings(&recorder, 10, 0, 10, 0);
    ASSERT_EQ(ComponentOs_TimerInit(timer, &s), RES_OK);
    ASSERT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    PlatformSleepMs(35);
    EXPECT_EQ(ComponentOs_TimerDestroy(timer), RES_OK);
    timer = nullptr;
    // Read after Destroy has returned. It waits for a running DPC, so no late call can raise the
    // count afterwards.
    int calls = recorder.calls;
    PlatformSleepMs(200);
    EXPECT_EQ(recorder.calls, calls);
}

// A callback that destroys its own timer at its first call.
struct SelfDestroying {
    std::atomic<int> calls{0};
    // Starts at a value other than RES_OK, so a success seen later must come from the call to
    // Destroy.
    std::atomic<RESULT> result{0xFFFFFFFF};
    static void Callback(PVOID context, ComponentTimer* timer) {
        auto* self = static_cast<SelfDestroying*>(context);
        ++self->calls;
        // The timer is already freed when the result is stored. That works because the result
        // lives in the test's own object, not in the timer.
        self->result = ComponentOs_TimerDestroy(timer);
    }
};

TEST_F(ComponentTimerTest, ACallbackMayDestroyItsOwnTimer) {
    SelfDestroying owner;
    // Periodic on purpose: a timer that survived its own destruction would fire about nine more
    // times within the 200 ms below.
    ComponentTimerSettings s{&SelfDestroying::Callback, &owner, 20, 0, 20, 0};
    ASSERT_EQ(ComponentOs_TimerInit(timer, &s), RES_OK);
    ASSERT_EQ(ComponentOs_TimerStart(timer), RES_OK);
    // The callback frees the timer through its own argument, so the fixture must no longer hold
    // the pointer.
    timer = nullptr;
    PlatformSleepMs(200);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(owner.result, RES_OK);
}

TEST(ComponentTimerCreateTest, CreateReportsNullOutputAndExhaustedMemory) {
    EXPECT_EQ(ComponentOs_TimerCreate(nullptr), RES_NULL_ARG);
    // A marker that is never dereferenced; finding it unchanged shows that a failed Create leaves
    // the output alone.
    ComponentTimer* untouched = reinterpret_cast<ComponentTimer*>(0x1234);
    // Makes the next allocation fail, which is the one inside Create. It is set again before the
    // lock is tried.
    platform::PoolFailNthAllocation(1);
    EXPECT_EQ(ComponentOs_TimerCreate(&untouched), RES_NO_MEMORY);
    EXPECT_EQ(untouched, reinterpret_cast<ComponentTimer*>(0x1234));
    ComponentLock* lock = nullptr;
    platform::PoolFailNthAllocation(1);
    EXPECT_EQ(ComponentOs_LockCreate(&lock), RES_NO_MEMORY);
    EXPECT_EQ(ComponentOs_LockCreate(nullptr), RES_NULL_ARG);
    // Ends the forced failures so that they cannot reach later tests.
    platform::PoolResetFailureInjection();
}

class ComponentLockTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        ASSERT_EQ(ComponentOs_LockCreate(&lock), RES_OK);
    }
    void TearDown() override {
        EXPECT_EQ(ComponentOs_LockDestroy(lock), RES_OK);
        PoolCheckedTest::TearDown();
    }
    ComponentLock* lock = nullptr;
};

TEST_F(ComponentLockTest, AcquireRaisesToDispatchAndReleaseReturnsToTheSavedLevel) {
    // Starting at DISPATCH_LEVEL matters too: the saved level is then DISPATCH_LEVEL itself, and
    // Release must not drop below it.
    for (KIRQL from : {(KIRQL)PASSIVE_LEVEL, (KIRQL)APC_LEVEL, (KIRQL)DISPATCH_LEVEL}) {
        IrqlScope scope(from);
        ASSERT_EQ(ComponentOs_LockAcquire(lock), RES_OK);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        ASSERT_EQ(ComponentOs_LockRelease(lock), RES_OK);
        EXPECT_EQ(KeGetCurrentIrql(), from);
    }
}

TEST_F(ComponentLockTest, WrongLevelsAreRefusedWithoutEffect) {
    // The lock has not been taken yet. The level check refuses the call before the spin lock is
    // touched.
    EXPECT_EQ(ComponentOs_LockRelease(lock), RES_WRONG_STATE); // at PASSIVE_LEVEL
    {
        IrqlScope device(DISPATCH_LEVEL + 1);
        EXPECT_EQ(ComponentOs_LockAcquire(lock), RES_WRONG_STATE);
    }
    // A holder that dropped below DISPATCH_LEVEL cannot release; the lock stays held.
    ASSERT_EQ(ComponentOs_LockAcquire(lock), RES_OK);
    // Lowers the level by hand while the lock is held, only to reach the refusal in Release.
    KeLowerIrql(PASSIVE_LEVEL);
    EXPECT_EQ(ComponentOs_LockRelease(lock), RES_WRONG_STATE);
    // KeTestSpinLock returns FALSE for a lock that is held, so the refused Release did not let go
    // of it.
    EXPECT_TRUE(KeTestSpinLock(&lock->SpinLock) == FALSE);
    KIRQL ignored;
    KeRaiseIrql(DISPATCH_LEVEL, &ignored);
    EXPECT_EQ(ComponentOs_LockRelease(lock), RES_OK);
    // Release goes back to the level saved by Acquire, which was PASSIVE_LEVEL; the level returned
    // by the manual raise plays no part.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(ComponentOs_LockAcquire(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(ComponentOs_LockRelease(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(ComponentOs_LockDestroy(nullptr), RES_INVALID_ARG);
}

class ComponentWaitTest : public PoolCheckedTest {};

TEST_F(ComponentWaitTest, SleepTakesOneTo4000MsAtPassiveOrApcLevel) {
    // Zero, a negative value and one above the maximum are refused before any wait, so the clock
    // must not have moved at all.
    for (LONG ms : {0, -5, 4001}) {
        uint64_t start = ClockNowNs();
        EXPECT_EQ(ComponentOs_Sleep(ms), RES_INVALID_ARG) << ms;
        EXPECT_EQ(ClockNowNs(), start);
    }
    uint64_t start = ClockNowNs();
    // The upper limit itself is accepted and waited in full.
    EXPECT_EQ(ComponentOs_Sleep(4000), RES_OK);
    EXPECT_GE(ClockNowNs() - start, 4000 * kMs);
    EXPECT_LT(ClockNowNs() - start, 4001 * kMs);
    {
        IrqlScope apc(APC_LEVEL);
        EXPECT_EQ(ComponentOs_Sleep(5), RES_OK);
    }
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        EXPECT_EQ(ComponentOs_Sleep(5), RES_IRQL_TOO_HIGH);
    }
}

TEST_F(ComponentWaitTest, DelayAtDispatchLevelIsOneTenMicrosecondStall) {
    uint64_t start = ClockNowNs();
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        // Asks for 80 ms but gets one 10-microsecond step, and still reports success.
        EXPECT_EQ(ComponentOs_Delay(80), RES_OK);
    }
    EXPECT_GE(ClockNowNs() - start, 10 * kUs);
    EXPECT_LT(ClockNowNs() - start, 20 * kUs); // one step, not 80 ms

    start = ClockNowNs();
    // The same request at PASSIVE_LEVEL takes the whole 80 ms, so the level alone decides which
    // wait runs.
    EXPECT_EQ(ComponentOs_Delay(80), RES_OK);
    EXPECT_GE(ClockNowNs() - start, 80 * kMs);
    EXPECT_LT(ClockNowNs() - start, 81 * kMs);
}

TEST_F(ComponentWaitTest, StallBusyWaitsTheWholeTime) {
    uint64_t start = ClockNowNs();
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        // 3 ms is 300 steps of 10 microseconds; unlike Delay, Stall keeps to the requested time at
        // DISPATCH_LEVEL.
        EXPECT_EQ(ComponentOs_Stall(3), RES_OK);
    }
    EXPECT_GE(ClockNowNs() - start, 3 * kMs);
    EXPECT_LT(ClockNowNs() - start, 4 * kMs);
    // Zero runs no steps and still succeeds.
    EXPECT_EQ(ComponentOs_Stall(0), RES_OK);
}
} // namespace
