// The 550x-rqt6021 profile: its records name a type-69 ATSC path and a
// type-48 DVB-T path, and its two RQT6021 models answer on bus 0, the second
// behind the RQD4080's repeater; the first feeds the 8VSB demodulator's
// model.
#include "sim/board/Board550xRqt6021.h"

#include <gtest/gtest.h>

#include <array>

#include "sim/board/TunerCardRecords_testing.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Board550xRqt6021Test, TheRecordsNameAnAtscPathAndADvbtPath) {
    Board550xRqt6021 board;
    ASSERT_NO_FATAL_FAILURE(ExpectTunerCardRecords(board.Layout(), {
        {Board550xRqt6021::kAtscTunerId, 0x40, 69, 0, 0xC0},
        {Board550xRqt6021::kVsbDemodId, 0x100, 0, 0, 0x1C},
        {Board550xRqt6021::kDvbtTunerId, 0x40, 48, 1, 0xC2},
        {Board550xRqt6021::kDvbtDemodId, 0x100, 0, 1, 0x30},
    }));
    const auto& components = board.Layout().Components();
    ASSERT_EQ(1u, components[1].blocks.size());
    EXPECT_EQ(Bytes{0x01}, components[1].blocks[0].payload) << "ATSC only";
    ASSERT_EQ(1u, components[3].blocks.size());
    EXPECT_EQ((Bytes{0x02, 0x3F, 0x00, 0xFF, 0x08}), components[3].blocks[0].payload)
        << "DVB-T only, no switch pin, no reset line, 8 MHz";
}

TEST(Board550xRqt6021Test, BothTunersAnswerWithTheirIdAndTheSecondOnlyThroughItsGate) {
    Board550xRqt6021 board;
    I2cBus& bus = board.TunerBus();
    std::array<uint8_t, 39> registers{};
    ASSERT_EQ(I2cResult::Ok, bus.Read(0xC0, registers));
    EXPECT_EQ(0x84, registers[0]);
    EXPECT_EQ(I2cResult::AddressNak, bus.Read(0xC2, registers));
    // Register 30 bit 1 of the RQD4080 opens its repeater.
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x30, Bytes{30, 0x02}));
    ASSERT_EQ(I2cResult::Ok, bus.Read(0xC2, registers));
    EXPECT_EQ(0x84, registers[0]);
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x30, Bytes{30, 0x00}));
    EXPECT_EQ(I2cResult::AddressNak, bus.Read(0xC2, registers));

    EXPECT_EQ(I2cResult::Ok, bus.Write(0xC0, Bytes{0x20, 0x00}));
    const std::vector<BoardChip> chips = board.Chips();
    ASSERT_EQ(4u, chips.size());
    EXPECT_EQ(1u, chips[0].transfers);
    EXPECT_EQ(0u, chips[2].transfers);
    EXPECT_EQ(2u, chips[3].transfers);
    EXPECT_EQ(2u, board.Scene().Transmitters().size());
}

} // namespace
} // namespace ocq::sim
