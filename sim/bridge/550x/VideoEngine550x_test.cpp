// The video path of a 550x video input block on its own: the run bits start
// and stop field capture, each field completes a buffer of the port, raises
// its vector and tells its field in status bit 30; the two fault switches
// (the other field order, a path that stops by itself) and a block reset.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/PageTableUnits550x_testing.h"
#include "sim/bridge/550x/VideoEngine550x.h"

namespace ocq::sim {
namespace {

constexpr uint32_t kVideoRun = 0xD0020000;
constexpr uint32_t kVbiRun = 0x0D000000;

struct VideoEngine550xTest : ::testing::Test {
    VideoEngine550xTest()
        : block(1), engine(block, 1, [this](unsigned v) { lastVector = v; ++raised; }, sets, tables) {
        // 4 lines of 8 pixels, a line every other page.
        block.Write(0x304, AccessWidth::Dword, 8u << 16 | 4);
        block.Write(0x340, AccessWidth::Dword, 3u << 21);
        block.Write(0x354, AccessWidth::Dword, (3u << 21) + 0x1000);
        block.Write(0x344, AccessWidth::Dword, 0x2000);
        StartPageTableUnits550x(tables, {3});
    }
    void Control(uint32_t value) { block.Write(0x000, AccessWidth::Dword, value); }
    uint32_t FieldBit() const { return block.Value(0xFE0) & VideoEngine550x::kFieldBit; }
    void NextField() { platform::PlatformSleepNs(VideoEngine550x::kFieldPeriodNs); }

    BufferAddressBlock550x sets;
    PageTableBlock550x tables;
    VideoInputBlock550x block;
    std::atomic<unsigned> raised{0};
    std::atomic<unsigned> lastVector{0};
    VideoEngine550x engine;
};

TEST_F(VideoEngine550xTest, RunBitsCaptureAFieldPerPeriodAndTellTheField) {
    Control(kVideoRun);
    EXPECT_TRUE(engine.Running());
    platform::PlatformSleepNs(VideoEngine550x::kFieldPeriodNs + 1000);
    EXPECT_EQ(1u, raised.load());
    EXPECT_EQ(3u, lastVector.load());
    EXPECT_EQ(0u, FieldBit()) << "a first field";
    EXPECT_EQ(4u, engine.Dma().Faults()) << "four lines, each on an unmapped page";
    NextField();
    EXPECT_EQ(2u, raised.load());
    EXPECT_EQ(VideoEngine550x::kFieldBit, FieldBit()) << "a second field";
    EXPECT_EQ(2u, sets.CurrentBuffer(3));
    EXPECT_EQ(2u, engine.Fields());

    Control(0x10000); // block reset
    EXPECT_FALSE(engine.Running());
    NextField();
    NextField();
    EXPECT_EQ(2u, raised.load());
}

TEST_F(VideoEngine550xTest, TheOtherFieldOrderStartsWithASecondField) {
    engine.SetSecondFieldFirst(true);
    Control(kVideoRun);
    platform::PlatformSleepNs(VideoEngine550x::kFieldPeriodNs + 1000);
    EXPECT_EQ(VideoEngine550x::kFieldBit, FieldBit());
    NextField();
    EXPECT_EQ(0u, FieldBit());
}

TEST_F(VideoEngine550xTest, APathThatStopsByItselfDropsItsRunningBitsUntilTheyAreWrittenAgain) {
    Control(kVideoRun | kVbiRun);
    platform::PlatformSleepNs(VideoEngine550x::kFieldPeriodNs + 1000);
    ASSERT_EQ(1u, raised.load());
    engine.StopByItself();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ((kVideoRun | kVbiRun) & ~VideoEngine550x::kRunBits, block.Value(0x000)) << "the VBI bits stay";
    NextField();
    NextField();
    EXPECT_EQ(1u, raised.load()) << "no field while stopped";

    Control(block.Value(0x000) | kVideoRun);
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(2u, engine.Starts());
    NextField();
    EXPECT_EQ(2u, raised.load());
    EXPECT_EQ(0u, FieldBit()) << "a restart begins with a first field";
}

TEST_F(VideoEngine550xTest, VbiRunBitsAloneMoveNoVideo) {
    Control(kVbiRun);
    EXPECT_FALSE(engine.Running());
    NextField();
    NextField();
    EXPECT_EQ(0u, raised.load());
}

} // namespace
} // namespace ocq::sim
