// Interrupt synchronisation on a modelled card's connected interrupt.
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/tests/PciCardFixture.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace ocq::frame_test {
namespace {

class InterruptSyncTest : public PciCardTest {};

// The card raises its interrupt and the ISR runs on another thread, so the test waits for the line
// to drop before it reads what the ISR recorded.
TEST_F(InterruptSyncTest, ModelInterruptRunsTheIsrOnTheInterruptThreadAtDeviceIrql) {
    RaiseInterrupt();
    // The ISR acknowledges: the line drops.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return !model_.Interrupt().Level(); }, 100));
    EXPECT_EQ(1, Ext().isrCalls.load());
    EXPECT_EQ(Ext().irql, Ext().isrIrql.load());
    EXPECT_GT(Ext().irql, DISPATCH_LEVEL);
    EXPECT_NE(KeGetCurrentThread(), Ext().isrThread.load());
}

// Carries the answer Routine is to give and brings back the IRQL it ran at. The tests start irql
// at 0, below the interrupt's level, so a 0 left afterwards shows that Routine did not run.
struct SyncContext {
    BOOLEAN answer;
    KIRQL irql;
};

BOOLEAN Routine(PVOID context) {
    auto* c = static_cast<SyncContext*>(context);
    c->irql = KeGetCurrentIrql();
    return c->answer;
}

TEST_F(InterruptSyncTest, SynchronizeReportsWhatTheRoutineAnswered) {
    CInterruptSync sync(Ext().interrupt);
    SyncContext yes{TRUE, 0}, no{FALSE, 0};
    EXPECT_EQ(RES_OK, sync.Synchronize(Routine, &yes));
    EXPECT_EQ(Ext().irql, yes.irql);
    EXPECT_EQ(RES_SYNC_FALSE, sync.Synchronize(Routine, &no));
    EXPECT_EQ(RES_INVALID_ARG, sync.Synchronize(nullptr, &yes));
    EXPECT_EQ(RES_INVALID_ARG, sync.Synchronize(Routine, nullptr));
    // The raised level lasted just for the calls.
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
}

TEST_F(InterruptSyncTest, WithoutInterruptNothingRuns) {
    CInterruptSync sync(nullptr);
    EXPECT_EQ(RES_INVALID_ARG, sync.Status());
    SyncContext c{TRUE, 0};
    // Synchronize turns a failed status of either kind into RES_NOT_INITIALIZED, so the result
    // differs from Status().
    EXPECT_EQ(RES_NOT_INITIALIZED, sync.Synchronize(Routine, &c));
    EXPECT_EQ(0, c.irql);
}

TEST_F(InterruptSyncTest, GuardCallsOnlyWithAnInterrupt) {
    CInterruptGuard guard(nullptr);
    SyncContext c{TRUE, 0};
    EXPECT_FALSE(guard.Synchronize(Routine, &c));
    EXPECT_EQ(0, c.irql);
    // The guard keeps no status, so setting the pointer is enough to make the next call run.
    guard.SetInterrupt(Ext().interrupt);
    EXPECT_TRUE(guard.Synchronize(Routine, &c));
    EXPECT_EQ(Ext().irql, c.irql);
    EXPECT_FALSE(guard.Synchronize(Routine, nullptr));
}

} // namespace
} // namespace ocq::frame_test
