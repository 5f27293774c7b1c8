// The 5631 input router model: its decode of the routing registers and the
// board feeds wired through it.
#include <gtest/gtest.h>

#include "sim/bridge/5631/InputRouter5631.h"

namespace ocq::sim {
namespace {

class FixedFeed : public StreamFeed {
public:
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override {
        out.insert(out.end(), bytes, 0x47);
        return true;
    }
    uint64_t BitRate() const override { return 19'392'658; }
};

TEST(InputRouter5631, DecodesGroupsAndLaneGates) {
    GlobalControlBlock5631 block;
    InputRouter5631 router(block);
    struct Case {
        uint32_t groups; // 0x180D0C
        uint32_t gates;  // 0x180D14
        uint32_t channel0, channel1, channel2;
    };
    const Case cases[] = {
        {0x00000000u, 0x1F000000u, 0, 0, 0},              // everything off
        {0x00000000u, 0x00000000u, 0x005, 0x500, 0x10000}, // group 0 everywhere, every lane open
        {0x00000000u, 0x1E000000u, 0x001, 0, 0},           // channel 0 lane 0
        {0x00000000u, 0x17000000u, 0, 0x100, 0},           // channel 1 lane 0
        {0x00000000u, 0x0F000000u, 0, 0, 0x10000},         // channel 2
        {0x04000000u, 0x1E000000u, 0x600, 0, 0},           // channel 0 group 1, lane 0
        {0x08000000u, 0x1E000000u, 0x100, 0, 0},           // channel 0 group 2, lane 0
        {0x01000000u, 0x1B000000u, 0, 0x006, 0},           // channel 1 group 1, lane 1
        {0x02000000u, 0x1B000000u, 0, 0x001, 0},           // channel 1 group 2, lane 1
        {0x0F000000u, 0x00000000u, 0, 0, 0x10000},         // group 3 routes nothing
    };
    for (const Case& c : cases) {
        block.SetValue(GlobalControlBlock5631::kRouteA, c.groups);
        block.SetValue(GlobalControlBlock5631::kRouteB, c.gates);
        EXPECT_EQ(c.channel0, router.Routed(0)) << std::hex << c.groups << " " << c.gates;
        EXPECT_EQ(c.channel1, router.Routed(1)) << std::hex << c.groups << " " << c.gates;
        EXPECT_EQ(c.channel2, router.Routed(2)) << std::hex << c.groups << " " << c.gates;
    }
    EXPECT_EQ(0u, router.Routed(3));
    EXPECT_FALSE(router.Passes(2, 0));
}

TEST(InputRouter5631, AFeedWiredThroughAChannelDeliversOnlyWhileRouted) {
    GlobalControlBlock5631 block;
    InputRouter5631 router(block);
    FixedFeed demod;
    RoutedStreamFeed feed(router, 1, 0x100, demod);
    std::vector<uint8_t> bytes;
    block.SetValue(GlobalControlBlock5631::kRouteB, 0x1F000000u);
    EXPECT_FALSE(feed.Produce(188, bytes));
    EXPECT_EQ(0u, feed.BitRate());
    EXPECT_TRUE(bytes.empty());
    // The other lane of the channel is not the demodulator's.
    block.SetValue(GlobalControlBlock5631::kRouteB, 0x17000000u ^ (3u << 26));
    EXPECT_FALSE(feed.Produce(188, bytes));
    block.SetValue(GlobalControlBlock5631::kRouteB, 0x17000000u);
    EXPECT_TRUE(feed.Produce(188, bytes));
    EXPECT_EQ(188u, bytes.size());
    EXPECT_EQ(demod.BitRate(), feed.BitRate());
    // The same lane with channel 1 on another input group.
    block.SetValue(GlobalControlBlock5631::kRouteA, 0x02000000u);
    EXPECT_FALSE(feed.Produce(188, bytes));
}

} // namespace
} // namespace ocq::sim
