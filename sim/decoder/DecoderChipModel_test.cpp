// The external decoder chip model on its own: the I2C register protocol,
// the status registers composed from the test's signal, the interrupt line
// and a block that claims registers.
#include "sim/decoder/DecoderChipModel.h"

#include <gtest/gtest.h>

namespace ocq::sim {
namespace {

// The register number goes out high byte first, and the one-byte answer is read in the same bus
// transaction. A failed transfer marks the test as failed but does not stop it, so value starts at
// 0 to give the caller a defined result.
uint8_t ReadReg(I2cBus& bus, uint16_t reg) {
    const uint8_t sub[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    uint8_t value = 0;
    EXPECT_EQ(I2cResult::Ok, bus.WriteRead(0x88, sub, std::span<uint8_t>(&value, 1)));
    return value;
}

TEST(DecoderChipModelTest, StatusRegistersAnswerTheSignal) {
    I2cBus bus;
    DecoderChipModel chip(DecoderChipVariant::Variant3);
    bus.Attach(0x88, chip);
    DecoderSignal signal;
    signal.present = true;
    signal.lockValue = 7;
    signal.lockBits = 0x01;
    signal.standard = 2;
    signal.sixtyFields = true;
    signal.colour = true;
    signal.componentStandard = 5;
    signal.noise = 0x2C5; // 1011 000101
    signal.statusFields = 0xA4;
    chip.SetSignal(signal);
    EXPECT_EQ(7, ReadReg(bus, 0x00CC));
    EXPECT_EQ(0x20 | (2 << 2) | 3, ReadReg(bus, 0x00CE));
    EXPECT_EQ(0x01, ReadReg(bus, 0x00CF));
    EXPECT_EQ(0x01 | 0x02 | 0x20 | 0x40, ReadReg(bus, 0x00EC));
    EXPECT_EQ(5 << 3, ReadReg(bus, 0x00EB));
    // The ten noise bits are split over two registers: 0x2C5 >> 6 is 0x0B here, and the low six
    // bits, 0x05, sit two places up in the next register, which therefore reads 0x14.
    EXPECT_EQ(0x0B, ReadReg(bus, 0x0074));
    EXPECT_EQ(0x05 << 2, ReadReg(bus, 0x0075));
    EXPECT_EQ(0xA4, ReadReg(bus, 0x007D));
    EXPECT_EQ(0x06, ReadReg(bus, 0x0780)) << "variant 3: the audio page is ready";

    // A write to a status register is logged and stored, reads still answer the signal.
    const uint8_t write[] = {0x00, 0xCC, 0x55};
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, write));
    EXPECT_EQ(7, ReadReg(bus, 0x00CC));
    EXPECT_EQ((RegisterWrite{0x00CC, 0x55}), chip.Writes().Entries().back());
    // The ReadReg calls above each sent two register bytes through WriteRead, yet the count is 1,
    // so selecting a register for a read is not a write transfer.
    EXPECT_EQ(1u, chip.WriteTransfers());
}

TEST(DecoderChipModelTest, WritesAutoIncrementAndTheGateFollowsItsBit) {
    I2cBus bus;
    DecoderChipModel chip(DecoderChipVariant::Variant1);
    bus.Attach(0x88, chip);
    // The first two bytes select 0x0522, and the three values after them land in 0x0522, 0x0523
    // and 0x0524. The gate expectation below rests on the 0x01 that reaches 0x0523.
    const uint8_t write[] = {0x05, 0x22, 0xAA, 0x01, 0xBB};
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, write));
    EXPECT_EQ(0xAA, chip.Register(0x0522));
    EXPECT_TRUE(chip.Gate().IsOpen());
    EXPECT_EQ(0xBB, chip.Register(0x0524));
    EXPECT_EQ(0x4C, ReadReg(bus, 0x0002));
    EXPECT_EQ(0x28, ReadReg(bus, 0x0003));
    chip.SetWrongIdentification(true);
    EXPECT_EQ(0x29, ReadReg(bus, 0x0007));
}

TEST(DecoderChipModelTest, TheInterruptLineReportsChangesAndBlocksClaimRegisters) {
    DecoderChipModel chip(DecoderChipVariant::Variant1);
    std::vector<bool> seen;
    chip.SetInterruptOutput([&](bool asserted) { seen.push_back(asserted); });
    chip.SetInterruptLine(true);
    // Repeats the level already set, which must not reach the callback: three calls leave two
    // entries in seen.
    chip.SetInterruptLine(true);
    chip.SetInterruptLine(false);
    EXPECT_EQ((std::vector<bool>{true, false}), seen);

    struct Counter : DecoderModelBlock {
        bool Handles(uint16_t reg) const override { return reg == 0x0502; }
        // Adding 1 tells the block's answer apart from the plain stored byte. Writing 0x40 and
        // reading 0x41 shows that the chip stored the value, passed it to Read and returned the
        // block's result.
        uint8_t Read(uint16_t, uint8_t stored) override { return static_cast<uint8_t>(stored + 1); }
        void Written(uint16_t, uint8_t value) override { last = value; }
        uint8_t last = 0;
    } block;
    chip.AddBlock(block);
    I2cBus bus;
    bus.Attach(0x88, chip);
    const uint8_t write[] = {0x05, 0x02, 0x40};
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, write));
    EXPECT_EQ(0x40, block.last);
    EXPECT_EQ(0x41, ReadReg(bus, 0x0502));
}

} // namespace
} // namespace ocq::sim
