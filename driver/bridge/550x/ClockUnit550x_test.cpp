// CClockUnit550x against the 550x bridge model's clock generation block.
#include <gtest/gtest.h>

#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// The members are built in this order, because the unit needs the registers and the registers need
// the card's bus. Each test therefore starts with the dividers read and the port clocks gated.
class ClockUnit550xTest : public ::testing::Test {
protected:
    bridge_test::Bridge550xFixture card;
    sim::ClockGenBlock550x& block = card.model.ClockGen();
    CClockRegisters550x regs{card.Bus()};
    CClockUnit550x unit{&regs, &card.os};
    // Gives the frequency the unit has recorded, while block.Frequency gives the one the model
    // runs at; the tests compare both.
    ULONG Frequency(LONG id) {
        ULONG f = 0;
        EXPECT_EQ(RES_OK, unit.GetClock(id, &f));
        return f;
    }
};

TEST_F(ClockUnit550xTest, InitReadsTheDividers) {
    ASSERT_TRUE(unit.IsReady());
    EXPECT_EQ(250u, Frequency(3));
    // The alias 14 reads the record of clock 5.
    EXPECT_EQ(250u, Frequency(14));
    ULONG f = 0;
    EXPECT_EQ(RES_INVALID_ARG, unit.GetClock(-1, &f));
    EXPECT_EQ(RES_INVALID_ARG, unit.GetClock(16, &f));
    EXPECT_EQ(RES_INVALID_ARG, unit.GetClock(0, nullptr));
    EXPECT_EQ(RES_INVALID_ARG, unit.SetClock(16, 100));
    EXPECT_EQ(RES_INVALID_ARG, unit.SetClock(-1, 100));
}

TEST_F(ClockUnit550xTest, FrequenciesAreClampedAndProgrammed) {
    EXPECT_EQ(RES_OK, unit.SetClock(3, 5000));
    // 5000 is clamped to 2500, which gives N = 1 and M = 1.
    EXPECT_EQ(2500u, block.Frequency(3));
    EXPECT_EQ(RES_OK, unit.SetClock(3, 1));
    // 1 is clamped to 10, which gives M = 250.
    EXPECT_EQ(10u, block.Frequency(3));
    EXPECT_EQ(10u, Frequency(3));
}

TEST_F(ClockUnit550xTest, SharedClockMovesOnlyWhenBothUsersAgree) {
    const ULONG base = block.Frequency(5);
    EXPECT_EQ(RES_OK, unit.SetClock(5, 500));
    EXPECT_EQ(base, block.Frequency(5)); // nothing changes yet
    EXPECT_EQ(RES_OK, unit.SetClock(14, 500));
    EXPECT_EQ(500u, block.Frequency(5));
    // The alias still asks for 500 here, yet one user back at the base is enough.
    EXPECT_EQ(RES_OK, unit.SetClock(5, base));
    EXPECT_EQ(base, block.Frequency(5));
    EXPECT_EQ(base, block.Frequency(6)); // clock 6 untouched
}

TEST_F(ClockUnit550xTest, SharedPortClockIsGatedOnlyWhenBothPortsAsk) {
    // Construction gated every port clock: both ports of clock 5 asked.
    ASSERT_TRUE(block.PortClockGated(5));
    EXPECT_EQ(RES_OK, unit.UngateClock(0)); // the first port to ask runs it
    EXPECT_FALSE(block.PortClockGated(5));
    // Without this call port 2 would still count as asking, and the next GateClock(0) would gate
    // the clock at once.
    EXPECT_EQ(RES_OK, unit.UngateClock(2));
    EXPECT_EQ(RES_OK, unit.GateClock(0)); // one port alone leaves it running
    EXPECT_FALSE(block.PortClockGated(5));
    EXPECT_EQ(RES_OK, unit.GateClock(2));
    EXPECT_TRUE(block.PortClockGated(5));
    EXPECT_EQ(RES_OK, unit.UngateClock(0));
    EXPECT_FALSE(block.PortClockGated(5));
    // A running port clock has its own number less 3 as source: 5 - 3 = 2.
    EXPECT_EQ(2u, block.Value(sim::ClockGenBlock550x::SourceOffset(5)));
    // Port 6 has clock 7 to itself, so no second port has a say.
    EXPECT_EQ(RES_OK, unit.UngateClock(6));
    EXPECT_FALSE(block.PortClockGated(7));
}

TEST_F(ClockUnit550xTest, DividerThatNeverSettlesEndsAfterItsBoundedWait) {
    block.SetNeverSettles(true);
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(RES_OK, unit.SetClock(4, 100)); // no failure code: the value is rewritten
    // 100 polls of 10 us each, in nanoseconds.
    EXPECT_GE(platform::ClockNowNs() - before, 100u * 10'000u);
    EXPECT_EQ(100u, block.Frequency(4));
}

TEST_F(ClockUnit550xTest, PowerUpRewritesTheProgrammedDividers) {
    ASSERT_EQ(RES_OK, unit.SetClock(7, 125));
    EXPECT_EQ(RES_OK, unit.SetPowerState(1));
    EXPECT_EQ(RES_OK, unit.SetPowerState(2));
    // Puts the default divider back, as if the power-down had lost the setting, so the 125 read
    // below can only come from the value the unit recorded.
    block.SetDivider(7, sim::ClockGenBlock550x::kDefaultDivider);
    EXPECT_EQ(RES_OK, unit.SetPowerState(1));
    EXPECT_EQ(125u, block.Frequency(7));
    // Power-up gates the port clocks before it rewrites the dividers.
    EXPECT_TRUE(block.PortClockGated(7));
    EXPECT_EQ(RES_NOT_SUPPORTED, unit.SetPowerState(4));
}

} // namespace
