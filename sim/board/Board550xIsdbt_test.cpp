// The 550x-isdbt profile: its records name a type-54 path and a type-68
// path with its decoder chip (before the module's records), and their chips
// answer on bus 0 in front of the scene's transmitters.
#include "sim/board/Board550xIsdbt.h"

#include <gtest/gtest.h>

#include "sim/board/TunerCardRecords_testing.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Board550xIsdbtTest, TheRecordsNameAnIsdbTPathAndATunerModulePath) {
    Board550xIsdbt board;
    ASSERT_NO_FATAL_FAILURE(ExpectTunerCardRecords(board.Layout(), {
        {Board550xIsdbt::kIsdbTunerId, 0x40, 54, 0, 0xC0},
        {Board550xIsdbt::kIsdbDemodId, 0x100, 0, 0, 0x30},
        {Board550xIsdbt::kDecoderId, 0x3D, 1, 1, Board550xIsdbt::kDecoderAddress},
        {Board550xIsdbt::kModuleTunerId, 0x40, 68, 1, 0xC2},
        {Board550xIsdbt::kModuleIfDemodId, 0x80, 0, 1, 0x86},
        {Board550xIsdbt::kModuleDemodId, 0x100, 0, 1, 0x1C},
    }));
    const auto& components = board.Layout().Components();
    ASSERT_EQ(1u, components[4].blocks.size());
    EXPECT_EQ((Bytes{0, 0, 0, 14, 8, 15}), components[4].blocks[0].payload)
        << "DMB-TH and analog TV, reset pin 14, 8 MHz, band plan 1";
}

TEST(Board550xIsdbtTest, TheChipsOnBusZeroLockToTheScenesTransmitters) {
    Board550xIsdbt board;
    I2cBus& bus = board.TunerBus();
    // ISDB-T: the default PLL bytes stand on 473,142,857 Hz within 500 Hz.
    EXPECT_EQ(I2cResult::Ok, bus.Write(0xEE, Bytes{0x02, 0x01, 0xC0, 0x00, 0x10, 0xF1, 0xDA, 0x17,
                                                   0x09, 0x38, 0x33, 0xD0}));
    EXPECT_EQ(I2cResult::Ok, bus.Write(Board550xIsdbt::kIsdbDemodAddress, Bytes{0xC5, 0x03}));
    EXPECT_TRUE(board.IsdbDemod().Locked());

    // The module: 474 MHz DMB-TH in carrier mode 3.
    EXPECT_EQ(I2cResult::Ok, bus.Write(0xC2, Bytes{0x0B, 0xF5, 0xBC, 0x4C, 0x9C, 0x50}));
    EXPECT_EQ(I2cResult::Ok, bus.Write(0x1C, Bytes{0x37, 0x80}));
    EXPECT_EQ(I2cResult::Ok, bus.Write(0x1C, Bytes{0x02, 0x00}));
    EXPECT_EQ(I2cResult::Ok, bus.Write(0x1C, Bytes{0x02, 0x01}));
    EXPECT_TRUE(board.ModuleDemod().Locked());
    EXPECT_EQ(I2cResult::Ok, bus.Write(0x20, Bytes{0xC2, 0x2A}));

    const std::vector<BoardChip> chips = board.Chips();
    ASSERT_EQ(6u, chips.size());
    EXPECT_EQ(0xEE, chips[0].address);
    EXPECT_EQ(1u, chips[0].transfers);
    EXPECT_EQ(4u, chips[4].transfers);
}

} // namespace
} // namespace ocq::sim
