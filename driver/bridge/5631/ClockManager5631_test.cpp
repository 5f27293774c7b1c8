// CClockManager5631 against the 5631 bridge model's global control, clock
// and power blocks, with a recording clock callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/tests/ServiceTestSupport.h"
#include "driver/frame/board/Interface3Adapter.h"

namespace {

using namespace ocq;

// The decoder chip's side of the clock callback, answering with a set result.
class RecordingCallback : public CInterface3Adapter {
public:
    RecordingCallback() : CInterface3Adapter(nullptr) {}
    RESULT Enable(ULONG kind, ULONG index) override {
        calls.push_back({'E', kind, index});
        return answer;
    }
    RESULT Release(ULONG kind, ULONG index) override {
        calls.push_back({'R', kind, index});
        return RES_OK;
    }
    RESULT Request(ULONG kind, ULONG index, ULONG) override {
        calls.push_back({'Q', kind, index});
        return answer;
    }
    RESULT Configure(ULONG kind, ULONG index, ULONG, UCHAR) override {
        calls.push_back({'C', kind, index});
        return answer;
    }
    struct Call {
        char op;
        ULONG kind, index;
    };
    std::vector<Call> calls;
    RESULT answer = RES_OK;
};

class ClockManager5631Test : public ::testing::Test {
protected:
    bridge_test::Bridge5631Fixture card;
    CGlobalControlRegisters global{card.Bus()};
    CClockPowerRegisters5631 clockPower{card.Bus()};
    CDmaControlRegisters dma{card.Bus()};
    CClockManager5631 manager{&card.os, &global, &clockPower, &dma, 0};
    RecordingCallback callback;

    // A parameter block in which record 0 takes P11 (source 12, PLL 1) and
    // record 4 prefers 0x20000 (source 17, PLL 7): the two PLLs cannot run
    // together; record 4's alternative 0x10000 (source 16, PLL 5) can.
    std::vector<UCHAR> ConflictBlock() {
        ULONG words[28] = {};
        words[2] = 0x1000 | 0x20000;  // enabled sources
        words[5 + 11] = 0x1000;       // P11
        words[19] = 0x20000;          // record 4 mask
        std::vector<UCHAR> bytes(112);
        std::memcpy(bytes.data(), words, sizeof words);
        return bytes;
    }
};

TEST_F(ClockManager5631Test, DefaultBlockGivesRecordFourItsPreferredSource) {
    ULONG selection = 0, mask = 0;
    UCHAR active = 1;
    EXPECT_EQ(RES_DEVICE_REMOVED, manager.GetClockInfo(32, 8, &selection, &active, &mask)); // no source yet
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    EXPECT_EQ(RES_OK, manager.GetClockInfo(32, 8, &selection, &active, &mask));
    EXPECT_EQ(0x10000u, selection);
    EXPECT_EQ(0, active);
    EXPECT_EQ(0x10000u, mask);
    EXPECT_EQ(16u, manager.RecordSource(4));
    EXPECT_EQ(RES_INVALID_ARG, manager.GetClockInfo(32, 8, nullptr, &active, &mask));
    EXPECT_EQ(RES_DEVICE_REMOVED, manager.GetClockInfo(7, 0, &selection, &active, &mask));
}

TEST_F(ClockManager5631Test, TreeResetProgramsPllsDomainsAndStrobes) {
    auto& gc = card.model.GlobalControl();
    EXPECT_EQ(0xF10u, gc.Value(sim::GlobalControlBlock5631::kPllA0Control));
    EXPECT_TRUE(gc.DomainGated(17));
    EXPECT_FALSE(gc.DomainGated(3));
    EXPECT_EQ(29u, gc.Value(0x094));
    EXPECT_EQ(1u, card.model.ClockPower().Pulses(0, 3)); // bit 0x08 of 0x780268 pulsed once
}

TEST_F(ClockManager5631Test, OperationsNeedParametersAndCallback) {
    EXPECT_EQ(RES_NOT_INITIALIZED, manager.AcquireClock(1, 6));
    EXPECT_EQ(RES_NO_MEMORY, manager.RequestClock(1, 6, 0));
    EXPECT_EQ(RES_NO_MEMORY, manager.ReleaseClock(1, 6));
    EXPECT_EQ(RES_OK, manager.ReleaseClock(64, 13));
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    EXPECT_EQ(RES_CONFLICT, manager.AcquireClock(1, 6));
    EXPECT_EQ(RES_INVALID_ARG, manager.SetCallback(nullptr));
    ASSERT_EQ(RES_OK, manager.SetCallback(&callback));
    EXPECT_EQ(RES_CONFLICT, manager.SetCallback(&callback));
    EXPECT_EQ(RES_NO_MEMORY, manager.AcquireClock(3, 3)); // unknown consumer
    EXPECT_EQ(RES_OK, manager.AcquireClock(128, 0));       // no record, nothing arbitrated
    EXPECT_EQ(RES_OK, manager.AcquireClock(1, 6));
    EXPECT_TRUE(manager.RecordActive(0));
}

TEST_F(ClockManager5631Test, ConflictingConsumersAreRefusedOrTraded) {
    const auto block = ConflictBlock();
    ASSERT_EQ(RES_OK, manager.LoadParameters(block.data(), 112));
    ASSERT_EQ(RES_OK, manager.SetCallback(&callback));
    ASSERT_EQ(12u, manager.RecordSource(0));
    ASSERT_EQ(17u, manager.RecordSource(4));
    // Record 4 has no conflict yet and runs on 0x20000.
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 8));
    // Record 0 against the running record 4 on a PLL it cannot share: 14.
    EXPECT_EQ(RES_CONFLICT, manager.AcquireClock(1, 6));
    EXPECT_FALSE(manager.RecordActive(0));
    // The other way round: record 4 against an active record 0 is 26, unless
    // its alternative source fits, which it takes and keeps.
    ASSERT_EQ(RES_OK, manager.ReleaseClock(32, 8));
    ASSERT_EQ(RES_OK, manager.AcquireClock(1, 6));
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 8));
    ULONG selection = 0, mask = 0;
    UCHAR active = 0;
    ASSERT_EQ(RES_OK, manager.GetClockInfo(32, 8, &selection, &active, &mask));
    EXPECT_EQ(0x10000u, selection);
    EXPECT_EQ(16u, manager.RecordSource(4));
    EXPECT_EQ(1, active);
    // Record 5 (source 0, PLL 1) cannot run beside the active record 0 (PLL 1).
    EXPECT_EQ(RES_LOCKED, manager.RequestClock(32, 9, 0));
}

TEST_F(ClockManager5631Test, CallbackFailureStopsTheOperation) {
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    ASSERT_EQ(RES_OK, manager.SetCallback(&callback));
    callback.answer = 55;
    EXPECT_EQ(55u, manager.AcquireClock(4, 0));
    EXPECT_FALSE(manager.RecordActive(2));
    const ULONG before = manager.RecordSource(2);
    EXPECT_EQ(55u, manager.ConfigureClock(4, 0, 3, 0));
    EXPECT_EQ(before, manager.RecordSource(2)); // restored
    EXPECT_EQ(RES_NO_MEMORY, manager.ConfigureClock(128, 0, 0, 0));
}

TEST_F(ClockManager5631Test, ShutDownGatesDomainsAndPowerUpResetsTheTree) {
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    auto& gc = card.model.GlobalControl();
    ASSERT_FALSE(gc.DomainGated(3));
    EXPECT_EQ(RES_OK, manager.SetPowerState(3, CClockManager5631::WAKE_NONE));
    EXPECT_TRUE(manager.IsShutDown());
    EXPECT_TRUE(gc.DomainGated(3));
    EXPECT_EQ(RES_OK, manager.SetPowerState(0, CClockManager5631::WAKE_NONE));
    EXPECT_FALSE(manager.IsShutDown());
    EXPECT_FALSE(gc.DomainGated(3));
    EXPECT_TRUE(gc.DomainGated(17));
    EXPECT_EQ(RES_NOT_SUPPORTED, manager.SetPowerState(4, CClockManager5631::WAKE_NONE));
}

TEST_F(ClockManager5631Test, WakeArrangementsKeepTheWakeClocksRunning) {
    auto& gc = card.model.GlobalControl();
    EXPECT_EQ(RES_OK, manager.SetPowerState(2, 2));
    EXPECT_EQ(0xF00081Cu, gc.Domain(4));
    EXPECT_EQ(RES_OK, manager.SetPowerState(2, 3));
    EXPECT_TRUE(gc.DomainGated(3));
    EXPECT_EQ(0x81Cu, gc.Domain(0));
    EXPECT_EQ(0xF11u, gc.Value(sim::GlobalControlBlock5631::kPllA0Control)); // PLLs off
    EXPECT_EQ(RES_OK, manager.SetPowerState(0, 0));
    EXPECT_EQ(0xF10u, gc.Value(sim::GlobalControlBlock5631::kPllA0Control));
    EXPECT_FALSE(gc.DomainGated(3));
}

// What the chip's clock tree delivers, as the bridge model decodes it: the
// control port (12) gives its clock back when it is built, which gates
// domain 14; the transport-stream inputs 10 and 11 run on that domain too,
// so taking their clock must run it again, and releasing the control port
// while they run must not stop it. A video port released while the chip is
// down gets its clock back after power-up and its next start.
TEST_F(ClockManager5631Test, ConsumersGetTheirClockBackAfterAGatingReleaseOrAPowerCycle) {
    const sim::ClockTree5631& tree = card.model.ClockTree();
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    ASSERT_EQ(RES_OK, manager.SetCallback(&callback));
    ASSERT_EQ(RES_OK, manager.ReleaseClock(32, 12));
    EXPECT_FALSE(tree.PortClocked(10));
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 10));
    EXPECT_TRUE(tree.PortClocked(10)) << "the stream input's clock runs again";
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 12));
    ASSERT_EQ(RES_OK, manager.ReleaseClock(32, 12));
    EXPECT_TRUE(tree.PortClocked(10)) << "port 10 still runs on domain 14";
    ASSERT_EQ(RES_OK, manager.ReleaseClock(32, 10));

    ASSERT_EQ(RES_OK, manager.AcquireClock(4, 0));
    EXPECT_TRUE(tree.PortClocked(0));
    ASSERT_EQ(RES_OK, manager.SetPowerState(3, CClockManager5631::WAKE_NONE));
    EXPECT_FALSE(tree.PortClocked(0));
    ASSERT_EQ(RES_OK, manager.ReleaseClock(4, 0));
    ASSERT_EQ(RES_OK, manager.SetPowerState(0, CClockManager5631::WAKE_NONE));
    ASSERT_EQ(RES_OK, manager.AcquireClock(4, 0));
    EXPECT_TRUE(tree.PortClocked(0)) << "the video clock runs after the power cycle";
}

// A wake arrangement runs domain 4 at the slow wake rate while the card
// sleeps; back at full power the transport-stream inputs it clocks run at
// their rate again, also for a consumer that kept its clock across the sleep.
TEST_F(ClockManager5631Test, TheWakeRateEndsWhenTheCardIsBackAtFullPower) {
    const sim::ClockTree5631& tree = card.model.ClockTree();
    ASSERT_EQ(RES_OK, manager.LoadParameters(nullptr, 0));
    ASSERT_EQ(RES_OK, manager.SetCallback(&callback));
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 8));
    ASSERT_TRUE(tree.PortClocked(8));
    ASSERT_EQ(RES_OK, manager.SetPowerState(1, 2));
    EXPECT_FALSE(tree.PortClocked(8)) << "domain 4 at the wake rate";
    ASSERT_EQ(RES_OK, manager.SetPowerState(0, 2));
    EXPECT_TRUE(tree.PortClocked(8));
    ASSERT_EQ(RES_OK, manager.AcquireClock(32, 8));
    EXPECT_TRUE(tree.PortClocked(8));
}

// The tree reset holds in reset only the parts the bridge reports as not
// running: a sound decoder released after the first reset (as its component
// does at Open) stays released across a power cycle's reset of the tree.
TEST_F(ClockManager5631Test, APowerCycleLeavesARunningSoundDecoderRunning) {
    constexpr ULONG kSoundDecoderBits = 0xE0;
    EXPECT_TRUE(card.model.Audio().HeldInReset()) << "held until its component releases it";
    const ULONG state = clockPower.State2.Read();
    clockPower.Strobe2.Write(~state & ~kSoundDecoderBits);
    ASSERT_FALSE(card.model.Audio().HeldInReset());
    ASSERT_EQ(RES_OK, manager.SetPowerState(3, CClockManager5631::WAKE_NONE));
    ASSERT_EQ(RES_OK, manager.SetPowerState(0, CClockManager5631::WAKE_NONE));
    EXPECT_FALSE(card.model.Audio().HeldInReset());
    EXPECT_EQ(2u, card.model.ClockPower().Pulses(1, 1)) << "bit 0x02 of 0x41A pulsed at each reset";
}

} // namespace
