// The 5631 board profile: its EEPROM answers on bus 0 with the built image,
// which carries the bridge's 112-byte clock settings, the variant-2
// decoder chip record and the tuner with its two demodulators.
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

TEST(Board5631Test, RecordsCarryTheClockSettingsTheDecoderAndTheTunerParts) {
    Board5631 board;
    const auto& components = board.Layout().Components();
    ASSERT_EQ(5u, components.size());
    const BoardComponent& bridge = components[0];
    EXPECT_EQ(Board5631::kTypeBridgeSettings, bridge.typeMask);
    ASSERT_EQ(1u, bridge.blocks.size());
    EXPECT_EQ(Board5631::kClockSettingsSize, bridge.blocks[0].payload.size());
    EXPECT_EQ(Board5631::ClockSettings(), bridge.blocks[0].payload);

    struct Expected {
        uint8_t id;
        uint8_t bus;
        uint32_t typeMask;
        uint16_t subType;
        uint8_t address;
    };
    const Expected expected[] = {
        {Board5631::kDecoderId, 5, 0x1 | 0x4 | 0x8, Board5631::kDecoderVariant, 0x00},
        {Board5631::kTunerId, 1, 0x40, Board5631::kFrontEndType, Board5631::kTunerAddress},
        {Board5631::kAnalogDemodId, 5, 0x80, 0, 0x00},
        {Board5631::kDigitalDemodId, 1, 0x100, 0, Board5631::kDigitalDemodAddress},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const BoardComponent& c = components[i + 1];
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_EQ(expected[i].id, c.id);
        EXPECT_GE(c.id, 2) << "ids 0 and 1 are the bridge and the EEPROM node";
        EXPECT_EQ(Board5631::kBridgeId, c.parentId);
        EXPECT_EQ(expected[i].bus, c.busIndex);
        EXPECT_EQ(expected[i].typeMask, c.typeMask);
        EXPECT_EQ(expected[i].subType, c.subType);
        EXPECT_EQ(0, c.path);
        EXPECT_EQ(std::vector<uint8_t>{expected[i].address}, c.body);
    }
    const BoardComponent& tuner = components[2];
    ASSERT_EQ(1u, tuner.blocks.size());
    EXPECT_EQ(Board5631::TunerOptions(), tuner.blocks[0].payload);
}

} // namespace
} // namespace ocq::sim
