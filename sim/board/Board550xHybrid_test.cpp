// The 550x-hybrid profile: two type-41 paths, master and slave, each tuner
// behind its RQD4060's repeater.
#include "sim/board/Board550xHybrid.h"

#include <gtest/gtest.h>

#include <array>

#include "sim/board/TunerCardRecords_testing.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Board550xHybridTest, TheRecordsNameTwoTypeFortyOnePathsAsMasterAndSlave) {
    Board550xHybrid board;
    ASSERT_NO_FATAL_FAILURE(ExpectTunerCardRecords(board.Layout(), {
        {Board550xHybrid::kMasterTunerId, 0x40, 41, 0, 0xC0},
        {Board550xHybrid::kMasterDemodId, 0x100, 0, 0, 0x32},
        {Board550xHybrid::kSlaveTunerId, 0x40, 41, 1, 0xC2},
        {Board550xHybrid::kSlaveDemodId, 0x100, 0, 1, 0x30},
    }));
    const auto& components = board.Layout().Components();
    EXPECT_EQ((Bytes{0x02, 0x20, 0x04}), components[1].blocks.at(0).payload) << "DVB-T only, master";
    EXPECT_EQ((Bytes{0x02, 0x20, 0x08}), components[3].blocks.at(0).payload) << "DVB-T only, slave";
}

TEST(Board550xHybridTest, EachTunerAnswersOnlyThroughItsDemodulatorsRepeater) {
    Board550xHybrid board;
    I2cBus& bus = board.TunerBus();
    std::array<uint8_t, 3> status{};
    EXPECT_EQ(I2cResult::AddressNak, bus.Read(0xC0, status));
    // Register 0x07 bit 1 of the RQD4060 opens its repeater.
    ASSERT_EQ(I2cResult::Ok, bus.Write(0x32, Bytes{0x07, 0x02}));
    ASSERT_EQ(I2cResult::Ok, bus.Write(0xC0, Bytes{0x00, 0x1E}));
    ASSERT_EQ(I2cResult::Ok, bus.Write(0xC0, Bytes{0x10, 0x50}));
    // M 1, VCO sub-band 0 (485 MHz) and the input filter of 290-554 MHz.
    ASSERT_EQ(I2cResult::Ok, bus.Write(0xC0, Bytes{0x40, 0x03}));
    EXPECT_EQ(board.MasterTuner().LocalOscillatorHz(), 0x1E50u * 62500);
    EXPECT_EQ(I2cResult::AddressNak, bus.Read(0xC2, status)) << "the slave's repeater is closed";
    EXPECT_EQ(2u, board.Scene().Transmitters().size()) << "two DVB-T multiplexes";
}

} // namespace
} // namespace ocq::sim
