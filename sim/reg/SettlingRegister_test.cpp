/*
 * Steps virtual time with PlatformSleepNs and checks when the ready bits change. Each case runs
 * through normal settling, the never-settles switch turned on before the trigger, and the switch
 * turned on while a settle is pending. Expected values are compared with the whole register, not
 * just its ready bits.
 */
#include "sim/reg/SettlingRegister.h"

#include <gtest/gtest.h>

#include "platform/device/Clock.h"

namespace ocq::sim {
namespace {

using platform::ClockNowNs;
using platform::PlatformSleepNs;

constexpr uint64_t kDelayNs = 2'000'000; // 2 ms

struct SettlingCase {
    const char* name;
    SettlingSpec spec;
    uint32_t busy;    // read right after the trigger
    uint32_t settled; // read after the delay
};

class SettlingRegisterTest : public ::testing::TestWithParam<SettlingCase> {};

TEST_P(SettlingRegisterTest, SettlesAfterDelayInVirtualTime) {
    const SettlingCase& c = GetParam();
    SettlingRegister reg(c.spec);
    const uint64_t start = ClockNowNs();
    reg.Write(c.spec.triggerMask);
    EXPECT_EQ(reg.Read(), c.busy);
    // Sleeps to 1000 ns before the deadline; the next sleep goes 1000 ns past it, so the change is
    // pinned to a narrow window around kDelayNs.
    PlatformSleepNs(kDelayNs - 1000);
    EXPECT_EQ(reg.Read(), c.busy);
    PlatformSleepNs(2000);
    EXPECT_EQ(reg.Read(), c.settled);
    EXPECT_TRUE(reg.IsSettled());
    EXPECT_GE(ClockNowNs() - start, kDelayNs);
}

TEST_P(SettlingRegisterTest, NeverSettlesWithTheSwitch) {
    const SettlingCase& c = GetParam();
    SettlingRegister reg(c.spec);
    reg.SetNeverSettles(true);
    reg.Write(c.spec.triggerMask);
    PlatformSleepNs(10 * kDelayNs);
    EXPECT_EQ(reg.Read(), c.busy);
    EXPECT_FALSE(reg.IsSettled());
}

TEST_P(SettlingRegisterTest, SwitchStopsAPendingSettle) {
    const SettlingCase& c = GetParam();
    SettlingRegister reg(c.spec);
    reg.Write(c.spec.triggerMask);
    // The event is already scheduled here, so this depends on OnNeverSettlesChanged cancelling it;
    // in the test above, Schedule returns before posting one.
    reg.SetNeverSettles(true);
    PlatformSleepNs(10 * kDelayNs);
    EXPECT_EQ(reg.Read(), c.busy);
}

// The ready case starts with bit 31 set, so reading 0 after the trigger shows that the write
// dropped the flag. The case names become test name suffixes and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SettlingRegisterTest,
    ::testing::Values(
        // A block reset: write 1, reads 1 until the reset is done.
        SettlingCase{"reset", {.triggerMask = 1, .readyMask = 1, .readyWhenSet = false, .delayNs = kDelayNs}, 1, 0},
        // A start bit 0 with a ready flag in bit 31 that comes up later.
        SettlingCase{"ready",
                     {.triggerMask = 1, .readyMask = 0x80000000u, .readyWhenSet = true, .delayNs = kDelayNs,
                      .initial = 0x80000000u},
                     0, 0x80000000u}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ocq::sim
