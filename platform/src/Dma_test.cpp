/*
 * Tests DMA adapters through the function table a driver would use: adapter creation, common
 * buffers as seen by the processor and by the device, and injected failures. The fixture checks
 * after each test that no adapter or buffer is left, so a test has to free its buffers first and
 * then put the adapter.
 */
#include "platform/device/PhysicalMemory.h"
#include "platform/nt.h"
#include "platform/testing/DmaHooks.h"

#include <gtest/gtest.h>

using namespace ocq::platform;

namespace {

// Describes a scatter/gather bus master. The device object is a dummy pointer that is passed along
// and must not be dereferenced.
PDMA_ADAPTER GetAdapter(bool dma64, ULONG* mapRegisters) {
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION;
    d.Master = TRUE;
    d.ScatterGather = TRUE;
    d.Dma32BitAddresses = TRUE;
    d.Dma64BitAddresses = dma64;
    d.DmaChannel = 0xFFFFFFFF;
    d.InterfaceType = PCIBus;
    d.MaximumLength = 0xFFFFFFFF;
    return IoGetDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000), &d, mapRegisters);
}

class DmaTest : public ::testing::Test {
protected:
    // The injected failures live in global state, so they are cleared here to keep them out of the
    // next test.
    void TearDown() override {
        DmaResetFailureInjection();
        EXPECT_EQ(DmaAdapterCount(), 0u);
        EXPECT_EQ(DmaCommonBufferCount(), 0u);
    }
};

TEST_F(DmaTest, CommonBuffersAreZeroedPageAlignedAndBelow4GForA32BitAdapter) {
    struct Case { bool dma64; bool above4G; };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        ULONG mapRegisters = 0;
        PDMA_ADAPTER adapter = GetAdapter(c.dma64, &mapRegisters);
        ASSERT_NE(adapter, nullptr);
        EXPECT_GT(mapRegisters, 0u);
        const PDMA_OPERATIONS ops = adapter->DmaOperations;
        EXPECT_EQ(ops->Size, sizeof(DMA_OPERATIONS));
        PHYSICAL_ADDRESS logical{};
        auto* virt = static_cast<uint8_t*>(ops->AllocateCommonBuffer(adapter, 8192, &logical, FALSE));
        ASSERT_NE(virt, nullptr);
        EXPECT_EQ(BYTE_OFFSET(virt), 0u);
        EXPECT_EQ(logical.QuadPart & (PAGE_SIZE - 1), 0);
        // Compares the end of the buffer with 4 GB, so a buffer that ends exactly at the limit
        // still counts as below.
        EXPECT_EQ(uint64_t(logical.QuadPart) + 8192 > (1ull << 32), c.above4G);
        if (!c.above4G) {
            EXPECT_LE(uint64_t(logical.QuadPart) + 8192, 1ull << 32);
        }
        for (int i = 0; i < 8192; ++i) ASSERT_EQ(virt[i], 0);

        // The device sees the buffer contiguously on the bus, and nothing past it.
        const uint32_t word = 0xA5A55A5A;
        // The four bytes from offset 4094 cross the boundary between the two pages. In
        // little-endian order they are 5A 5A A5 A5, so offset 4094 holds 0x5A and 4097 holds 0xA5.
        ASSERT_TRUE(PhysWrite(uint64_t(logical.QuadPart) + 4094, &word, sizeof word));
        EXPECT_EQ(virt[4094], 0x5A);
        EXPECT_EQ(virt[4097], 0xA5);
        uint8_t byte;
        EXPECT_FALSE(PhysRead(uint64_t(logical.QuadPart) + 8192, &byte, 1));
        ops->FreeCommonBuffer(adapter, 8192, logical, virt, FALSE);
        EXPECT_FALSE(PhysIsMapped(uint64_t(logical.QuadPart), 1));
        ops->PutDmaAdapter(adapter);
    }
}

TEST_F(DmaTest, FailureInjection) {
    ULONG mapRegisters;
    DmaFailNextAdapter(true);
    EXPECT_EQ(GetAdapter(false, &mapRegisters), nullptr);
    PDMA_ADAPTER adapter = GetAdapter(false, &mapRegisters);
    ASSERT_NE(adapter, nullptr);
    // The second allocation from now fails, so one buffer is recorded and needs freeing.
    DmaFailNthCommonBuffer(2);
    PHYSICAL_ADDRESS a{}, b{};
    void* first = adapter->DmaOperations->AllocateCommonBuffer(adapter, 100, &a, FALSE);
    void* second = adapter->DmaOperations->AllocateCommonBuffer(adapter, 100, &b, FALSE);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(DmaCommonBufferCount(), 1u);
    adapter->DmaOperations->FreeCommonBuffer(adapter, 100, a, first, FALSE);
    adapter->DmaOperations->PutDmaAdapter(adapter);
}

TEST_F(DmaTest, ADescriptionOfAnUnknownVersionGetsNoAdapter) {
    DEVICE_DESCRIPTION d{};
    // One above DEVICE_DESCRIPTION_VERSION2, the highest version accepted. The call returns before
    // creating an adapter, so there is nothing to put back.
    d.Version = 3;
    ULONG mapRegisters;
    EXPECT_EQ(IoGetDmaAdapter(nullptr, &d, &mapRegisters), nullptr);
}

} // namespace
