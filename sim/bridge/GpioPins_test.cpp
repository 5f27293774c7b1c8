// The board's view of GPIO pins: driven outputs, board levels, history.
#include <gtest/gtest.h>

#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"
#include "sim/bridge/SpiSlave.h"

namespace ocq::sim {
namespace {

TEST(GpioPins, OutputsDriveAndOtherPinsFollowTheBoard) {
    GpioPins pins(40);
    EXPECT_TRUE(pins.Level(3)); // pulled high
    pins.SetBoardLevel(3, false);
    EXPECT_FALSE(pins.Level(3));
    // Enabling the output overrides the low level the board still holds on this pin.
    pins.Drive(0, 1u << 3, 1u << 3);
    EXPECT_TRUE(pins.Level(3));
    EXPECT_TRUE(pins.IsOutput(3));
    pins.Drive(1, 0xFFFFFFFFu, 0); // bank 1 has pins 32-39 only
    EXPECT_EQ(0u, pins.BankLevels(1));
    // A pin beyond the count reads low, not pulled high, because Level checks the range first.
    EXPECT_FALSE(pins.Level(45));
}

TEST(GpioPins, HistoryGivesThePulseLength) {
    GpioPins pins(8);
    std::vector<std::pair<unsigned, bool>> heard;
    pins.AddListener([&](unsigned pin, bool level) { heard.emplace_back(pin, level); });
    // The pin starts high, so driving 0 begins the pulse and the write after the sleep ends it.
    pins.Drive(0, 0x1, 0x0);
    platform::PlatformSleepMs(5);
    pins.Drive(0, 0x1, 0x1);
    ASSERT_EQ(2u, pins.History(0).size());
    // The exact match relies on the sleep moving the clock by precisely 5 ms.
    EXPECT_EQ(5'000'000u, pins.LastPulseNs(0, false).value());
    // The rise is the newest change, so no high pulse has ended yet.
    EXPECT_FALSE(pins.LastPulseNs(0, true).has_value());
    EXPECT_EQ((std::vector<std::pair<unsigned, bool>>{{0, false}, {0, true}}), heard);
}

TEST(SpiSlave, RecordsTransactionsAndStrayBytes) {
    SpiSlave chip;
    // Sent before Select, this byte counts as stray and joins no transaction.
    EXPECT_EQ(0xFF, chip.Exchange(1));
    chip.Select();
    chip.Exchange(2);
    chip.Exchange(3);
    chip.Deselect();
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{2, 3}}), chip.Transactions());
    EXPECT_EQ(1u, chip.StrayBytes());
}

} // namespace
} // namespace ocq::sim
