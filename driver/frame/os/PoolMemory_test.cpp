/*
 * Checks AllocZeroed, FreeMemory and the operators of CPoolObject, mainly by comparing the pool's
 * outstanding block counts before and after a step. Most counts are relative to a value taken
 * earlier in the same test, so blocks that were already live do not disturb them. Failure cases
 * use an injected allocation failure or a raised IRQL.
 */
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <cstring>

namespace {
using namespace ocq;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;

class PoolMemoryTest : public PoolCheckedTest {};

TEST_F(PoolMemoryTest, TagsAreStoredAsTheirCharactersInOrder) {
    // The first character goes into the lowest byte: R, a, v, n are 0x52, 0x61, 0x76, 0x6E, which
    // gives 0x6E766152, and little-endian memory holds them in written order.
    EXPECT_EQ(platform::PoolTagText(DRIVER_ALLOC_TAG), "Ravn");
    EXPECT_EQ(platform::PoolTagText(DRIVER_FREE_TAG), "x055");
    EXPECT_EQ(DRIVER_ALLOC_TAG, MAKE_POOL_TAG("Ravn"));
}

TEST_F(PoolMemoryTest, AllocationIsZeroFilledAndCountedUnderTheDriverTag) {
    size_t before = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    auto* block = static_cast<unsigned char*>(AllocZeroed(300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before + 1);
    FreeMemory(block);
    // FreeMemory passes the free tag, yet the count under the allocation tag drops: a block is
    // counted under the tag it was allocated with.
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before);
}

TEST_F(PoolMemoryTest, ZeroSizeGivesNull) { EXPECT_EQ(AllocZeroed(0), nullptr); }

TEST_F(PoolMemoryTest, AllocatesAtDispatchLevelButNotAbove) {
    PVOID atDispatch = nullptr;
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        atDispatch = AllocZeroed(16);
    }
    EXPECT_NE(atDispatch, nullptr);
    // Freed before the IRQL is raised again, because FreeMemory does nothing above DISPATCH_LEVEL.
    FreeMemory(atDispatch);
    IrqlScope device(PROFILE_LEVEL);
    EXPECT_EQ(AllocZeroed(16), nullptr);
}

TEST_F(PoolMemoryTest, FreeOfNullDoesNothing) {
    const size_t live = platform::PoolOutstandingTotal();
    FreeMemory(nullptr); // a free of null in the pool would be a bug check
    EXPECT_EQ(live, platform::PoolOutstandingTotal());
}

TEST_F(PoolMemoryTest, FreeAboveDispatchLevelIsSkipped) {
    PVOID block = AllocZeroed(32);
    size_t live = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    {
        IrqlScope device(PROFILE_LEVEL);
        FreeMemory(block);
    }
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), live);
    // The skipped call left the block allocated, so this is its first real free and not a second
    // one.
    FreeMemory(block);
}

TEST_F(PoolMemoryTest, ExhaustedPoolGivesNull) {
    // Makes the next allocation under the driver's tag fail.
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(AllocZeroed(64), nullptr);
}

struct Counted : CPoolObject {
    // Raises the caller's counter before copying it, so the counter also tells whether the
    // constructor ran at all.
    explicit Counted(int* constructed) : value(++*constructed) {}
    int value;
    // The constructor does not set this, so the test reads what operator new left in the block.
    int untouched;
};

TEST_F(PoolMemoryTest, PoolObjectsComeZeroedFromThePool) {
    int constructed = 0;
    size_t before = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    Counted* object = new Counted(&constructed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->untouched, 0);
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before + 1);
    delete object;
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before);
}

TEST_F(PoolMemoryTest, FailedObjectAllocationGivesNullWithoutConstructing) {
    int constructed = 0;
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    Counted* object = new Counted(&constructed);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(constructed, 0);
}

struct Base : CPoolObject {
    // Writes through the pointer without a null check, so a test must set the counters before it
    // deletes the object.
    ~Base() override { ++*baseDestroyed; }
    int* baseDestroyed = nullptr;
};
struct Derived : Base {
    ~Derived() override { ++*derivedDestroyed; }
    int* derivedDestroyed = nullptr;
    // Makes Derived clearly larger than Base, so the block being freed is not the size of a Base.
    char payload[100];
};

TEST_F(PoolMemoryTest, DeletingThroughABaseRunsTheWholeDestructorAndFreesTheBlock) {
    int baseDestroyed = 0;
    int derivedDestroyed = 0;
    size_t before = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    Derived* object = new Derived();
    ASSERT_NE(object, nullptr);
    object->baseDestroyed = &baseDestroyed;
    object->derivedDestroyed = &derivedDestroyed;
    Base* base = object;
    // The virtual destructor runs Derived's part, then Base's, and then CPoolObject's operator
    // delete frees the block.
    delete base;
    EXPECT_EQ(baseDestroyed, 1);
    EXPECT_EQ(derivedDestroyed, 1);
    EXPECT_EQ(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), before);
}

TEST_F(PoolMemoryTest, OrdinaryHeapIsUntouched) {
    size_t before = platform::PoolOutstandingTotal();
    // An int array does not derive from CPoolObject, so this uses the global operator new.
    auto* plain = new int[10];
    EXPECT_EQ(platform::PoolOutstandingTotal(), before);
    delete[] plain;
}
} // namespace
