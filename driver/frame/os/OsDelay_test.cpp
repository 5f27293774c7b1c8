/*
 * Checks the limits, levels and lengths of sleeps and stalls by reading the platform clock before
 * and after each call. That clock is virtual: it moves when a sleep or stall moves it, so a
 * refused call can be proved to have taken no time at all. The fixture holds the object under
 * test.
 */
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"

#include <chrono>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;
using platform::ClockNowNs;

constexpr uint64_t kMs = 1000000;

class OsDelayTest : public PoolCheckedTest {
protected:
    COsDelay delay;
};

TEST_F(OsDelayTest, SleepOutsideOneTo4000MsIsRefusedWithoutSleeping) {
    for (LONG ms : {0, -1, 4001, 0x7FFFFFFF}) {
        uint64_t start = ClockNowNs();
        EXPECT_EQ(delay.SleepMs(ms), RES_INVALID_ARG) << ms;
        // Equality, not a tolerance: a refused sleep must leave the virtual clock untouched.
        EXPECT_EQ(ClockNowNs(), start) << ms;
    }
}

TEST_F(OsDelayTest, SleepLetsExactlyThatMuchClockTimePass) {
    for (LONG ms : {1, 250, 4000}) {
        uint64_t start = ClockNowNs();
        EXPECT_EQ(delay.SleepMs(ms), RES_OK);
        EXPECT_GE(ClockNowNs() - start, (uint64_t)ms * kMs);
        // The upper bound allows less than 1 ms extra, so 250 ms must end before 251 ms.
        EXPECT_LT(ClockNowNs() - start, (uint64_t)ms * kMs + kMs);
    }
}

TEST_F(OsDelayTest, LongSleepsRunOnVirtualTime) {
    COsDelay* owned = new COsDelay();
    ASSERT_NE(owned, nullptr);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t start = ClockNowNs();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(owned->SleepMs(4000), RES_OK);
    // Ten sleeps of 4000 ms add up to 40000 ms.
    EXPECT_GE(ClockNowNs() - start, 40000 * kMs);
    // Forty seconds of driver time pass in (far) less than one real second.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
    delete owned;
}

TEST_F(OsDelayTest, SleepIsAllowedAtApcLevelAndRefusedAbove) {
    {
        IrqlScope apc(APC_LEVEL);
        EXPECT_EQ(delay.SleepMs(5), RES_OK);
    }
    // One level above APC_LEVEL, the highest at which SleepMs reaches the kernel wait.
    IrqlScope dispatch(DISPATCH_LEVEL);
    uint64_t start = ClockNowNs();
    EXPECT_EQ(delay.SleepMs(5), RES_IRQL_TOO_HIGH);
    EXPECT_EQ(ClockNowNs(), start);
}

TEST_F(OsDelayTest, StallOutsideOneTo50UsReturnsAtOnce) {
    for (USHORT us : {0, 51, 1000}) {
        uint64_t start = ClockNowNs();
        delay.StallUs(us);
        EXPECT_EQ(ClockNowNs(), start) << us;
    }
}

TEST_F(OsDelayTest, StallWorksAtDispatchLevel) {
    IrqlScope dispatch(DISPATCH_LEVEL);
    uint64_t start = ClockNowNs();
    delay.StallUs(50);
    // 50 us are 50000 ns.
    EXPECT_GE(ClockNowNs() - start, 50000u);
}
} // namespace
