/*
 * Runs the same lock-and-wait loop on a system thread and on the test thread, counting the times
 * both are inside the lock at once.
 */
#include "driver/frame/os/OsMutex.h"
#include "driver/frame/tests/FrameTestSupport.h"

namespace {
using namespace ocq;
using frame_test::PoolCheckedTest;

class OsMutexTest : public PoolCheckedTest {
protected:
    COsMutex lock;
};

// A holder that waits (virtual time passes) keeps the other thread out until
// it releases.
TEST_F(OsMutexTest, AHolderThatWaitsKeepsTheOtherThreadOut) {
    // Static, so the captureless lambda can reach them; they are therefore reset by hand below.
    static LONG inside;
    static LONG overlaps;
    inside = 0;
    overlaps = 0;
    static auto turns = [](COsMutex* shared) {
        for (int i = 0; i < 20; ++i) {
            shared->Acquire();
            // The increment returns the new value, so anything but 1 means the other thread is
            // inside too.
            if (InterlockedIncrement(&inside) != 1) InterlockedIncrement(&overlaps);
            LARGE_INTEGER delay;
            delay.QuadPart = -10'000; // 1 ms
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
            InterlockedDecrement(&inside);
            shared->Release();
        }
    };
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(
                  &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                  [](PVOID p) { turns(static_cast<COsMutex*>(p)); }, &lock),
              STATUS_SUCCESS);
    PVOID threadObject = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(thread, SYNCHRONIZE, *PsThreadType, KernelMode, &threadObject, nullptr),
              STATUS_SUCCESS);
    ZwClose(thread);
    turns(&lock);
    // The other thread must end before the count is read and the fixture's lock is destroyed.
    KeWaitForSingleObject(threadObject, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(threadObject);
    EXPECT_EQ(overlaps, 0);
}
} // namespace
