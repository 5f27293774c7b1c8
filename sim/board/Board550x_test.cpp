// The 550x board profile: a 0x5500 bridge by default, its EEPROM answers on
// bus 1 with the built image, which carries the bridge's settings record and
// the records of two tuner paths; the analog path's chips answer on bus 0.
#include "sim/board/Board550x.h"

#include <gtest/gtest.h>

namespace ocq::sim {
namespace {

std::vector<uint8_t> ReadEeprom(I2cBus& bus, uint8_t address, size_t bytes) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(bus.Start(address));
    EXPECT_TRUE(bus.WriteByte(0));
    EXPECT_TRUE(bus.WriteByte(0));
    EXPECT_TRUE(bus.Start(address | 1));
    for (size_t i = 0; i < bytes; ++i) out.push_back(bus.ReadByte(i + 1 < bytes));
    bus.Stop();
    return out;
}

TEST(Board550xTest, TheEepromOnBusOneHoldsTheBoardImage) {
    Board550x board;
    const std::vector<uint8_t> data = board.Layout().Data();
    const std::vector<uint8_t> read =
        ReadEeprom(board.Bridge().I2c(Board550x::kEepromBus), Board550x::kEepromAddress, 13 + data.size());
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 5), (std::vector<uint8_t>{'S', 'T', 'A', 'R', 'T'}));
    EXPECT_EQ(board.Layout().Header(), std::vector<uint8_t>(read.begin() + 5, read.begin() + 13));
    EXPECT_EQ(data, std::vector<uint8_t>(read.begin() + 13, read.end()));
}

TEST(Board550xTest, TheBridgeRecordCarriesTheTwelveByteSettings) {
    Board550x board;
    const auto& components = board.Layout().Components();
    ASSERT_FALSE(components.empty());
    EXPECT_EQ(Board550x::kTypeBridgeSettings, components[0].typeMask);
    ASSERT_EQ(1u, components[0].blocks.size());
    EXPECT_EQ(Board550x::BridgeSettings(), components[0].blocks[0].payload);
    EXPECT_EQ(Board550x::kBridgeSettingsSize, components[0].blocks[0].payload.size());
}

TEST(Board550xTest, TunerRecordsNameAnAnalogAndADigitalPath) {
    Board550x board;
    const auto& components = board.Layout().Components();
    ASSERT_EQ(5u, components.size());
    struct Expected {
        uint8_t id;
        uint32_t typeMask;
        uint16_t subType;
        uint8_t path;
        uint8_t address;
    };
    const Expected expected[] = {
        {Board550x::kAnalogTunerId, 0x40, 51, 0, Board550x::kAnalogTunerAddress},
        {Board550x::kAnalogDemodId, 0x80, 0, 0, Board550x::kAnalogDemodAddress},
        {Board550x::kDigitalTunerId, 0x40, 44, 1, Board550x::kDigitalTunerAddress},
        {Board550x::kDigitalDemodId, 0x100, 0, 1, Board550x::kDigitalDemodAddress},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const BoardComponent& c = components[i + 1];
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_EQ(expected[i].id, c.id);
        EXPECT_EQ(Board550x::kBridgeId, c.parentId);
        EXPECT_EQ(Board550x::kTunerBus, c.busIndex);
        EXPECT_EQ(expected[i].typeMask, c.typeMask);
        EXPECT_EQ(expected[i].subType, c.subType);
        EXPECT_EQ(expected[i].path, c.path);
        EXPECT_EQ(std::vector<uint8_t>{expected[i].address}, c.body);
    }
    ASSERT_EQ(1u, components[1].blocks.size());
    EXPECT_EQ(std::vector<uint8_t>{Board550x::kNtscMBoard}, components[1].blocks[0].payload)
        << "option byte 0 names an NTSC-M board";
}

TEST(Board550xTest, ThePllTunerAndTheIfDemodulatorAnswerOnBusZeroAndLockToChannelFour) {
    Board550x board;
    I2cBus& bus = board.Bridge().I2c(Board550x::kTunerBus);
    // 67.25 MHz + 45.75 MHz IF in 62.5 kHz steps, low VHF band; then the IF
    // demodulator's register B.
    const uint16_t divider = (67250000 + 45750000) / 62500;
    const uint8_t pll[] = {static_cast<uint8_t>(divider >> 8), static_cast<uint8_t>(divider), 0xCE, 0x01};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kAnalogTunerAddress, pll));
    const uint8_t ifRecord[] = {0x00, 0xD6, 0x2C, 0x84};
    ASSERT_EQ(I2cResult::Ok, bus.Write(Board550x::kAnalogDemodAddress, ifRecord));
    EXPECT_EQ(67250000u, board.Tuner().TunedFrequencyHz().value_or(0));
    EXPECT_TRUE(board.IfDemod().PeekStatus() & AnalogIfDemodChip::kStatusVifLevel);
    const std::vector<BoardChip> chips = board.Chips();
    ASSERT_EQ(2u, chips.size());
    EXPECT_EQ(1u, chips[0].transfers);
    EXPECT_EQ(1u, chips[1].transfers);
}

TEST(Board550xTest, TheBridgeIsA5500UnlessAnotherIdentityIsGiven) {
    Board550x plain;
    EXPECT_EQ(0x5500, plain.Bridge().Function().ConfigValue(2, 2));
    Board550x other(Bridge550x::DefaultIds(0x5502));
    EXPECT_EQ(0x5502, other.Bridge().Function().ConfigValue(2, 2));
}

} // namespace
} // namespace ocq::sim
