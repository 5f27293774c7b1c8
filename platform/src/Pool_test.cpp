/*
 * Exercises the pool routines through their public entry points and checks the result with the
 * test hooks that count, list and fail allocations. The pool is shared by the whole process, so
 * the tests compare counts with values taken beforehand and free what they allocate. The fixture
 * disarms failure injection after each test. Misuse that stops the system is tested as a death
 * test, and a last test covers the Rtl memory routines.
 */
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"

#include <gtest/gtest.h>

using namespace ocq::platform;

namespace {

constexpr ULONG kTag = MAKE_POOL_TAG("Ravn");
constexpr ULONG kFreeTag = MAKE_POOL_TAG("x055");
constexpr ULONG kOther = MAKE_POOL_TAG("TstO");

class PoolTest : public ::testing::Test {
protected:
    // A failure left armed by a test that ended early would otherwise hit an allocation in the
    // next one.
    void TearDown() override { PoolResetFailureInjection(); }
};

TEST_F(PoolTest, BlocksAreCountedPerTagAndAFreeWithAnotherTagWorks) {
    const size_t before = PoolOutstandingCount(kTag), totalBefore = PoolOutstandingTotal();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 100, kTag);
    // A request for zero bytes must still give a distinct block that is counted and can be freed.
    void* b = ExAllocatePoolWithTag(NonPagedPoolNx, 0, kTag);
    void* c = ExAllocatePoolWithTag(PagedPool, 8, kOther);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(PoolOutstandingCount(kTag), before + 2);
    EXPECT_EQ(PoolOutstandingTotal(), totalBefore + 3);
    const auto blocks = PoolOutstandingBlocks();
    ASSERT_FALSE(blocks.empty());
    // The list is sorted by allocation number, so the block allocated last comes last.
    EXPECT_EQ(blocks.back().address, c);
    EXPECT_EQ(PoolTagText(blocks.back().tag), "TstO");
    EXPECT_NE(PoolDescribeOutstanding().find("tag TstO, 8 bytes"), std::string::npos);
    ExFreePoolWithTag(a, kFreeTag);
    ExFreePoolWithTag(b, kFreeTag);
    // ExFreePool passes tag 0, which differs from the block's tag just as kFreeTag does above.
    ExFreePool(c);
    EXPECT_EQ(PoolOutstandingCount(kTag), before);
    EXPECT_EQ(PoolOutstandingTotal(), totalBefore);
}

TEST_F(PoolTest, TheNthAllocationFromNowFailsOnce) {
    PoolFailNthAllocation(3);
    void* a = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    void* b = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    // The countdown ran out on the third call, so this one succeeds again.
    void* d = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    EXPECT_TRUE(a && b && d);
    EXPECT_EQ(c, nullptr);
    for (void* p : {a, b, d}) ExFreePoolWithTag(p, kFreeTag);
}

TEST_F(PoolTest, InjectionCanCountOneTagOnly) {
    const uint64_t injected = PoolInjectedFailureCount();
    PoolFailNthAllocation(1, kOther);
    // Another tag leaves the countdown at 1, so the failure is still waiting for the kOther
    // allocation.
    void* mine = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    void* other = ExAllocatePoolWithTag(NonPagedPool, 4, kOther);
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(PoolInjectedFailureCount(), injected + 1);
    ExFreePoolWithTag(mine, kFreeTag);
}

TEST_F(PoolTest, ResetCancelsAPendingFailure) {
    PoolFailNthAllocation(1);
    PoolResetFailureInjection();
    void* p = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    EXPECT_NE(p, nullptr);
    ExFreePoolWithTag(p, kFreeTag);
}

TEST_F(PoolTest, AllocationIsAllowedAtDispatchLevel) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ExFreePoolWithTag(p, kFreeTag);
    // The level is lowered before the check, so a failing check is reported at the old level.
    KeLowerIrql(old);
    EXPECT_NE(p, nullptr);
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, AllocationAboveDispatchLevelStopsTheSystem) {
    // The statement runs in a child process, so the raised level does not carry over into later
    // tests.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL + 1, &old);
            ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
        },
        "IRQL_NOT_LESS_OR_EQUAL");
}

TEST_F(PoolDeathTest, FreeingTwiceOrAnUnknownPointerStopsTheSystem) {
    EXPECT_DEATH(
        {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
            ExFreePoolWithTag(p, kFreeTag);
            ExFreePoolWithTag(p, kFreeTag);
        },
        "BAD_POOL_CALLER");
    int local = 0;
    // A stack address was never handed out by the pool, so the lookup fails on the first free.
    EXPECT_DEATH(ExFreePoolWithTag(&local, kFreeTag), "not a live pool block");
}

TEST(MemoryRoutines, CompareCountsTheEqualLeadingBytes) {
    const char a[] = "abcdef", b[] = "abcxef";
    // The strings differ at index 3 (d against x), so three bytes match.
    EXPECT_EQ(RtlCompareMemory(a, b, 6), 3u);
    EXPECT_EQ(RtlCompareMemory(a, a, 6), 6u);
    EXPECT_TRUE(RtlEqualMemory(a, b, 3));
    char buffer[4];
    RtlFillMemory(buffer, sizeof buffer, 0x5A);
    EXPECT_EQ(buffer[3], 0x5A);
    RtlZeroMemory(buffer, 2);
    EXPECT_EQ(buffer[1], 0);
    RtlMoveMemory(buffer + 1, buffer, 3); // overlapping: 00 00 5A 5A -> 00 00 00 5A
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(buffer[3], 0x5A);
}

} // namespace
