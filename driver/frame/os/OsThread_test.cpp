/*
 * Drives one COsThread through start, join, exit and priority calls, using a routine whose
 * behaviour each test sets in a Work record. Routine writes what it saw into that record from the
 * new thread, and the test reads it back, mostly after Join has returned. The Work must outlive
 * the thread that uses it, so the thread is joined before its record goes out of scope.
 */
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/testing/KernelHooks.h"

#include <atomic>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;

constexpr uint64_t kMs = 1000000;

struct Work {
    COsThread* thread = nullptr;
    LONG runMs = 0;             // clock time the routine takes
    bool exitExplicitly = true; // end through Exit, else by returning
    std::atomic<int> runs{0};
    std::atomic<int> afterExit{0};
    std::atomic<uint64_t> endNs{0};
    // Starts at the highest level, so a routine that never stored its IRQL cannot pass for one
    // that ran at PASSIVE_LEVEL.
    std::atomic<KIRQL> irql{HIGH_LEVEL};
    std::atomic<PKTHREAD> self{nullptr};
    // Not atomic: the routine writes it, and the test reads it only after Join.
    RESULT restartFromItself = 0;
    bool tryRestart = false;
};

void Routine(PVOID context) {
    auto* work = static_cast<Work*>(context);
    work->irql = KeGetCurrentIrql();
    work->self = KeGetCurrentThread();
    ++work->runs;
    if (work->runMs) PlatformSleepMs(work->runMs);
    // This call runs on the object's own thread. If it were accepted, runs would go above 1.
    if (work->tryRestart) work->restartFromItself = work->thread->Start(Routine, work);
    work->endNs = ClockNowNs();
    if (work->exitExplicitly) {
        // Called on the started thread, Exit does not come back; afterExit would count a return.
        work->thread->Exit();
        ++work->afterExit; // not reached
    }
}

class OsThreadTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        thread = new COsThread();
        ASSERT_NE(thread, nullptr);
        work.thread = thread;
    }
    void TearDown() override {
        // Join answers RES_OK when there is no thread, so tests that start nothing pass through
        // here too. It must come before the members are destroyed, because a running routine still
        // writes to work.
        thread->Join();
        delete thread;
        PoolCheckedTest::TearDown();
    }
    COsThread* thread = nullptr;
    Work work;
};

TEST_F(OsThreadTest, RunsTheRoutineAtPassiveLevelAndJoinWaitsForItsExit) {
    work.runMs = 300;
    uint64_t start = ClockNowNs();
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    EXPECT_TRUE(thread->HasThread());
    EXPECT_EQ(thread->Join(), RES_OK);
    EXPECT_FALSE(thread->HasThread());
    EXPECT_EQ(work.runs, 1);
    EXPECT_EQ(work.afterExit, 0);
    EXPECT_EQ(work.irql, PASSIVE_LEVEL);
    // The start time was taken before Start, so the 300 ms sleep (300,000,000 ns) lies wholly
    // inside the measured span.
    EXPECT_GE(ClockNowNs() - start, 300 * kMs);
    EXPECT_GE(work.endNs - start, 300 * kMs);
}

TEST_F(OsThreadTest, ARoutineMayEndByReturning) {
    work.exitExplicitly = false;
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    EXPECT_EQ(thread->Join(), RES_OK);
    EXPECT_EQ(work.runs, 1);
}

TEST_F(OsThreadTest, BadArgumentsAndRaisedCallersStartNothing) {
    EXPECT_EQ(thread->Start(nullptr, &work), RES_INVALID_ARG);
    EXPECT_EQ(thread->Start(Routine, nullptr), RES_INVALID_ARG);
    {
        IrqlScope apc(APC_LEVEL);
        EXPECT_EQ(thread->Start(Routine, &work), RES_IRQL_TOO_HIGH);
        EXPECT_EQ(thread->Exit(), RES_IRQL_TOO_HIGH);
        EXPECT_EQ(thread->RaisePriority(2), RES_IRQL_TOO_HIGH);
    }
    EXPECT_FALSE(thread->HasThread());
    EXPECT_EQ(work.runs, 0);
}

TEST_F(OsThreadTest, JoinWithoutThreadOrAboveDispatch) {
    EXPECT_EQ(thread->Join(), RES_OK);
    // The raised IRQL lasts to the end of the test body and is lowered before TearDown joins.
    IrqlScope device(PROFILE_LEVEL);
    EXPECT_EQ(thread->Join(), RES_WRONG_STATE);
}

TEST_F(OsThreadTest, ExitFromAThreadThatWasNotStartedReturns) {
    // The caller here is the test's own thread, which the object did not start, so the call has to
    // return.
    EXPECT_EQ(thread->Exit(), RES_OK);
}

TEST_F(OsThreadTest, StartingAgainFirstWaitsForTheOldThread) {
    work.runMs = 500;
    uint64_t start = ClockNowNs();
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    // A record of its own keeps the two runs apart. It is a local, so the Join below must finish
    // before the test returns.
    Work second;
    second.thread = thread;
    ASSERT_EQ(thread->Start(Routine, &second), RES_OK);
    // The second start returned only after the first thread had ended.
    EXPECT_EQ(work.runs, 1);
    // Without the wait inside the second Start, almost no time would have passed here instead of
    // 500 ms.
    EXPECT_GE(ClockNowNs() - start, 500 * kMs);
    EXPECT_EQ(thread->Join(), RES_OK);
    EXPECT_EQ(second.runs, 1);
}

TEST_F(OsThreadTest, AThreadCannotRestartItself) {
    work.tryRestart = true;
    work.runMs = 10; // the owner has recorded the thread by then
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    EXPECT_EQ(thread->Join(), RES_OK);
    EXPECT_EQ(work.restartFromItself, RES_BUSY);
    EXPECT_EQ(work.runs, 1);
}

TEST_F(OsThreadTest, RaisePriorityRaisesTheObjectsThreadNotTheCaller) {
    // Keeps the thread alive while its priority is changed and read.
    work.runMs = 100;
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    PKTHREAD caller = KeGetCurrentThread();
    KPRIORITY callerBefore = platform::KeTestThreadPriority(caller);
    ASSERT_EQ(thread->RaisePriority(2), RES_OK);
    while (work.self.load() == nullptr) PlatformSleepMs(1);
    // The loop above waits until the routine has stored its thread pointer; before that there is
    // nothing to query.
    EXPECT_EQ(platform::KeTestThreadPriority(work.self), OS_THREAD_RAISED_PRIORITY);
    EXPECT_EQ(platform::KeTestThreadPriority(caller), callerBefore);
    EXPECT_EQ(thread->Join(), RES_OK);
}

TEST_F(OsThreadTest, RaisePriorityWithoutThreadIsAWrongState) {
    EXPECT_EQ(thread->RaisePriority(2), RES_WRONG_STATE);
}

TEST_F(OsThreadTest, DeletingAnObjectWhoseThreadEndedDropsTheReference) {
    ASSERT_EQ(thread->Start(Routine, &work), RES_OK);
    while (work.endNs.load() == 0) PlatformSleepMs(1);
    // The routine sets endNs before it calls Exit, so this pause gives the thread time to end.
    PlatformSleepMs(10);
    // TearDown joins first; here the object is deleted with its reference held.
    delete thread;
    // TearDown joins and deletes whatever thread points to, so it needs a new object here.
    thread = new COsThread();
    ASSERT_NE(thread, nullptr);
}
} // namespace
