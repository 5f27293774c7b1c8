// The 550x board profile: a 0x5500 bridge by default, its EEPROM answers on
// bus 1 with the built image, which carries the bridge's settings record.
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
    ASSERT_EQ(1u, components.size());
    EXPECT_EQ(Board550x::kTypeBridgeSettings, components[0].typeMask);
    ASSERT_EQ(1u, components[0].blocks.size());
    EXPECT_EQ(Board550x::BridgeSettings(), components[0].blocks[0].payload);
    EXPECT_EQ(Board550x::kBridgeSettingsSize, components[0].blocks[0].payload.size());
}

TEST(Board550xTest, TheBridgeIsA5500UnlessAnotherIdentityIsGiven) {
    Board550x plain;
    EXPECT_EQ(0x5500, plain.Bridge().Function().ConfigValue(2, 2));
    Board550x other(Bridge550x::DefaultIds(0x5502));
    EXPECT_EQ(0x5502, other.Bridge().Function().ConfigValue(2, 2));
}

} // namespace
} // namespace ocq::sim
