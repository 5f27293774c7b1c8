// The VBI path of a 550x video input block on its own: the control word's VBI
// run bits start and stop field capture, each field completes a buffer of the
// port, raises its vector and flips the field bit, and a block reset stops it.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/PageTableUnits550x_testing.h"
#include "sim/bridge/550x/VbiEngine550x.h"

namespace ocq::sim {
namespace {

struct VbiEngine550xTest : ::testing::Test {
    VbiEngine550xTest()
        : block(1), engine(block, 1, [this](unsigned v) { lastVector = v; ++raised; }, sets, tables) {
        StartPageTableUnits550x(tables, {5});
    }
    void Control(uint32_t value) { block.Write(0x000, AccessWidth::Dword, value); }

    BufferAddressBlock550x sets;
    PageTableBlock550x tables;
    VideoInputBlock550x block;
    std::atomic<unsigned> raised{0};
    std::atomic<unsigned> lastVector{0};
    VbiEngine550x engine;
};

TEST_F(VbiEngine550xTest, RunBitsCaptureAFieldPerPeriodAndFlipTheFieldBit) {
    block.Write(0x180, AccessWidth::Dword, 10);
    block.Write(0x184, AccessWidth::Dword, 21);
    block.Write(0x390, AccessWidth::Dword, 5u << 21);
    block.Write(0x394, AccessWidth::Dword, 64);
    Control(0x0D000000);
    EXPECT_TRUE(engine.Running());
    platform::PlatformSleepNs(VbiEngine550x::kFieldPeriodNs + 1000);
    EXPECT_EQ(1u, raised.load());
    EXPECT_EQ(5u, lastVector.load());
    EXPECT_EQ(0u, block.Value(0xFE0) & VbiEngine550x::kFieldBit) << "first field";
    EXPECT_EQ(12u, engine.Dma().Faults()) << "twelve lines, each on an unmapped page";
    platform::PlatformSleepNs(VbiEngine550x::kFieldPeriodNs);
    EXPECT_EQ(2u, raised.load());
    EXPECT_EQ(VbiEngine550x::kFieldBit, block.Value(0xFE0) & VbiEngine550x::kFieldBit) << "second field";
    EXPECT_EQ(2u, sets.CurrentBuffer(5));

    Control(0x10000); // block reset
    EXPECT_FALSE(engine.Running());
    platform::PlatformSleepNs(VbiEngine550x::kFieldPeriodNs * 3);
    EXPECT_EQ(2u, raised.load());
}

TEST_F(VbiEngine550xTest, VideoRunBitsAloneMoveNoVbiData) {
    Control(0xD0020000);
    EXPECT_FALSE(engine.Running());
    platform::PlatformSleepNs(VbiEngine550x::kFieldPeriodNs * 2);
    EXPECT_EQ(0u, raised.load());
}

} // namespace
} // namespace ocq::sim
