/*
 * Runs the pool through COsServices on a fake adapter that counts allocations, frees and bad
 * frees. The tests follow blocks from the advance allocation through lending, reuse and growth to
 * the return at shut-down. Others make the adapter or the lock fail, or delete a buffer after its
 * services.
 */
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/DmaBufferPool.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/tests/FakeDmaAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <vector>

namespace {
using namespace ocq;
using frame_test::FakeDmaAdapter;
using frame_test::IrqlScope;
using frame_test::PoolCheckedTest;

class DmaBufferPoolTest : public PoolCheckedTest {
protected:
    FakeDmaAdapter adapter;
};

// Reading the adapter's allocation count after a request shows that the buffer came from the
// blocks made in advance.
TEST_F(DmaBufferPoolTest, Makes250AlignedBlocksInAdvance) {
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    ASSERT_NE(services->Pool(), nullptr);
    EXPECT_EQ(services->Pool()->Status(), RES_OK);
    EXPECT_EQ(services->Pool()->BlockCount(), 250u);
    EXPECT_EQ(adapter.outstanding(), 250u);

    CDmaBuffer* buffer = services->AllocDmaBuffer();
    ASSERT_NE(buffer, nullptr);
    PVOID virt = nullptr;
    ULONG low = 0, high = 0;
    EXPECT_EQ(buffer->GetVirtualAddress(&virt), RES_OK);
    EXPECT_EQ(buffer->GetPhysicalAddress(&low, &high), RES_OK);
    EXPECT_EQ((ULONG_PTR)virt % 4096, 0u);
    EXPECT_EQ(low % 4096, 0u);
    EXPECT_EQ(low, 0x10001000u); // 0x10000010 rounded up
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(adapter.allocations, 250u); // no adapter call for a request
    delete buffer;
    delete services;
    // Deleting the services shuts the pool down, so each block has gone back.
    EXPECT_EQ(adapter.outstanding(), 0u);
    EXPECT_EQ(adapter.badFrees, 0u);
}

TEST_F(DmaBufferPoolTest, GrowsPastItsFirstBlocksAndReusesFreedOnes) {
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    std::vector<CDmaBuffer*> buffers;
    // The first 250 requests use up the advance blocks and the 251st misses, which makes one more.
    for (int i = 0; i < 251; ++i) {
        CDmaBuffer* buffer = services->AllocDmaBuffer();
        ASSERT_NE(buffer, nullptr) << i;
        buffers.push_back(buffer);
    }
    EXPECT_EQ(services->Pool()->BlockCount(), 251u);
    EXPECT_EQ(adapter.allocations, 251u);

    // A freed block is the next one handed out; the adapter is not asked.
    ULONG freedLow = 0, freedHigh = 0;
    buffers[17]->GetPhysicalAddress(&freedLow, &freedHigh);
    delete buffers[17];
    EXPECT_EQ(services->Pool()->InUseCount(), 250u);
    // The other 250 blocks are in use, so the scan can stop just at the freed entry and must give
    // the same bus address.
    buffers[17] = services->AllocDmaBuffer();
    ASSERT_NE(buffers[17], nullptr);
    ULONG low = 0, high = 0;
    buffers[17]->GetPhysicalAddress(&low, &high);
    EXPECT_EQ(low, freedLow);
    EXPECT_EQ(high, freedHigh);
    EXPECT_EQ(adapter.allocations, 251u);

    // Every buffer in use again: one more block.
    CDmaBuffer* extra = services->AllocDmaBuffer();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(services->Pool()->BlockCount(), 252u);
    buffers.push_back(extra);

    for (CDmaBuffer* buffer : buffers) delete buffer;
    EXPECT_EQ(services->Pool()->InUseCount(), 0u);
    delete services;
    EXPECT_EQ(adapter.outstanding(), 0u);
    // 250 blocks made in advance plus the two misses.
    EXPECT_EQ(adapter.frees, 252u);
    EXPECT_EQ(adapter.badFrees, 0u);
}

TEST_F(DmaBufferPoolTest, AFailingAdapterLeavesAReadyPoolWithTheBlocksMadeSoFar) {
    // Three blocks succeed and the fourth attempt ends the constructor's loop with the pool still
    // ready. Once a, b and c hold them, the next request misses and the adapter fails again.
    adapter.allocationsLeft = 3;
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->Pool()->Status(), RES_OK);
    EXPECT_EQ(services->Pool()->BlockCount(), 3u);
    CDmaBuffer* a = services->AllocDmaBuffer();
    CDmaBuffer* b = services->AllocDmaBuffer();
    CDmaBuffer* c = services->AllocDmaBuffer();
    EXPECT_NE(c, nullptr);
    // No fourth block can be made.
    EXPECT_EQ(services->AllocDmaBuffer(), nullptr);
    delete a;
    delete b;
    delete c;
    delete services;
    EXPECT_EQ(adapter.outstanding(), 0u);
}

TEST_F(DmaBufferPoolTest, WithoutAdapterThePoolIsNotReady) {
    COsServices* services = new COsServices(nullptr, nullptr);
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->Pool()->Status(), RES_NOT_INITIALIZED);
    // The pool has no lock here, and AllocDmaBuffer answers null on that before it looks at
    // anything else.
    EXPECT_EQ(services->AllocDmaBuffer(), nullptr);
    delete services;
}

TEST_F(DmaBufferPoolTest, NoSpinLockLeavesThePoolNotReady) {
    // The services object comes first, then the pool, then the pool's lock.
    platform::PoolFailNthAllocation(3, DRIVER_ALLOC_TAG);
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    ASSERT_NE(services->Pool(), nullptr);
    EXPECT_EQ(services->Pool()->Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(services->AllocDmaBuffer(), nullptr);
    // The constructor returns before its loop when it gets no lock, so the adapter is not asked
    // for blocks.
    EXPECT_EQ(adapter.allocations, 0u);
    delete services;
}

TEST_F(DmaBufferPoolTest, BusAddressesRoundUpAcrossA4GbBoundary) {
    // 0xFFFFF010 + 0xFFF is 0x10000000F, and clearing the low twelve bits gives 0x100000000: low
    // 0, high 1. Rounding the low half alone would lose the carry.
    adapter.nextBus = 0xFFFFF000; // first block at 0xFFFFF010
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    CDmaBuffer* buffer = services->AllocDmaBuffer();
    ASSERT_NE(buffer, nullptr);
    // Low starts at 1 so that the 0 expected below must have been written by the call.
    ULONG low = 1, high = 1;
    EXPECT_EQ(buffer->GetPhysicalAddress(&low, &high), RES_OK);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 1u);
    delete buffer;
    delete services;
}

// The request finds a free advance block and the delete just marks it free, so neither needs the
// adapter, which is called at PASSIVE_LEVEL. The services are deleted after the scope ends because
// shutting the pool down does call it.
TEST_F(DmaBufferPoolTest, BuffersWorkAtDispatchLevel) {
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    CDmaBuffer* buffer = nullptr;
    {
        IrqlScope dispatch(DISPATCH_LEVEL);
        buffer = services->AllocDmaBuffer();
        ASSERT_NE(buffer, nullptr);
        PVOID virt = nullptr;
        EXPECT_EQ(buffer->GetVirtualAddress(&virt), RES_OK);
        delete buffer;
    }
    delete services;
}

TEST_F(DmaBufferPoolTest, GettersRefuseNullAndReportANotReadyBuffer) {
    // With a null pool the constructor takes no reference and the destructor returns at once. The
    // zeroed entry has no addresses, so the status stays RES_NOT_INITIALIZED.
    CDmaBuffer* broken = new CDmaBuffer(nullptr, DmaBlockEntry{});
    ASSERT_NE(broken, nullptr);
    // The outputs start non-zero, so the null and the zeros checked below show that the failing
    // getters cleared them.
    PVOID virt = reinterpret_cast<PVOID>(1);
    ULONG low = 1, high = 1;
    EXPECT_EQ(broken->GetVirtualAddress(nullptr), RES_INVALID_ARG);
    EXPECT_EQ(broken->GetPhysicalAddress(nullptr, &high), RES_INVALID_ARG);
    EXPECT_EQ(broken->GetVirtualAddress(&virt), RES_NOT_INITIALIZED);
    EXPECT_EQ(virt, nullptr);
    EXPECT_EQ(broken->GetPhysicalAddress(&low, &high), RES_NOT_INITIALIZED);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
    delete broken;
}

TEST_F(DmaBufferPoolTest, ABufferDeletedAfterItsServicesFindsAShutPool) {
    COsServices* services = new COsServices(nullptr, adapter.get());
    ASSERT_NE(services, nullptr);
    CDmaBuffer* late = services->AllocDmaBuffer();
    ASSERT_NE(late, nullptr);
    // The pool is shut down and its owner's reference dropped, but the reference held by the late
    // buffer keeps the pool object alive.
    delete services;
    EXPECT_EQ(adapter.outstanding(), 0u);
    // FreeBlock finds the pool not ready and changes nothing; the Release after it drops the last
    // reference and deletes the pool.
    delete late; // no use of freed memory (the sanitizer build checks)
}
} // namespace
