// The 5631 indirect register port, input router and bus proxy against the
// bridge model.
#include <gtest/gtest.h>

#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/BusProxy.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/5631/IndirectAccessRegisters.h"
#include "driver/bridge/5631/IndirectRegisterPort.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// Member order matters: the card comes first because the register files take its bus, and the port
// takes the register files.
class IndirectPortTest : public ::testing::Test {
protected:
    bridge_test::Bridge5631Fixture card;
    CIndirectAccessRegisters indirect{card.Bus()};
    CSystemControlRegisters system{card.Bus(), CSystemControlRegisters::BASE_5631};
    CIndirectRegisterPort port{&card.os, &indirect, &system};
    sim::IndirectBlock5631& block = card.model.Indirect();
};

TEST_F(IndirectPortTest, ReadsAndWritesConfigurationWords) {
    // The word is set in the model directly, so the read is checked against a value the port did
    // not write itself.
    block.SetWord(0, 0x2000);
    ULONG index = 0, value = 0;
    ASSERT_EQ(RES_OK, port.Read(&index, 4, &value, 4));
    EXPECT_EQ(0x2000u, value);
    index = 9;
    value = 0xCAFE;
    ASSERT_EQ(RES_OK, port.Write(&index, 4, &value, 4));
    EXPECT_EQ(0xCAFEu, block.Word(9));
    EXPECT_EQ(0u, card.model.SystemControl().Control() & 1u); // write enable dropped again
}

TEST_F(IndirectPortTest, BadArgumentsAreRefused) {
    ULONG index = 0, value = 0;
    // Index and value must both be 4 bytes long, and neither pointer may be null.
    EXPECT_EQ(RES_INVALID_ARG, port.Read(&index, 2, &value, 4));
    EXPECT_EQ(RES_INVALID_ARG, port.Read(&index, 4, &value, 2));
    EXPECT_EQ(RES_INVALID_ARG, port.Read(nullptr, 4, &value, 4));
    EXPECT_EQ(RES_INVALID_ARG, port.Write(&index, 4, nullptr, 4));
    // Index 16 is out of range for reads and writes alike, while index 12 in the lock test gets
    // past this check.
    index = 16;
    EXPECT_EQ(RES_INVALID_ARG, port.Read(&index, 4, &value, 4));
    EXPECT_EQ(RES_INVALID_ARG, port.Write(&index, 4, &value, 4));
}

TEST_F(IndirectPortTest, LockedWordsAreNotWritten) {
    ULONG index = 2, value = 1;
    block.Reg(sim::IndirectBlock5631::kLowLock).Set(0x80000000u);
    EXPECT_EQ(RES_LOCKED, port.Write(&index, 4, &value, 4));
    // Here the lock is bit 31 of another configuration word: word 6 is set before the write to
    // word 12 is tried.
    block.SetWord(6, 0x80000000u);
    index = 12;
    EXPECT_EQ(RES_LOCKED, port.Write(&index, 4, &value, 4));
    // No commit was counted, so the port refused before starting a write, rather than the chip
    // dropping it.
    EXPECT_EQ(0u, block.Commits());
    EXPECT_EQ(0u, block.Word(2));
    EXPECT_EQ(0u, block.Word(12));
}

TEST_F(IndirectPortTest, ChipStatusBitsBecomeTheResult) {
    // The model is told to fail writes, so the port has to take its result from the chip's status
    // instead of assuming success.
    block.SetWriteFailure(true);
    ULONG index = 1, value = 1;
    EXPECT_EQ(RES_WRITE_FAILED, port.Write(&index, 4, &value, 4));
    EXPECT_EQ(0u, block.Word(1));
}

// The router is built on the card's global control registers, and A and B read the two routing
// registers back from the model rather than from the router.
class InputRouterTest : public ::testing::Test {
protected:
    bridge_test::Bridge5631Fixture card;
    CGlobalControlRegisters global{card.Bus()};
    CBridgeInputRouter router{&card.os, &global};
    sim::GlobalControlBlock5631& block = card.model.GlobalControl();
    uint32_t A() const { return block.Value(sim::GlobalControlBlock5631::kRouteA); }
    uint32_t B() const { return block.Value(sim::GlobalControlBlock5631::kRouteB); }
};

TEST_F(InputRouterTest, StartsWithEveryInputOffAndAnswersItsCaps) {
    // Constructing the router is enough to set bits 24 to 28, the off state of all three channels.
    EXPECT_EQ(0x1F000000u, B() & 0x1F000000u);
    ULONG value = 0;
    EXPECT_EQ(RES_OK, router.GetChannelCount(&value));
    EXPECT_EQ(3u, value);
    // Each value is the mask of source bits its channel accepts; 0x300 fits channel 0's 0x705, but
    // 0x200 does not fit channel 1's 0x507.
    const ULONG caps[] = {0x705, 0x507, 0x10000};
    for (ULONG c = 0; c < 3; ++c) {
        EXPECT_EQ(RES_OK, router.GetChannelCaps(c, &value));
        EXPECT_EQ(caps[c], value);
    }
    EXPECT_EQ(RES_INVALID_ARG, router.GetChannelCaps(3, &value));
    EXPECT_EQ(RES_INVALID_ARG, router.GetChannelCaps(0, nullptr));
}

TEST_F(InputRouterTest, AnalogSourceClearsItsRoutingBits) {
    // Bits 26 and 27 start out set, so that the selection has something to clear.
    block.SetValue(sim::GlobalControlBlock5631::kRouteA, 0x0C000000u);
    ASSERT_EQ(RES_OK, router.SelectSource(0, 0x005));
    EXPECT_EQ(0u, A() & 0x0C000000u);
    EXPECT_EQ(0u, B() & 0x03000000u);
    EXPECT_EQ(0x1C000000u, B() & 0x1C000000u); // the other channels stay off
}

TEST_F(InputRouterTest, SelectionsOutsideAChannelAreRefused) {
    EXPECT_EQ(RES_INVALID_ARG, router.SelectSource(1, 0x200));
    EXPECT_EQ(RES_INVALID_ARG, router.SelectSource(0, 0x002));
    EXPECT_EQ(RES_INVALID_ARG, router.SelectSource(2, 0x005));
    // Channel 3 does not exist, so even the off selection is refused.
    EXPECT_EQ(RES_INVALID_ARG, router.SelectSource(3, 0));
    // Both parts of 0x105 lie within channel 0's mask, but bits from the low group and from the
    // 0x700 group cannot be combined in one selection.
    EXPECT_EQ(RES_INVALID_ARG, router.SelectSource(0, 0x105));
}

TEST_F(InputRouterTest, TransportAndSatelliteChannels) {
    ASSERT_EQ(RES_OK, router.SelectSource(1, 0x100));
    ULONG source = 0;
    EXPECT_EQ(RES_OK, router.GetChannelSource(1, &source));
    EXPECT_EQ(0x100u, source);
    // Bits 26 and 27 belong to channel 1; this source leaves one set and the other clear.
    EXPECT_EQ(0u, B() & (1u << 27));
    EXPECT_NE(0u, B() & (1u << 26));
    ASSERT_EQ(RES_OK, router.SelectSource(2, 0x10000));
    EXPECT_EQ(0u, B() & (1u << 28));
    ASSERT_EQ(RES_OK, router.SelectSource(2, 0));
    // Bit 28 is channel 2's off bit: clear while a source is selected, set again by selection 0.
    EXPECT_NE(0u, B() & (1u << 28));
}

TEST_F(InputRouterTest, PowerCycleRestoresTheRouting) {
    ASSERT_EQ(RES_OK, router.SelectSource(1, 0x002));
    const uint32_t a = A(), b = B();
    EXPECT_EQ(RES_OK, router.SetPowerState(2));
    // Both registers are wiped while powered down, so the values checked below can only come from
    // what the router kept.
    block.SetValue(sim::GlobalControlBlock5631::kRouteA, 0);
    block.SetValue(sim::GlobalControlBlock5631::kRouteB, 0);
    EXPECT_EQ(RES_OK, router.SetPowerState(1));
    // Only the routing bits are compared, 24 to 27 in A and 24 to 28 in B.
    EXPECT_EQ(a & 0x0F000000u, A() & 0x0F000000u);
    EXPECT_EQ(b & 0x1F000000u, B() & 0x1F000000u);
    EXPECT_EQ(RES_NOT_SUPPORTED, router.SetPowerState(4));
}

// What the chip routes, as the bridge model decodes the two routing
// registers: every selection a channel takes reaches that channel and no
// other, and switching a channel off cuts it.
TEST_F(InputRouterTest, TheModelRoutesExactlyTheSelectedSources) {
    const sim::InputRouter5631& routed = card.model.InputRouter();
    for (ULONG channel = 0; channel < 3; ++channel) EXPECT_EQ(0u, routed.Routed(channel)) << channel;
    struct Case {
        ULONG channel;
        ULONG selection;
    };
    // Every selection stays within its channel's mask and uses either the low group or the 0x700
    // group; channel 2 has a single source.
    const Case cases[] = {{0, 0x005}, {0, 0x001}, {0, 0x004}, {0, 0x300}, {0, 0x600}, {0, 0x100},
                          {0, 0x500}, {1, 0x100}, {1, 0x400}, {1, 0x500}, {1, 0x007}, {1, 0x003},
                          {1, 0x001}, {1, 0x004}, {1, 0x005}, {2, 0x10000}};
    for (const Case& c : cases) {
        ASSERT_EQ(RES_OK, router.SelectSource(c.channel, c.selection));
        EXPECT_EQ(c.selection, routed.Routed(c.channel)) << c.channel << " " << std::hex << c.selection;
        for (ULONG other = 0; other < 3; ++other) {
            if (other != c.channel) {
                EXPECT_EQ(0u, routed.Routed(other)) << c.channel << " " << other;
            }
        }
        // Switching off after each case keeps one channel active at a time, which the check of the
        // other channels relies on.
        ASSERT_EQ(RES_OK, router.SelectSource(c.channel, 0));
        EXPECT_EQ(0u, routed.Routed(c.channel));
    }
    // A power cycle brings the routes back as they were.
    ASSERT_EQ(RES_OK, router.SelectSource(1, 0x100));
    ASSERT_EQ(RES_OK, router.SelectSource(0, 0x005));
    EXPECT_EQ(RES_OK, router.SetPowerState(2));
    // This is the all-off pattern, so power-up has to overwrite it to bring channels 0 and 1 back.
    block.SetValue(sim::GlobalControlBlock5631::kRouteB, 0x1F000000u);
    EXPECT_EQ(RES_OK, router.SetPowerState(1));
    EXPECT_EQ(0x100u, routed.Routed(1));
    EXPECT_EQ(0x005u, routed.Routed(0));
    // Channel 2 was last switched off in the loop, and restoring the others must not turn it on.
    EXPECT_EQ(0u, routed.Routed(2));
}

TEST(BusProxy, PassesEveryOperationToTheRegisterWindow) {
    bridge_test::Bridge5631Fixture card;
    CBusProxy proxy(card.Bus());
    ASSERT_EQ(RES_OK, proxy.Status());
    // The offset is a full register address that lands on the model's first GPIO output, so the
    // write can be seen on the chip side.
    ULONG offset = 0x105010, value = 0x1234;
    EXPECT_EQ(RES_OK, proxy.Write(&offset, 4, &value, 4));
    EXPECT_EQ(0x1234u, card.model.Gpio().Output(0));
    // Cleared so that the value compared below must come from the read.
    value = 0;
    EXPECT_EQ(RES_OK, proxy.Read(&offset, 4, &value, 4));
    EXPECT_EQ(0x1234u, value);
    // A proxy can be built without a bus, but its calls then report RES_NOT_INITIALIZED.
    CBusProxy none(nullptr);
    EXPECT_EQ(RES_NOT_INITIALIZED, none.Read(&offset, 4, &value, 4));
    EXPECT_EQ(RES_NOT_INITIALIZED, none.SetPowerState(0));
}

} // namespace
