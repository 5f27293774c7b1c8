// The 5631 board profile: its EEPROM answers on bus 0 with the built image,
// which carries the bridge's 112-byte clock settings, the variant-2
// decoder chip record and the tuner with its two demodulators.
#include "sim/board/Board5631.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// The records form a tree the driver can build: the bridge record first
// with its whole clock settings block and the 20-byte infrared descriptor,
// every other component below it with
// an id of its own from 2 on (0 and 1 are the bridge and the EEPROM node).
TEST(Board5631Test, TheRecordsHangBelowTheBridgeWithIdsOfTheirOwn) {
    Board5631 board;
    const auto& components = board.Layout().Components();
    ASSERT_GE(components.size(), 2u);
    const BoardComponent& bridge = components[0];
    EXPECT_EQ(Board5631::kBridgeId, bridge.id);
    ASSERT_EQ(2u, bridge.blocks.size());
    EXPECT_EQ(Board5631::kClockSettingsSize, bridge.blocks[0].payload.size());
    EXPECT_EQ(Board5631::kTypeInfrared, bridge.blocks[1].kind);
    EXPECT_EQ(20u, bridge.blocks[1].payload.size());
    std::vector<uint8_t> ids;
    for (size_t i = 1; i < components.size(); ++i) {
        const BoardComponent& c = components[i];
        SCOPED_TRACE(static_cast<int>(c.id));
        EXPECT_GE(c.id, 2);
        EXPECT_EQ(Board5631::kBridgeId, c.parentId);
        EXPECT_EQ(std::find(ids.begin(), ids.end(), c.id), ids.end()) << "one record per id";
        ids.push_back(c.id);
    }
}

TEST(Board5631Test, TheDecoderRecordCarriesTheVideoBlockAndTheConnectionsTheirSignals) {
    Board5631 board;
    const BoardComponent& decoder = board.Layout().Components()[1];
    ASSERT_EQ(Board5631::kDecoderId, decoder.id);
    const BoardSettingsBlock* video = nullptr;
    for (const BoardSettingsBlock& block : decoder.blocks)
        if (block.kind == Board5631::kTypeVideoDecoder) video = &block;
    ASSERT_NE(nullptr, video);
    ASSERT_EQ(Board5631::kVideoSettingsSize, video->payload.size());
    auto word = [&](size_t i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(video->payload[4 * i + b]) << (8 * b);
        return v;
    };
    EXPECT_EQ(0x1063u, word(0));
    EXPECT_EQ(0x2u, word(3)) << "CVBS_2";
    EXPECT_EQ(0x1000u, word(12)) << "the tuner";
    EXPECT_EQ(0u, word(13)) << "no audio connection";
    EXPECT_EQ(0u, word(17)) << "auto-scan off";

    DecoderInputs5631& inputs = board.Bridge().DecoderInputs();
    for (uint32_t connection : {0x1u, 0x2u, 0x20u, 0x1000u}) EXPECT_TRUE(inputs.SignalAt(connection)) << connection;
    EXPECT_FALSE(inputs.SignalAt(0x40));
    EXPECT_TRUE(inputs.SignalAt(0x1)->sixtyFields);
    EXPECT_FALSE(inputs.SignalAt(0x2)->sixtyFields);
}

} // namespace
} // namespace ocq::sim
