/*
 * Checks the levels that Acquire and Release move between, the case above DISPATCH_LEVEL where
 * both leave the lock alone, and mutual exclusion between two threads. Level tests set a starting
 * level with a scope object and compare the current level after each call.
 */
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/tests/FrameTestSupport.h"

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;

class OsSpinLockTest : public PoolCheckedTest {
protected:
    COsSpinLock lock;
};

TEST_F(OsSpinLockTest, AcquireRaisesToDispatchAndReleaseReturnsToTheKeptLevel) {
    // Starting at DISPATCH_LEVEL covers the case where the level does not change, so Release must
    // stay there.
    for (KIRQL start : {(KIRQL)PASSIVE_LEVEL, (KIRQL)APC_LEVEL, (KIRQL)DISPATCH_LEVEL}) {
        IrqlScope level(start);
        EXPECT_EQ(lock.Acquire(), start);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        lock.Release();
        EXPECT_EQ(KeGetCurrentIrql(), start);
    }
}

TEST_F(OsSpinLockTest, AboveDispatchNothingIsTakenAndReleaseDoesNothing) {
    IrqlScope device(PROFILE_LEVEL);
    EXPECT_EQ(lock.Acquire(), PROFILE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PROFILE_LEVEL);
    // The level is not DISPATCH_LEVEL, so Release returns early and does not free a lock that was
    // never taken.
    lock.Release();
    EXPECT_EQ(KeGetCurrentIrql(), PROFILE_LEVEL);
}

TEST_F(OsSpinLockTest, SerialisesTwoThreads) {
    // The second acquirer blocks until the first releases; virtual time lets
    // the holder's stall pass meanwhile.
    static LONG inside;
    // Static, so the captureless worker can use them; reset below for each run.
    static LONG overlaps;
    inside = 0;
    overlaps = 0;
    auto worker = [](PVOID p) {
        auto* shared = static_cast<COsSpinLock*>(p);
        for (int i = 0; i < 20; ++i) {
            shared->Acquire();
            // A result other than 1 means both threads hold the lock; overlaps keeps that evidence
            // until the end.
            if (InterlockedIncrement(&inside) != 1) InterlockedIncrement(&overlaps);
            KeStallExecutionProcessor(10);
            InterlockedDecrement(&inside);
            shared->Release();
        }
    };
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, worker,
                                   &lock),
              STATUS_SUCCESS);
    PVOID threadObject = nullptr;
    // The object reference outlives the handle closed next and gives the final wait something to
    // wait on.
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode,
                                        &threadObject, nullptr),
              STATUS_SUCCESS);
    ZwClose(thread);
    for (int i = 0; i < 20; ++i) {
        lock.Acquire();
        if (InterlockedIncrement(&inside) != 1) InterlockedIncrement(&overlaps);
        KeStallExecutionProcessor(10);
        InterlockedDecrement(&inside);
        lock.Release();
    }
    // Both loops must be over before overlaps is read and the lock goes away.
    KeWaitForSingleObject(threadObject, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(threadObject);
    EXPECT_EQ(overlaps, 0);
}
} // namespace
