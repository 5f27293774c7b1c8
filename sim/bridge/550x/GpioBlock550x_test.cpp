// The 550x GPIO block's pin interrupts for a pulse on a board-driven pin: one
// vector per pulse that leaves the armed level, none for a pin that is not
// an input, and the pins' history keeps both edges.
#include "sim/bridge/550x/GpioBlock550x.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::sim {
namespace {

TEST(GpioBlock550xTest, APulseRaisesItsPinsVectorOnceWhenItLeavesTheArmedLevel) {
    GpioBlock550x gpio;
    std::vector<unsigned> raised;
    gpio.SetPinInterrupt([&](unsigned vector) { raised.push_back(vector); });
    constexpr unsigned kPin = 10;
    const uint32_t mask = 1u << kPin;

    // Every pin armed high and an input, as the driver's dispatcher leaves
    // its pin; the board pulls them high.
    gpio.Write(GpioBlock550x::kOutput, AccessWidth::Dword, 0xFFFFFFFFu);
    ASSERT_TRUE(raised.empty());
    gpio.PulseInput(kPin, false);
    gpio.PulseInput(kPin, false);
    EXPECT_EQ(raised, (std::vector<unsigned>{43, 43}));
    EXPECT_TRUE(gpio.Pins().Level(kPin));
    EXPECT_EQ(gpio.Pins().History(kPin).size(), 4u);
    // An output pin raises nothing.
    gpio.Write(GpioBlock550x::kDirection, AccessWidth::Dword, ~mask);
    gpio.PulseInput(kPin, false);
    EXPECT_EQ(raised.size(), 2u);
}

} // namespace
} // namespace ocq::sim
