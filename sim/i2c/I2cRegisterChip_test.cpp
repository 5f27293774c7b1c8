/*
 * Drives a modelled register chip through a bus and checks which register each data byte reaches.
 * Each test attaches a chip at the same address, sends the sub-address ahead of any data, and
 * compares the chip's write log, or the values read back, with the expected ones.
 */
#include "sim/i2c/I2cRegisterChip.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kChip = 0x88;

TEST(I2cRegisterChipTest, SubAddressWidthAndAutoIncrement) {
    struct Case {
        unsigned subAddressBytes;
        bool autoIncrement;
        std::vector<uint8_t> transfer;
        std::vector<RegisterWrite> writes;
    };
    // A two-byte sub-address goes high byte first, so 0x12, 0x34 selects 0x1234. In the last case
    // the one-byte pointer wraps: 0xFF takes 0x01 and the next byte lands at 0x00, not at 0x100.
    const std::vector<Case> cases = {
        {1, true, {0x10, 0x01, 0x02}, {{0x10, 0x01}, {0x11, 0x02}}},
        {1, false, {0x10, 0x01, 0x02}, {{0x10, 0x01}, {0x10, 0x02}}},
        {2, true, {0x12, 0x34, 0x01, 0x02}, {{0x1234, 0x01}, {0x1235, 0x02}}},
        {1, true, {0xFF, 0x01, 0x02}, {{0xFF, 0x01}, {0x00, 0x02}}},
    };
    for (const Case& c : cases) {
        // A new bus and chip for each case, so the log compared below holds the writes of this
        // case alone.
        I2cBus bus;
        I2cRegisterChip chip(c.subAddressBytes, c.autoIncrement);
        bus.Attach(kChip, chip);
        ASSERT_EQ(bus.Write(kChip, c.transfer), I2cResult::Ok);
        EXPECT_EQ(chip.Writes().Entries(), c.writes);
    }
}

// A chip with a port at 0x20: every byte of a transfer to it goes there.
class PortChip : public I2cRegisterChip {
protected:
    bool IsPort(uint16_t reg) const override { return reg == 0x20; }
};

TEST(I2cRegisterChipTest, ThePointerStaysOnAPort) {
    I2cBus bus;
    PortChip chip;
    bus.Attach(kChip, chip);
    ASSERT_EQ(bus.Write(kChip, std::vector<uint8_t>{0x1F, 0x01, 0x02, 0x03}), I2cResult::Ok);
    // The pointer steps from 0x1F to 0x20 as usual and then stays, so 0x03 does not reach 0x21.
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{0x1F, 0x01}, {0x20, 0x02}, {0x20, 0x03}}));
}

TEST(I2cRegisterChipTest, ScriptedReadsComeFirstThenStoredValue) {
    I2cBus bus;
    I2cRegisterChip chip(2);
    bus.Attach(kChip, chip);
    chip.SetRegister(0x0102, 0x80);
    chip.QueueReads(0x0102, {0x00, 0x01});
    const uint8_t sub[] = {0x01, 0x02};
    std::vector<uint8_t> seen;
    for (int i = 0; i < 3; ++i) {
        // 0xEE is none of the expected values, so a read that leaves the buffer untouched shows up
        // in the comparison.
        uint8_t value = 0xEE;
        // The sub-address is sent again in each round, so all three reads start at 0x0102. The
        // first two use up the queue and the third gets the stored 0x80.
        ASSERT_EQ(bus.WriteRead(kChip, sub, {&value, 1}), I2cResult::Ok);
        seen.push_back(value);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x00, 0x01, 0x80}));
}

} // namespace
} // namespace ocq::sim
