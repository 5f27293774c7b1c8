// The 550x HDMI card: one receiver and event-source record on path 0 whose
// kind names the model, the receiver chip on bus 0 with the source plugged
// in, its interrupt line on the GPIO pin, and the four profiles by name.
#include "sim/board/Board550xHdmi.h"

#include <gtest/gtest.h>

#include "sim/board/BoardProfiles.h"

namespace ocq::sim {
namespace {

using Receiver = Board550xHdmi::Receiver;

// Builds the card once per model and checks the records its EEPROM image is built from, not the
// image bytes. Components keep the order in which the constructor adds them: bridge settings at
// index 0, receiver at index 1.
TEST(Board550xHdmiTest, TheReceiverRecordNamesTheModelHdmiVideoAndAudioAndTheInterruptPin) {
    for (Receiver model : {Receiver::Rqh7790, Receiver::Model2, Receiver::Rqh7611, Receiver::Model4}) {
        SCOPED_TRACE(static_cast<int>(model));
        Board550xHdmi board(model);
        const auto& components = board.Layout().Components();
        // ASSERT leaves the test body at once, so components[1] is not read from a shorter list.
        // It also skips the models still to come.
        ASSERT_EQ(components.size(), 2u);
        EXPECT_EQ(components[0].typeMask, Board550xHdmi::kTypeBridgeSettings);
        const BoardComponent& receiver = components[1];
        EXPECT_EQ(receiver.id, Board550xHdmi::kReceiverId);
        EXPECT_EQ(receiver.parentId, Board550xHdmi::kBridgeId);
        EXPECT_EQ(receiver.busIndex, 0u);
        EXPECT_EQ(receiver.typeMask, 0x80010u);
        // The sub-type is the only field expected to change from one pass of the loop to the next.
        EXPECT_EQ(receiver.subType, static_cast<uint16_t>(model));
        EXPECT_EQ(receiver.path, 0u);
        EXPECT_EQ(receiver.body, std::vector<uint8_t>{0x98});
        ASSERT_EQ(receiver.blocks.size(), 2u);
        EXPECT_EQ(receiver.blocks[0].payload, std::vector<uint8_t>{0x03});
        EXPECT_EQ(receiver.blocks[1].kind, 0x10u);
        // The size is checked first because the next check reads header byte 2.
        ASSERT_GE(receiver.blocks[1].header.size(), 3u);
        EXPECT_EQ(receiver.blocks[1].header[2], 33 + 10) << "the GPIO pin's vector";
        EXPECT_EQ(receiver.blocks[1].payload, std::vector<uint8_t>{0}) << "mode 0: the line pulls the pin low";
    }
}

// Takes the models one after another, each on its own card, and checks what that model alone can
// show: bus answers, the EDID read, hot-plug, the interrupt pin or the fixed format.
TEST(Board550xHdmiTest, TheReceiverChipAnswersOnBusZeroWithTheSourcePluggedIn) {
    Board550xHdmi rqh(Receiver::Rqh7611);
    ASSERT_NE(rqh.Rqh7611(), nullptr);
    EXPECT_EQ(rqh.Rqh7611()->Source(), &rqh.Source());
    uint8_t value = 0;
    // Writes register number 0x15 and reads one byte back. Only the bus result is checked, not the
    // value.
    EXPECT_EQ(rqh.Bridge().I2c(0).WriteRead(0x98, std::vector<uint8_t>{0x15}, std::span<uint8_t>(&value, 1)),
              I2cResult::Ok);
    EXPECT_EQ(rqh.Chips().size(), 1u);

    Board550xHdmi m2(Receiver::Model2);
    ASSERT_NE(m2.Model2(), nullptr);
    EXPECT_EQ(m2.Source().Timing()->mode, HdmiVideoMode::k1080i60) << "its ROM EDID was read at plug-in";

    Board550xHdmi m1(Receiver::Rqh7790);
    ASSERT_NE(m1.Rqh7790(), nullptr);
    EXPECT_EQ(m1.Rqh7790()->SourceOn(0), &m1.Source());
    EXPECT_FALSE(m1.Source().HotPlug()) << "the expander drives no line yet";
    EXPECT_EQ(m1.Bridge().I2c(0).WriteRead(0x98, std::vector<uint8_t>{0x00}, std::span<uint8_t>(&value, 1)),
              I2cResult::Ok);
    EXPECT_EQ(value, 0x41);
    // The expander's line 0 is port A's hot-plug line.
    EXPECT_EQ(m1.Bridge().I2c(0).Write(0x82, std::vector<uint8_t>{3, 0x00}), I2cResult::Ok);
    // The level passes from the expander's listener to SetHotPlug on port 0 and so to the source.
    EXPECT_EQ(m1.Bridge().I2c(0).Write(0x82, std::vector<uint8_t>{1, 0x01}), I2cResult::Ok);
    EXPECT_TRUE(m1.Source().HotPlug());
    // Raising hot-plug makes the source read the EDID, and exactly once.
    EXPECT_EQ(m1.Source().EdidReads(), 1u);
    EXPECT_EQ(m1.Chips().size(), 2u);
    // The chip's interrupt line pulls the pin low.
    m1.Rqh7790()->RaiseFlags(0x0E, 0x08);
    // A raised flag alone leaves the pin high; it falls only after the two register writes that
    // follow.
    EXPECT_TRUE(m1.Bridge().Gpio().Pins().Level(Board550xHdmi::kInterruptPin));
    m1.Bridge().I2c(0).Write(0x98, std::vector<uint8_t>{0x0D, 0x0F});
    m1.Bridge().I2c(0).Write(0x98, std::vector<uint8_t>{0x0E, 0x08});
    // The card drives the pin with the inverse of the interrupt state, so an asserted interrupt
    // reads as false.
    EXPECT_FALSE(m1.Bridge().Gpio().Pins().Level(Board550xHdmi::kInterruptPin));

    Board550xHdmi m4(Receiver::Model4);
    // No receiver chip is created for model 4, and its timing comes from the format the
    // constructor sets, not from an EDID.
    EXPECT_TRUE(m4.Chips().empty());
    EXPECT_EQ(m4.Source().Timing()->mode, HdmiVideoMode::k720p60);
}

// Guards the link between the profile names and the receiver models, so a name that builds the
// card with another model fails here.
TEST(Board550xHdmiTest, ProfilesByName) {
    const struct {
        const char* name;
        Receiver model;
    } cases[] = {{"550x-hdmi-m1", Receiver::Rqh7790},
                 {"550x-hdmi", Receiver::Rqh7611},
                 {"550x-hdmi-m2", Receiver::Model2},
                 {"550x-hdmi-m4", Receiver::Model4}};
    for (const auto& c : cases) {
        std::unique_ptr<BoardProfile> profile = MakeBoardProfile(c.name);
        ASSERT_NE(profile, nullptr) << c.name;
        // The factory returns the base type, and Model() exists only on the HDMI card. The cast
        // gives null if the name produced another kind of board.
        auto* board = dynamic_cast<Board550xHdmi*>(profile.get());
        ASSERT_NE(board, nullptr);
        EXPECT_EQ(board->Model(), c.model);
    }
}

} // namespace
} // namespace ocq::sim
