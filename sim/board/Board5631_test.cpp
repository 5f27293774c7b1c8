// The 5631 board profile: its EEPROM answers on bus 0 with the built image,
// which carries the bridge's 112-byte clock settings and the variant-2
// decoder chip record.
#include "sim/board/Board5631.h"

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

TEST(Board5631Test, TheEepromOnBusZeroHoldsTheBoardImage) {
    Board5631 board;
    const std::vector<uint8_t> data = board.Layout().Data();
    const std::vector<uint8_t> read = ReadEeprom(board.Bridge().I2c(Bridge5631::kEepromBus), Board5631::kEepromAddress, 13 + data.size());
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 5), (std::vector<uint8_t>{'S', 'T', 'A', 'R', 'T'}));
    EXPECT_EQ(board.Layout().Header(), std::vector<uint8_t>(read.begin() + 5, read.begin() + 13));
    EXPECT_EQ(data, std::vector<uint8_t>(read.begin() + 13, read.end()));
}

TEST(Board5631Test, RecordsCarryTheClockSettingsAndTheVariantTwoDecoder) {
    Board5631 board;
    const auto& components = board.Layout().Components();
    ASSERT_EQ(2u, components.size());
    const BoardComponent& bridge = components[0];
    EXPECT_EQ(Board5631::kTypeBridgeSettings, bridge.typeMask);
    ASSERT_EQ(1u, bridge.blocks.size());
    EXPECT_EQ(Board5631::kClockSettingsSize, bridge.blocks[0].payload.size());
    EXPECT_EQ(Board5631::ClockSettings(), bridge.blocks[0].payload);
    const BoardComponent& decoder = components[1];
    EXPECT_EQ(Board5631::kTypeDecoderChip, decoder.typeMask);
    EXPECT_EQ(2u, decoder.subType);
    EXPECT_EQ(std::vector<uint8_t>{Board5631::kDecoderAddress}, decoder.body);
}

} // namespace
} // namespace ocq::sim
