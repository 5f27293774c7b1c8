/*
 * Runs the SRAM window against a modelled bridge: word accesses are compared with the model's own
 * memory, and the allocator is judged by the offsets and result codes it returns. The fixture
 * builds a new window with an empty table for each test, so the expected offsets follow from the
 * order of allocations within that test.
 */
#include "driver/bridge/5631/SramWindow.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

class SramWindowTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bridge = std::make_unique<bridge_test::Bridge5631Fixture>();
        sram = new CSramWindow(bridge->Bus(), &bridge->os);
        ASSERT_EQ(sram->Status(), RES_OK);
    }
    void TearDown() override {
        // The window works through the bus and services that the bridge provides, so it has to go
        // before the bridge does.
        delete sram;
        bridge.reset();
        PoolCheckedTest::TearDown();
    }
    ULONG Alloc(ULONG region, ULONG size) {
        ULONG offset = 0xDEAD;
        EXPECT_EQ(sram->Allocate(region, size, &offset), RES_OK);
        return offset;
    }

    std::unique_ptr<bridge_test::Bridge5631Fixture> bridge;
    CSramWindow* sram = nullptr;
};

TEST_F(SramWindowTest, WordsReachTheChipMemory) {
    EXPECT_EQ(sram->WriteWord(0x3FFC, 0x12345678), RES_OK);
    EXPECT_EQ(bridge->model.Sram().ReadWord(0x3FFC), 0x12345678u);
    bridge->model.Sram().WriteWord(0x100, 0xCAFEF00D);
    ULONG value = 0;
    EXPECT_EQ(sram->ReadWord(0x100, &value), RES_OK);
    EXPECT_EQ(value, 0xCAFEF00Du);
}

TEST_F(SramWindowTest, WordAccessRefusals) {
    ULONG value = 0;
    EXPECT_EQ(sram->ReadWord(0x4000, &value), RES_OFFSET_BEYOND_MEMORY);
    EXPECT_EQ(sram->ReadWord(0, nullptr), RES_NULL_ARG);
    EXPECT_EQ(sram->WriteWord(0x4000, 1), RES_OFFSET_BEYOND_MEMORY);
    EXPECT_EQ(sram->Free(0x4000), RES_OFFSET_BEYOND_MEMORY);
}

struct AllocCase {
    ULONG region;
    ULONG size;
    RESULT result;
};

// The cases sit on both sides of each region's block limit, and add region numbers outside 1 and 2
// and a zero size.
class SramAllocateCaseTest : public SramWindowTest, public ::testing::WithParamInterface<AllocCase> {};

TEST_P(SramAllocateCaseTest, FirstAllocationOnEmptyTable) {
    ULONG offset = 0xDEAD;
    EXPECT_EQ(sram->Allocate(GetParam().region, GetParam().size, &offset), GetParam().result);
    if (GetParam().result == RES_OK) {
        EXPECT_EQ(offset, GetParam().region == 1 ? 0u : 0x3C00u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SramAllocateCaseTest,
                         ::testing::Values(AllocCase{1, 7168, RES_OK}, AllocCase{1, 7169, RES_OFFSET_BEYOND_MEMORY},
                                           AllocCase{2, 160, RES_OK}, AllocCase{2, 161, RES_OFFSET_BEYOND_MEMORY},
                                           AllocCase{3, 4, RES_INVALID_ARG}, AllocCase{0, 4, RES_INVALID_ARG},
                                           AllocCase{1, 0, RES_INVALID_ARG}));

TEST_F(SramWindowTest, SizesRoundUpToWords) {
    // Six bytes take two words, so the next block starts at 8.
    EXPECT_EQ(Alloc(1, 6), 0u);
    EXPECT_EQ(Alloc(1, 4), 8u);
}

TEST_F(SramWindowTest, FreedGapTooSmallIsSkippedAndItsEntryReused) {
    EXPECT_EQ(Alloc(1, 0x100), 0u);
    EXPECT_EQ(Alloc(1, 0x100), 0x100u);
    EXPECT_EQ(sram->Free(0), RES_OK);
    // The freed gap is 0x100 bytes, too small for 0x200, so the block goes behind the one that
    // ends at 0x1FF. It still takes the table entry that Free released.
    EXPECT_EQ(Alloc(1, 0x200), 0x200u);
    // Ten entries: one still free after the reuse above plus the eight below.
    for (int i = 0; i < 8; ++i) Alloc(1, 4);
    ULONG offset = 0;
    // Region 2 is still empty, so the conflict can only come from the full table.
    EXPECT_EQ(sram->Allocate(2, 4, &offset), RES_CONFLICT);
}

TEST_F(SramWindowTest, RegionTotalAndGapsAreEnforced) {
    Alloc(1, 7168);
    Alloc(1, 7168);
    ULONG offset = 0;
    // 14336 of 15356 bytes used: 1024 more would exceed the region's total.
    EXPECT_EQ(sram->Allocate(1, 1024, &offset), RES_CONFLICT);
    // Exactly the rest of the total: 14336 + 1020 = 15356. One word of the region stays
    // unallocated, yet the next request for 4 bytes fails on the total.
    EXPECT_EQ(Alloc(1, 1020), 0x3800u);
    EXPECT_EQ(sram->Allocate(1, 4, &offset), RES_CONFLICT);
    EXPECT_EQ(Alloc(2, 160), 0x3C00u);
    EXPECT_EQ(Alloc(2, 160), 0x3CA0u);
}

TEST_F(SramWindowTest, WithoutServicesItIsNotBuilt) {
    CSramWindow broken(bridge->Bus(), nullptr);
    ULONG offset = 0;
    EXPECT_EQ(broken.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(broken.Allocate(1, 4, &offset), RES_NOT_INITIALIZED);
}

} // namespace
