// The RQT3190 model: the synthesiser locks and hands on its IF only with the
// band code of the VCO that reaches the frequency and the fixed registers at
// their operating values; the status tells the phase lock and the level.
#include "sim/rf/Rqt3190TunerChip.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kTunerAddress3190 = 0xC0;

class Rqt3190TunerChipTest : public ::testing::Test {
protected:
    Rqt3190TunerChipTest() {
        scene.Add({1178000000, RfStandard::DvbS, 60});
        chip.SetRfInput(&scene);
        bus.Attach(kTunerAddress3190, chip);
    }
    // A block for n x 1 MHz (step code 1) with a band code, the fixed
    // registers at their operating values unless changed.
    Bytes Block(uint32_t n, uint8_t band) {
        return Bytes{0x00, 0x31, (uint8_t)(0x20 | band), (uint8_t)(n >> 7), (uint8_t)(n << 1), 0xFF,
                     0x0E, 0x03, 0x80, 0x1A, 0xD4};
    }
    Bytes Status() {
        Bytes status(2);
        EXPECT_EQ(I2cResult::Ok, bus.WriteRead(kTunerAddress3190, Bytes{}, std::span<uint8_t>(status)));
        return status;
    }

    RfScene scene;
    I2cBus bus;
    Rqt3190TunerChip chip;
};

TEST_F(Rqt3190TunerChipTest, TheLoopLocksOnlyOnTheBandThatReachesTheFrequency) {
    // 1178 MHz lies in the band of code 7 (1155 to 1215 MHz).
    ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, Block(1178, 7)));
    EXPECT_EQ(1178000000u, chip.TunedFrequencyHz());
    Bytes status = Status();
    EXPECT_EQ(0x40, status[0] & 0x40);
    EXPECT_EQ(2, status[1] >> 5) << "a 60 dBuV carrier";

    for (uint8_t wrong : {6, 8, 0, 26}) {
        ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, Block(1178, wrong)));
        EXPECT_FALSE(chip.TunedFrequencyHz()) << int(wrong);
        EXPECT_EQ(Bytes({0x00, 0x00}), Status()) << int(wrong);
    }
    // The band edges: 1155 MHz is band 7, 1154 band 6; no band 5.
    ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, Block(1155, 7)));
    EXPECT_TRUE(chip.TunedFrequencyHz());
    ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, Block(1154, 6)));
    EXPECT_TRUE(chip.TunedFrequencyHz());
    ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, Block(1100, 5)));
    EXPECT_FALSE(chip.TunedFrequencyHz());
}

TEST_F(Rqt3190TunerChipTest, FixedRegistersOffTheirOperatingValuesStopTheOutput) {
    for (size_t reg : {4u, 5u, 6u, 7u, 8u, 9u}) {
        Bytes block = Block(1178, 7);
        block[1 + reg] ^= 0x02;
        ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, block));
        EXPECT_FALSE(chip.TunedFrequencyHz()) << "register " << reg;
    }
    // Register 5 bit 0 is the attenuator: the loop stays locked.
    Bytes block = Block(1178, 7);
    block[6] |= 0x01;
    ASSERT_EQ(I2cResult::Ok, bus.Write(kTunerAddress3190, block));
    EXPECT_EQ(1178000000u, chip.TunedFrequencyHz());
    EXPECT_EQ(1, Status()[1] >> 5) << "one level lower behind the attenuator";
}

} // namespace
} // namespace ocq::sim
