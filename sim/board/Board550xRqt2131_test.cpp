// The 550x-rqt2131 profile: its records name a type-52 path (RQT2131 and
// demodulator D) and a type-50 path (four-byte PLL and demodulator D); the
// RQT2131 answers with its id and both demodulators listen behind their own
// tuner.
#include "sim/board/Board550xRqt2131.h"

#include <gtest/gtest.h>

#include <array>

#include "sim/board/TunerCardRecords_testing.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Board550xRqt2131Test, TheRecordsNameAnRqt2131PathAndAPllPath) {
    Board550xRqt2131 board;
    ASSERT_NO_FATAL_FAILURE(ExpectTunerCardRecords(board.Layout(), {
        {Board550xRqt2131::kRqtTunerId, 0x40, 52, 0, 0xC0},
        {Board550xRqt2131::kRqtDemodId, 0x100, 0, 0, 0x1A},
        {Board550xRqt2131::kPllTunerId, 0x40, 50, 1, 0xC2},
        {Board550xRqt2131::kPllDemodId, 0x100, 0, 1, 0x1E},
    }));
    const auto& components = board.Layout().Components();
    ASSERT_EQ(1u, components[1].blocks.size());
    EXPECT_EQ((Bytes{0x3F, 0x3F, 0x01}), components[1].blocks[0].payload) << "demodulator D only";
    ASSERT_EQ(1u, components[3].blocks.size());
    EXPECT_EQ((Bytes{0x3F, 0x3F, 0x02}), components[3].blocks[0].payload) << "ATSC-DC advertised";
}

TEST(Board550xRqt2131Test, TheChipsAnswerOnBusZeroAndThePllPathsDemodulatorFollowsItsPll) {
    Board550xRqt2131 board;
    I2cBus& bus = board.TunerBus();
    std::array<uint8_t, 1> id{};
    ASSERT_EQ(I2cResult::Ok, bus.WriteRead(0xC0, Bytes{0x00}, id));
    EXPECT_EQ(0x3D, id[0]);
    // Channel 22 on the PLL: 521 MHz + 44 MHz in 62.5 kHz steps, high band.
    ASSERT_EQ(I2cResult::Ok, bus.Write(0xC2, Bytes{0x23, 0x50, 0x8E, 0x08}));
    EXPECT_EQ(Board550xRqt2131::kAtscHz, board.PllTuner().TunedFrequencyHz().value_or(0));
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x1E, Bytes{0x00, 0x03}));
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x1A, Bytes{0x00, 0x03}));
    const std::vector<BoardChip> chips = board.Chips();
    ASSERT_EQ(4u, chips.size());
    EXPECT_EQ(1u, chips[1].transfers);
    EXPECT_EQ(1u, chips[2].transfers);
    EXPECT_EQ(1u, chips[3].transfers);
    EXPECT_EQ(2u, board.Scene().Transmitters().size()) << "8-VSB and 256QAM cable";
}

} // namespace
} // namespace ocq::sim
