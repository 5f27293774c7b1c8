/*
 * These tests run the registry helper against a fake registry and the busy wait against a delay
 * object that counts its sleeps. Time is measured on the platform's virtual clock, so the full
 * five-second time-out can be checked without waiting that long. One test clears the flag from a
 * second thread to exercise the real handshake.
 */
#include "driver/frontends/FrontEndSettings.h"

#include "driver/frame/os/OsDelay.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {
using namespace ocq;
using test::FakeRegistry;

// Nanoseconds in a millisecond, the unit ClockNowNs results are compared in.
constexpr uint64_t kMs = 1000000;

TEST(FrontEndReadSettingTest, StoredMissingAndUnwritableValues) {
    FakeRegistry registry;
    ULONG out = 0;
    registry.values[{"Parameters", "ForceTunerConfig"}] = 2;
    EXPECT_EQ(FrontEnd_ReadSetting(&registry, &out, "ForceTunerConfig", 0), RES_OK);
    EXPECT_EQ(out, 2u);

    // The value is missing, so the default 7 is returned and must also appear in the registry
    // afterwards.
    EXPECT_EQ(FrontEnd_ReadSetting(&registry, &out, "DvbtMode", 7), RES_OK);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(registry.Get("Parameters", "DvbtMode"), 7u);

    // With writes failing, the caller gets an error but can still use the default in out.
    registry.failWrites = true;
    EXPECT_EQ(FrontEnd_ReadSetting(&registry, &out, "Other", 9), RES_WRITE_FAILED);
    EXPECT_EQ(out, 9u);

    EXPECT_EQ(FrontEnd_ReadSetting(nullptr, &out, "Other", 9), RES_NULL_ARG);
    EXPECT_EQ(FrontEnd_ReadSetting(&registry, &out, nullptr, 9), RES_NULL_ARG);
}

// Counts the sleeps and lets them pass on the virtual clock.
class CountingDelay : public COsDelay {
public:
    RESULT SleepMs(LONG ms) override {
        ++sleeps;
        lastMs = ms;
        // Passing the call on to the base class is what moves the clock; counting alone would
        // leave the elapsed-time checks at zero.
        return COsDelay::SleepMs(ms);
    }
    int sleeps = 0;
    LONG lastMs = 0;
};

class WaitWhileBusyTest : public frame_test::PoolCheckedTest {
protected:
    FrontEndBusyState state{};
    CountingDelay delay;
};

TEST_F(WaitWhileBusyTest, AClearFlagReturnsAtOnce) {
    EXPECT_EQ(FrontEnd_WaitWhileBusy(&state, &delay), RES_OK);
    EXPECT_EQ(delay.sleeps, 0);
    // Waiting stays 0 because it is set only by a caller that found the flag busy.
    EXPECT_EQ(state.Waiting, 0);
}

TEST_F(WaitWhileBusyTest, AStuckFlagGives21After500SleepsOfTenMsWithoutRealTimeWait) {
    FrontEnd_SetBusy(&state, true);
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(FrontEnd_WaitWhileBusy(&state, &delay), RES_TIMEOUT);
    EXPECT_EQ(delay.sleeps, 500);
    EXPECT_EQ(delay.lastMs, 10);
    // 500 sleeps of 10 ms make 5000 ms of virtual time, while the next check holds real time under
    // 2 seconds.
    EXPECT_GE(platform::ClockNowNs() - start, 5000 * kMs);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
    EXPECT_EQ(state.Waiting, 1);
    // The flag belongs to the worker: a time-out does not clear it.
    EXPECT_EQ(state.Busy, 1);
}

TEST_F(WaitWhileBusyTest, ReturnsAsSoonAsTheWorkerClearsTheFlag) {
    FrontEnd_SetBusy(&state, true);
    platform::TestThread worker("power-up worker", [this] {
        // The worker sleeps on its own delay object, so its 200 ms sleep does not enter the
        // fixture's count.
        COsDelay workerDelay;
        workerDelay.SleepMs(200);
        FrontEnd_SetBusy(&state, false);
    });
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(FrontEnd_WaitWhileBusy(&state, &delay), RES_OK);
    // The thread uses the fixture's state, so it has to end before the test returns.
    worker.Join();
    const uint64_t elapsed = platform::ClockNowNs() - start;
    EXPECT_GE(elapsed, 200 * kMs);
    EXPECT_LT(elapsed, 250 * kMs);
    // A 200 ms wait takes about 20 polls of 10 ms; the limits of 25 sleeps and 250 ms leave room
    // for scheduling but catch a wait that runs on.
    EXPECT_LT(delay.sleeps, 25);
}

// Null arguments are refused before the flag is read, so even a busy state returns at once.
TEST_F(WaitWhileBusyTest, NoDelayObjectGives40) {
    FrontEnd_SetBusy(&state, true);
    EXPECT_EQ(FrontEnd_WaitWhileBusy(&state, nullptr), RES_NULL_ARG);
    EXPECT_EQ(FrontEnd_WaitWhileBusy(nullptr, &delay), RES_NULL_ARG);
}

} // namespace
