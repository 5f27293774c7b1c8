/*
 * Drives one event through its states and through the possible ends of a wait: signalled, timed
 * out and alerted. The fixture builds the event and a helper thread; SetAfter uses that thread to
 * signal the event later while the test thread blocks in Wait. Durations are read from the virtual
 * clock, so waits of minutes can be tested.
 */
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/testing/KernelHooks.h"

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;

constexpr uint64_t kMs = 1000000;

class OsEventTest : public PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        event = new COsEvent();
        setter = new COsThread();
        ASSERT_NE(event, nullptr);
        ASSERT_NE(setter, nullptr);
    }
    void TearDown() override {
        // Joined before the deletes, because the helper still uses the event and this fixture
        // until its routine ends. With no thread started, Join returns at once.
        setter->Join();
        delete setter;
        delete event;
        PoolCheckedTest::TearDown();
    }

    // Sets the event from a system thread after ms of clock time.
    void SetAfter(LONG ms) {
        // Stored before Start, since the new thread reads it as soon as it runs.
        delayMs = ms;
        // The lambda captures nothing so that it converts to a plain routine pointer; the fixture
        // travels as the context. It ends by returning, so Join does the uncounting.
        ASSERT_EQ(setter->Start(
                      [](PVOID p) {
                          auto* self = static_cast<OsEventTest*>(p);
                          PlatformSleepMs(self->delayMs);
                          self->event->Set(FALSE);
                      },
                      this),
                  RES_OK);
    }

    COsEvent* event = nullptr;
    COsThread* setter = nullptr;
    LONG delayMs = 0;
};

TEST_F(OsEventTest, StartsNotSignalledAndReportsItsState) {
    // Starts as neither 0 nor 1, so the first check proves that ReadState wrote the value.
    ULONG state = 7;
    EXPECT_EQ(event->ReadState(&state), RES_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(event->Set(FALSE), RES_OK);
    EXPECT_EQ(event->ReadState(&state), RES_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(event->Clear(), RES_OK);
    EXPECT_EQ(event->ReadState(&state), RES_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(event->ReadState(nullptr), RES_INVALID_ARG);
}

TEST_F(OsEventTest, SetClearAndReadStateWorkAtDispatchLevel) {
    IrqlScope dispatch(DISPATCH_LEVEL);
    ULONG state = 0;
    EXPECT_EQ(event->Set(FALSE), RES_OK);
    EXPECT_EQ(event->ReadState(&state), RES_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(event->Clear(), RES_OK);
}

TEST_F(OsEventTest, ZeroMsWaitsWithoutTimeOutUntilSet) {
    uint64_t start = ClockNowNs();
    SetAfter(60000);
    EXPECT_EQ(event->Wait(0), RES_OK);
    EXPECT_GE(ClockNowNs() - start, 60000 * kMs);
}

TEST_F(OsEventTest, ASignalledEventSatisfiesEveryWaitUntilCleared) {
    event->Set(FALSE);
    EXPECT_EQ(event->Wait(10), RES_OK);
    // A notification event stays signalled after a satisfied wait, so the second wait succeeds
    // too.
    EXPECT_EQ(event->Wait(10), RES_OK);
    event->Clear();
    EXPECT_EQ(event->Wait(10), RES_BUS_FAILURE);
}

TEST_F(OsEventTest, TimeOutGives31AfterTheGivenTime) {
    uint64_t start = ClockNowNs();
    EXPECT_EQ(event->Wait(250), RES_BUS_FAILURE);
    EXPECT_GE(ClockNowNs() - start, 250 * kMs);
    EXPECT_LT(ClockNowNs() - start, 251 * kMs);
}

TEST_F(OsEventTest, TimeOutsBeyond214748MsAreKeptExactly) {
    // A 32-bit product of the milliseconds and -10000 would overflow here.
    uint64_t start = ClockNowNs();
    // 300000 times 10000 is 3,000,000,000, above the 32-bit signed limit of 2,147,483,647.
    EXPECT_EQ(event->Wait(300000), RES_BUS_FAILURE);
    EXPECT_GE(ClockNowNs() - start, 300000 * kMs);

    start = ClockNowNs();
    SetAfter(250000);
    EXPECT_EQ(event->Wait(300000), RES_OK);
    EXPECT_GE(ClockNowNs() - start, 250000 * kMs);
    EXPECT_LT(ClockNowNs() - start, 300000 * kMs);
}

TEST_F(OsEventTest, AnAlertedWaitGives31) {
    // The alert is pending before Wait begins, so the alertable wait ends early instead of using
    // its 1000 ms.
    platform::KeTestAlertThread(KeGetCurrentThread());
    uint64_t start = ClockNowNs();
    EXPECT_EQ(event->Wait(1000), RES_BUS_FAILURE);
    EXPECT_LT(ClockNowNs() - start, 1000 * kMs);
}
} // namespace
