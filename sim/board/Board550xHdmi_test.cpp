// The 550x HDMI card: one receiver record on path 0 whose kind names the
// model, the receiver chip on bus 0 with the source plugged in, and the
// three profiles by name.
#include "sim/board/Board550xHdmi.h"

#include <gtest/gtest.h>

#include "sim/board/BoardProfiles.h"

namespace ocq::sim {
namespace {

using Receiver = Board550xHdmi::Receiver;

TEST(Board550xHdmiTest, TheReceiverRecordNamesTheModelAndHdmiVideoAndAudio) {
    for (Receiver model : {Receiver::Model2, Receiver::Rqh7611, Receiver::Model4}) {
        SCOPED_TRACE(static_cast<int>(model));
        Board550xHdmi board(model);
        const auto& components = board.Layout().Components();
        ASSERT_EQ(components.size(), 2u);
        EXPECT_EQ(components[0].typeMask, Board550xHdmi::kTypeBridgeSettings);
        const BoardComponent& receiver = components[1];
        EXPECT_EQ(receiver.id, Board550xHdmi::kReceiverId);
        EXPECT_EQ(receiver.parentId, Board550xHdmi::kBridgeId);
        EXPECT_EQ(receiver.busIndex, 0u);
        EXPECT_EQ(receiver.typeMask, 0x80000u);
        EXPECT_EQ(receiver.subType, static_cast<uint16_t>(model));
        EXPECT_EQ(receiver.path, 0u);
        EXPECT_EQ(receiver.body, std::vector<uint8_t>{0x98});
        ASSERT_EQ(receiver.blocks.size(), 1u);
        EXPECT_EQ(receiver.blocks[0].payload, std::vector<uint8_t>{0x03});
    }
}

TEST(Board550xHdmiTest, TheReceiverChipAnswersOnBusZeroWithTheSourcePluggedIn) {
    Board550xHdmi rqh(Receiver::Rqh7611);
    ASSERT_NE(rqh.Rqh7611(), nullptr);
    EXPECT_EQ(rqh.Rqh7611()->Source(), &rqh.Source());
    uint8_t value = 0;
    EXPECT_EQ(rqh.Bridge().I2c(0).WriteRead(0x98, std::vector<uint8_t>{0x15}, std::span<uint8_t>(&value, 1)),
              I2cResult::Ok);
    EXPECT_EQ(rqh.Chips().size(), 1u);

    Board550xHdmi m2(Receiver::Model2);
    ASSERT_NE(m2.Model2(), nullptr);
    EXPECT_EQ(m2.Source().Timing()->mode, HdmiVideoMode::k1080i60) << "its ROM EDID was read at plug-in";

    Board550xHdmi m4(Receiver::Model4);
    EXPECT_TRUE(m4.Chips().empty());
    EXPECT_EQ(m4.Source().Timing()->mode, HdmiVideoMode::k720p60);
}

TEST(Board550xHdmiTest, ProfilesByName) {
    const struct {
        const char* name;
        Receiver model;
    } cases[] = {{"550x-hdmi", Receiver::Rqh7611}, {"550x-hdmi-m2", Receiver::Model2}, {"550x-hdmi-m4", Receiver::Model4}};
    for (const auto& c : cases) {
        std::unique_ptr<BoardProfile> profile = MakeBoardProfile(c.name);
        ASSERT_NE(profile, nullptr) << c.name;
        auto* board = dynamic_cast<Board550xHdmi*>(profile.get());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->Model(), c.model);
    }
}

} // namespace
} // namespace ocq::sim
