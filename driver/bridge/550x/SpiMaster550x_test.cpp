// CSpiMaster550x against the 550x bridge model: SPI block, GPIO chip select
// and the bit clock of the clock unit.
#include <gtest/gtest.h>

#include <vector>

#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/550x/SpiMaster550x.h"
#include "driver/bridge/550x/SpiRegisters550x.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;
using Bytes = std::vector<uint8_t>;

// Members are built in declaration order and destroyed in reverse, so the register files, the GPIO
// and the clock unit exist before the master that points at them and outlive it.
// BitClockIsLoweredWhileIdleAndRaisedForATransfer resets the master early and can still ask the
// clock unit afterwards.
class SpiMaster550xTest : public ::testing::Test {
protected:
    bridge_test::Bridge550xFixture card;
    CGpioRegisters550x gpioRegs{card.Bus()};
    CGpio550x gpio{&gpioRegs, &card.os};
    CClockRegisters550x clockRegs{card.Bus()};
    CClockUnit550x clocks{&clockRegs, &card.os};
    CSpiRegisters550x spiRegs{card.Bus()};
    std::unique_ptr<CSpiMaster550x> master{new CSpiMaster550x(&spiRegs, &gpio, &clocks, &card.os)};
    sim::SpiSlave& chip = card.model.SpiChip();
    const UCHAR readCommand[2] = {0x0B, 0x00};
    const UCHAR writeCommand[2] = {0x06, 0x02};

    // Chip select on pin 5, active low, as the board model wires it.
    SpiDeviceDescriptor Device(UCHAR divider = 8, UCHAR lsbFirst = 0) const {
        // The two arguments are the fields the tests vary: the bit clock divider, 8 being the
        // smallest accepted value, and the bit order of the sub-address.
        return SpiDeviceDescriptor{{1, 0, lsbFirst, 0, 5, divider, 2, 2}, readCommand, writeCommand};
    }
};

TEST_F(SpiMaster550xTest, WriteSplitsLeadingCommandBytesIntoTransactions) {
    const auto device = Device();
    const ULONG address = 0x123456;
    const UCHAR data[2] = {0xAA, 0xBB};
    ASSERT_EQ(RES_OK, master->SpiWrite(&device, writeCommand, 2, &address, 3, data, 2));
    // The first command byte gets a chip select cycle of its own; the last one shares its cycle
    // with the address and the data. The three address bytes of 0x123456 go out high byte first.
    EXPECT_EQ((std::vector<Bytes>{{0x06}, {0x02, 0x12, 0x34, 0x56, 0xAA, 0xBB}}), chip.Transactions());
    EXPECT_EQ(0x20u | 0x10u | 0x08u, card.model.Spi().Reg(sim::SpiBlock550x::kControl).Value());
    EXPECT_EQ(8u, card.model.Spi().Reg(sim::SpiBlock550x::kDivider).Value());
    EXPECT_TRUE(card.model.Gpio().Pins().Level(5)); // chip select inactive again
}

TEST_F(SpiMaster550xTest, ReadKeepsOneTransactionAndHonoursLeastSignificantFirst) {
    // The chip answers with the number of bytes it got before the current one. Two command and
    // three address bytes precede the data, so the two data bytes must read 5 and 6.
    chip.SetResponder([](const Bytes& sent) { return static_cast<uint8_t>(sent.size()); });
    const auto device = Device(8, 1);
    const ULONG address = 0x123456;
    UCHAR data[2] = {};
    ASSERT_EQ(RES_OK, master->SpiRead(&device, readCommand, 2, &address, 3, data, 2));
    EXPECT_EQ((std::vector<Bytes>{{0x0B, 0x00, 0x56, 0x34, 0x12, 0x00, 0x00}}), chip.Transactions());
    EXPECT_EQ(5, data[0]);
    EXPECT_EQ(6, data[1]);
}

TEST_F(SpiMaster550xTest, DividersMustBeEvenAndAtLeastEight) {
    const ULONG address = 0;
    UCHAR data = 0;
    // 7 and 9 are odd, 6 is even but below 8, so both halves of the rule are tried.
    for (UCHAR divider : {7, 9, 6}) {
        const auto device = Device(divider);
        EXPECT_EQ(RES_NOT_INITIALIZED, master->SpiWrite(&device, writeCommand, 1, &address, 1, &data, 1));
    }
    EXPECT_EQ(RES_NOT_INITIALIZED, master->SpiWrite(nullptr, writeCommand, 1, &address, 1, &data, 1));
    EXPECT_TRUE(chip.Transactions().empty());
}

TEST_F(SpiMaster550xTest, BitClockIsLoweredWhileIdleAndRaisedForATransfer) {
    // Taken before any transfer: construction has already lowered the clock itself to 10, while
    // the master remembers the rate to return to.
    const ULONG operating = master->OperatingFrequency();
    ULONG f = 0;
    ASSERT_EQ(RES_OK, clocks.GetClock(2, &f));
    EXPECT_EQ(10u, f);
    const auto device = Device();
    const ULONG address = 0;
    UCHAR data = 1;
    ASSERT_EQ(RES_OK, master->SpiWrite(&device, writeCommand, 1, &address, 1, &data, 1));
    ASSERT_EQ(RES_OK, clocks.GetClock(2, &f));
    EXPECT_EQ(operating, f);
    EXPECT_EQ(RES_OK, master->SetPowerState(1));
    EXPECT_EQ(RES_OK, master->SetPowerState(2));
    ASSERT_EQ(RES_OK, clocks.GetClock(2, &f));
    EXPECT_EQ(10u, f);
    // Destroying the master puts the operating frequency back, so the clock is not left at the
    // idle rate.
    master.reset();
    ASSERT_EQ(RES_OK, clocks.GetClock(2, &f));
    EXPECT_EQ(operating, f);
}

TEST_F(SpiMaster550xTest, ByteThatNeverCompletesOrFailsEndsTheTransfer) {
    const auto device = Device();
    const ULONG address = 0;
    UCHAR data = 1;
    // The done bit stays away, so the bounded poll runs out and gives RES_BUS_FAILURE.
    card.model.Spi().SetNeverSettles(true);
    EXPECT_EQ(RES_BUS_FAILURE, master->SpiWrite(&device, writeCommand, 1, &address, 1, &data, 1));
    EXPECT_TRUE(card.model.Gpio().Pins().Level(5)); // released
    card.model.Spi().SetNeverSettles(false);
    // 0x08 lies within the failure bits 0x78 of the status register, which gives a different
    // result from a timeout. Either way the active-low select must be high again.
    card.model.Spi().SetFailureBits(0x08);
    EXPECT_EQ(RES_WRONG_STATE, master->SpiWrite(&device, writeCommand, 1, &address, 1, &data, 1));
    EXPECT_TRUE(card.model.Gpio().Pins().Level(5));
}

} // namespace
