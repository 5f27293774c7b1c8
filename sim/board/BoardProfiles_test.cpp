// The profile table: names, the default, look-ups and that every profile
// builds a card whose EEPROM image holds the bridge record first.
#include "sim/board/BoardProfiles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ocq::sim {
namespace {

TEST(BoardProfilesTest, NamesAreUniqueAndTheDefaultIsThe5631) {
    std::set<std::string> names;
    for (const BoardProfileEntry& entry : BoardProfiles()) EXPECT_TRUE(names.insert(entry.name).second);
    EXPECT_EQ((std::set<std::string>{"5631", "550x", "550x-v3", "550x-isdbt", "550x-rqt6021", "550x-rqt2131", "5631-atsc", "demods", "550x-hdmi", "550x-hdmi-m1", "550x-hdmi-m2",
                                      "550x-hdmi-m4", "550x-dual-mpeg", "550x-hybrid", "550x-dvbs", "5631-dvbs2", "5631-multi", "5631-sat"}),
              names);
    EXPECT_STREQ("5631", DefaultBoardProfileName());
}

TEST(BoardProfilesTest, EveryProfileBuildsACardWithTheBridgeRecordFirst) {
    for (const BoardProfileEntry& entry : BoardProfiles()) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<BoardProfile> board = MakeBoardProfile(entry.name);
        ASSERT_NE(nullptr, board);
        EXPECT_STREQ(entry.summary, board->Description());
        const auto& components = board->Layout().Components();
        ASSERT_FALSE(components.empty());
        EXPECT_EQ(0, components[0].id);
        // The bridge's settings record; on a card whose infrared is the
        // bridge's own transceiver, its infrared record too.
        EXPECT_EQ(0x10000u, components[0].typeMask & ~0x800u);
        EXPECT_EQ(0x1C97, board->Function().ConfigValue(0, 2));
    }
}

TEST(BoardProfilesTest, UnknownNamesFindNothing) {
    for (const char* name : {"", "5632", "550X", "5631 ", "x"}) {
        EXPECT_EQ(nullptr, FindBoardProfile(name)) << name;
        EXPECT_EQ(nullptr, MakeBoardProfile(name)) << name;
    }
}

} // namespace
} // namespace ocq::sim
