/*
 * Checks claiming, refusal, release, reuse and reset on two driver-wide tables. The tables outlive
 * a single test, so the fixture resets them after each one. Addresses of elements in the fixture's
 * array serve as owners.
 */
#include "driver/components/decoders/ComponentInstanceTable.h"

#include <gtest/gtest.h>

namespace {

// Driver-wide, as the variants keep them.
ComponentInstanceTable g_first;
// A second table makes the reset walk a list with more than one member.
ComponentInstanceTable g_second;

class ComponentInstanceTableTest : public ::testing::Test {
protected:
    void TearDown() override { ComponentInstanceTables_Reset(); }
    // One more than a table can hold, so that the last one can be refused. Only the addresses
    // matter, not the values.
    int owners[DECODER_MAX_INSTANCES + 1] = {};
};

TEST_F(ComponentInstanceTableTest, FifteenOwnersThenFullAndReleasedEntriesAreReused) {
    for (ULONG i = 0; i < DECODER_MAX_INSTANCES; ++i) {
        // Starts at a value no claim returns, so a claim that left the index unwritten would fail
        // the check below.
        ULONG index = 99;
        ASSERT_EQ(InstanceTable_Claim(&g_first, &owners[i], &index), RES_OK);
        EXPECT_EQ(index, i);
    }
    ULONG index = 99;
    EXPECT_EQ(InstanceTable_Claim(&g_first, &owners[DECODER_MAX_INSTANCES], &index), RES_NO_MEMORY);
    // The table is full, yet the answer is a conflict: the search for an existing entry runs
    // before the search for an empty one.
    EXPECT_EQ(InstanceTable_Claim(&g_first, &owners[3], &index), RES_CONFLICT);
    EXPECT_EQ(InstanceTable_Release(&g_first, 4, &owners[3]), RES_INVALID_ARG); // not its entry
    EXPECT_EQ(InstanceTable_Release(&g_first, 3, &owners[3]), RES_OK);
    EXPECT_EQ(InstanceTable_Owner(&g_first, 3), nullptr);
    // Entry 3 is the only empty one now, so the owner refused above gets index 3.
    ASSERT_EQ(InstanceTable_Claim(&g_first, &owners[DECODER_MAX_INSTANCES], &index), RES_OK);
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(InstanceTable_Find(&g_first, &owners[DECODER_MAX_INSTANCES], &index));
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(InstanceTable_Count(&g_first), DECODER_MAX_INSTANCES);
    // One past the last entry gives null instead of a read beyond the array.
    EXPECT_EQ(InstanceTable_Owner(&g_first, DECODER_MAX_INSTANCES), nullptr);
}

TEST_F(ComponentInstanceTableTest, TheLastReleaseEmptiesTheTable) {
    ULONG a, b;
    ASSERT_EQ(InstanceTable_Claim(&g_first, &owners[0], &a), RES_OK);
    ASSERT_EQ(InstanceTable_Claim(&g_first, &owners[1], &b), RES_OK);
    EXPECT_EQ(InstanceTable_Release(&g_first, a, &owners[0]), RES_OK);
    EXPECT_EQ(InstanceTable_Release(&g_first, b, &owners[1]), RES_OK);
    EXPECT_EQ(InstanceTable_Count(&g_first), 0u);
}

TEST_F(ComponentInstanceTableTest, UnloadResetEmptiesEveryUsedTable) {
    ULONG index;
    ASSERT_EQ(InstanceTable_Claim(&g_first, &owners[0], &index), RES_OK);
    ASSERT_EQ(InstanceTable_Claim(&g_second, &owners[1], &index), RES_OK);
    // This second claim on the same table gets index 1 and must not link the table into the list
    // again.
    ASSERT_EQ(InstanceTable_Claim(&g_second, &owners[2], &index), RES_OK);
    ComponentInstanceTables_Reset();
    EXPECT_EQ(InstanceTable_Count(&g_first), 0u);
    EXPECT_EQ(InstanceTable_Count(&g_second), 0u);
    // Tables are listed again on their next use.
    ASSERT_EQ(InstanceTable_Claim(&g_second, &owners[3], &index), RES_OK);
    // The last claim on this table before the reset gave 1, so 0 shows that its entries were
    // really emptied.
    EXPECT_EQ(index, 0u);
    ComponentInstanceTables_Reset();
    EXPECT_EQ(InstanceTable_Count(&g_second), 0u);
    EXPECT_EQ(InstanceTable_Claim(nullptr, &owners[0], &index), RES_NULL_ARG);
    EXPECT_EQ(InstanceTable_Claim(&g_first, nullptr, &index), RES_NULL_ARG);
}
} // namespace
