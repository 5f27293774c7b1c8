/*
 * Drives the I2C master block through its registers, with an EEPROM model at 0xA0, and checks the
 * event bits, the status word and the bus log. Rd and Wr use the block's ordinary Read and Write,
 * so a read of offset 0 takes a byte out of the FIFO. In the log text S and Sr are a START and a
 * repeated START, P a STOP, r a byte read, and plus or minus whether the byte was acknowledged.
 */
#include "sim/bridge/I2cMasterBlock.h"

#include <gtest/gtest.h>

#include "sim/i2c/I2cEeprom.h"

namespace ocq::sim {
namespace {

class I2cMasterBlockTest : public ::testing::Test {
protected:
    I2cMasterBlockTest() : block("i2c", bus), eeprom(0x2000) {
        bus.Attach(0xA0, eeprom);
        eeprom.Load({0x10, 0x11, 0x12, 0x13});
    }
    uint32_t Rd(uint32_t offset) { return block.Read(offset, AccessWidth::Dword); }
    void Wr(uint32_t offset, uint32_t value) { block.Write(offset, AccessWidth::Dword, value); }

    // Declared before block, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    I2cBus bus;
    I2cMasterBlock block;
    I2cEeprom eeprom;
};

TEST_F(I2cMasterBlockTest, IdleStatusAfterPowerUp) {
    const uint32_t s = Rd(I2cMasterBlock::kStatus);
    EXPECT_EQ(s & 0xF, I2cMasterBlock::kStatusIdle);
    EXPECT_NE(s & I2cMasterBlock::kStatusDataHigh, 0u);
    EXPECT_NE(s & I2cMasterBlock::kStatusRxEmpty, 0u);
    EXPECT_NE(s & I2cMasterBlock::kStatusTxDone, 0u);
}

TEST_F(I2cMasterBlockTest, CommandWordsMakeARandomReadWithRepeatedStart) {
    Wr(0, 0x1A0); // START + address
    EXPECT_EQ(block.EventStatus(), I2cMasterBlock::kEventAddressAck);
    // The two address bytes 0x00 and 0x01 select offset 1, so the read begins with the second
    // loaded byte, 0x11.
    Wr(0, 0x000);
    Wr(0, 0x001);
    Wr(0, 0x1A1); // repeated START, read
    Wr(0, 0x000);
    Wr(0, 0x200); // last byte: NAK and STOP
    EXPECT_EQ(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusRxEmpty, 0u);
    EXPECT_EQ(Rd(0), 0x11u);
    EXPECT_EQ(Rd(0), 0x12u);
    EXPECT_NE(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusRxEmpty, 0u);
    EXPECT_EQ(bus.LogText(), "S A0+ 00+ 01+ Sr A1+ r11+ r12- P");
}

TEST_F(I2cMasterBlockTest, RefusedAddressFlagsTheEventAndEndsTheTransfer) {
    Wr(0, 0x1B0);
    EXPECT_EQ(block.EventStatus(), I2cMasterBlock::kEventAddressNak);
    EXPECT_EQ(bus.LogText(), "S B0- P");
    Wr(I2cMasterBlock::kEventStatusClear, 0xFF);
    EXPECT_EQ(block.EventStatus(), 0u);
}

TEST_F(I2cMasterBlockTest, RefusedDataByteFlagsTheEventAndEndsTheTransfer) {
    // The first data byte passes and the second is refused, as the log below shows.
    bus.InjectNak(0xA0, I2cNakPhase::Data, 1, 1);
    Wr(0, 0x1A0);
    Wr(0, 0x000);
    Wr(0, 0x010); // refused: the block sends the STOP
    // Event bits add up until cleared: the START left 0x01 and the refused byte adds 0x04.
    EXPECT_EQ(block.EventStatus(), I2cMasterBlock::kEventAddressAck | I2cMasterBlock::kEventDataNak);
    Wr(0, 0x277); // no transfer open: the word reaches no device
    EXPECT_EQ(bus.LogText(), "S A0+ 00+ 10- P");
    EXPECT_FALSE(bus.InTransfer());
    const uint32_t s = Rd(I2cMasterBlock::kStatus);
    EXPECT_EQ(s & 0xF, I2cMasterBlock::kStatusIdle);
    EXPECT_NE(s & I2cMasterBlock::kStatusTxDone, 0u);
    // The offset still reads 0xFF, so the 0x77 sent after the STOP was not stored there.
    EXPECT_EQ(eeprom.Contents()[0x10], 0xFF);
}

TEST_F(I2cMasterBlockTest, ControlResetBitClearsItselfUnlessStuck) {
    Wr(I2cMasterBlock::kControl, 0xC1);
    EXPECT_EQ(Rd(I2cMasterBlock::kControl), 0xC0u);
    block.Control().SetNeverSettles(true);
    Wr(I2cMasterBlock::kControl, 0xC1);
    EXPECT_EQ(Rd(I2cMasterBlock::kControl), 0xC1u);
}

TEST_F(I2cMasterBlockTest, ClockPulsesFreeAStuckDataLine) {
    bus.SetStuck(true, 9);
    EXPECT_EQ(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusDataHigh, 0u);
    Wr(0, 0x1A0);
    // With the data line low the START fails before any address is answered, so neither address
    // event appears.
    EXPECT_EQ(block.EventStatus(), I2cMasterBlock::kEventBusError);
    for (int i = 0; i < 9; ++i) {
        // The first write lowers the clock and the second raises it; nine rounds give the nine
        // pulses after which the line is free.
        Wr(I2cMasterBlock::kControl, 0x40);
        Wr(I2cMasterBlock::kControl, 0xC0);
    }
    EXPECT_EQ(block.ClockPulses(), 9u);
    EXPECT_NE(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusDataHigh, 0u);
}

TEST_F(I2cMasterBlockTest, FaultSwitchesHoldTheStatusBits) {
    block.SetTransmitFull(true);
    EXPECT_NE(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusTxFull, 0u);
    // The full switch has to go off first: with it on, the word below would be dropped and the
    // done bit would stay set.
    block.SetTransmitFull(false);
    block.SetTransmitNeverDone(true);
    Wr(0, 0x1A0);
    EXPECT_EQ(Rd(I2cMasterBlock::kStatus) & I2cMasterBlock::kStatusTxDone, 0u);
    EXPECT_TRUE(bus.Log().Empty());
    block.SetNeverIdle(true);
    // The data line is high, so the low bits read 0x8 and not 0.
    EXPECT_NE(Rd(I2cMasterBlock::kStatus) & 0xF, I2cMasterBlock::kStatusIdle);
}

} // namespace
} // namespace ocq::sim
