/*
 * Runs each behaviour test against both chip models through the register bus, taking the offsets
 * from the model's own layout, so one test body serves two register maps. The fixture builds a
 * fresh block for each test and mirrors its interrupt output into a bool, which the tests check
 * beside the status and enable words they read back. A last test pins the two layouts with literal
 * offsets and high vectors.
 */
#include "sim/bridge/5631/InterruptBlock5631.h"
#include "sim/bridge/550x/InterruptBlock550x.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/device/Clock.h"

namespace ocq::sim {
namespace {

// The register offsets of both layouts, so each behaviour is checked on both.
struct BlockCase {
    const char* name;
    std::unique_ptr<InterruptBlock> (*make)();
};

std::unique_ptr<InterruptBlock> Make5631() { return std::make_unique<InterruptBlock5631>(); }
std::unique_ptr<InterruptBlock> Make550x() { return std::make_unique<InterruptBlock550x>(); }

class InterruptBlockTest : public ::testing::TestWithParam<BlockCase> {
protected:
    void SetUp() override {
        block = GetParam().make();
        l = block->Layout();
        block->SetOutput([this](bool level) { output = level; });
    }
    uint32_t Rd(uint32_t offset) { return block->Read(offset, AccessWidth::Dword); }
    void Wr(uint32_t offset, uint32_t value) { block->Write(offset, AccessWidth::Dword, value); }

    std::unique_ptr<InterruptBlock> block;
    InterruptBlockLayout l;
    bool output = false;
};

TEST_P(InterruptBlockTest, StatusLatchesOnlyWhileEnabled) {
    // Vector 37 is bit 5 (37 % 32) of group 1 (37 / 32), hence the + 4 on the offsets and the mask
    // 1 << 5.
    block->Raise(37);
    EXPECT_EQ(Rd(l.status + 4), 0u);
    EXPECT_FALSE(output);
    Wr(l.enableSet + 4, 1u << 5);
    EXPECT_EQ(Rd(l.enables + 4), 1u << 5);
    // The raise before the enable left no status bit behind, so the source has to signal again.
    block->Raise(37);
    EXPECT_EQ(Rd(l.status + 4), 1u << 5);
    EXPECT_TRUE(output);
}

TEST_P(InterruptBlockTest, StatusClearIsWriteOneToClearAndDropsTheLine) {
    Wr(l.enableSet, 0x3);
    block->Raise(0);
    block->Raise(1);
    Wr(l.statusClear, 0x1);
    EXPECT_EQ(Rd(l.status), 0x2u);
    EXPECT_TRUE(output);
    Wr(l.statusClear, 0x2);
    EXPECT_EQ(Rd(l.status), 0u);
    EXPECT_FALSE(output);
}

TEST_P(InterruptBlockTest, LineFollowsEnabledPendingStatusOnly) {
    Wr(l.enableSet, 0x4);
    block->Raise(2);
    EXPECT_TRUE(output);
    Wr(l.enableClear, 0x4); // the status stays latched, masked
    EXPECT_FALSE(output);
    EXPECT_EQ(Rd(l.status), 0x4u);
    // No new raise here: unmasking the still latched bit is enough to assert the output again.
    Wr(l.enableSet, 0x4);
    EXPECT_TRUE(output);
}

TEST_P(InterruptBlockTest, StuckStatusWillNotClear) {
    Wr(l.enableSet, 0x1);
    block->Raise(0);
    // Switched on after the raise, so the bit is already latched when it starts to stick.
    block->StatusRegister(0).SetNeverSettles(true);
    Wr(l.statusClear, 0x1);
    EXPECT_EQ(Rd(l.status), 0x1u);
}

TEST_P(InterruptBlockTest, ResetClearsEverythingAndSettlesInVirtualTime) {
    Wr(l.controlB, 5);
    Wr(l.vectorConfig + 4 * 3, 0x1000000);
    Wr(l.enableSet, 0x8);
    block->Raise(3);
    Wr(l.reset, 1);
    // Read before the clock moves on: the reset bit is still 1 while the words checked below are
    // already cleared.
    EXPECT_EQ(Rd(l.reset), 1u);
    EXPECT_EQ(Rd(l.controlB), 0u);
    EXPECT_EQ(block->VectorConfig(3), 0u);
    EXPECT_EQ(Rd(l.enables), 0u);
    EXPECT_EQ(Rd(l.status), 0u);
    EXPECT_FALSE(output);
    platform::PlatformSleepNs(l.resetDelayNs);
    EXPECT_EQ(Rd(l.reset), 0u);
}

TEST_P(InterruptBlockTest, ModuleIdIsReadOnly) {
    const uint32_t id = Rd(l.moduleId);
    Wr(l.moduleId, 0x12345678);
    EXPECT_EQ(Rd(l.moduleId), id);
    block->SetModuleId(0xA1190000);
    EXPECT_EQ(Rd(l.moduleId), 0xA1190000u);
}

INSTANTIATE_TEST_SUITE_P(Models, InterruptBlockTest,
                         ::testing::Values(BlockCase{"m5631", Make5631}, BlockCase{"m550x", Make550x}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterruptBlockLayouts, OffsetsOfTheTwoModels) {
    InterruptBlock5631 a;
    EXPECT_EQ(a.Layout().groups, 4u);
    EXPECT_EQ(a.Layout().vectors, 128u);
    EXPECT_EQ(a.Read(0xFFC, AccessWidth::Dword), InterruptBlock5631::kModuleId);
    // Group 3's enable-set register; bit 31 there is vector 3 x 32 + 31 = 127, the last of the
    // 128.
    a.Write(0xFD0 + 4 * 3, AccessWidth::Dword, 0x80000000u);
    EXPECT_EQ(a.Enables(3), 0x80000000u);
    InterruptBlock550x b;
    EXPECT_EQ(b.Layout().groups, 2u);
    EXPECT_EQ(b.Layout().vectors, 49u);
    // 48 - 32 = 16 gives the mask 0x10000 in group 1, whose status word is read at 0xFC4 below.
    b.Write(0xFE8 + 4, AccessWidth::Dword, 0x10000u); // vector 48
    b.Raise(48);
    EXPECT_EQ(b.Read(0xFC4, AccessWidth::Dword), 0x10000u);
    b.Raise(64); // beyond the block: ignored
}

} // namespace
} // namespace ocq::sim
