// Layouts of the kernel structures that driver code copies or sizes, pinned
// to the published x64 ones.
#include "platform/nt.h"

#include <gtest/gtest.h>

#include <cstddef>

// These checks fail the build, not a test run. The gaps come from x64 alignment: a member that
// holds a pointer starts on a multiple of 8.
static_assert(offsetof(MDL, Size) == 8);
static_assert(offsetof(MDL, Process) == 16);
static_assert(offsetof(MDL, MappedSystemVa) == 24);
static_assert(offsetof(MDL, StartVa) == 32);
static_assert(offsetof(MDL, ByteCount) == 40);
static_assert(offsetof(MDL, ByteOffset) == 44);
static_assert(offsetof(DMA_ADAPTER, DmaOperations) == 8);
// The table starts with a size field padded to 8 bytes, then holds one 8-byte pointer per
// operation, so offset 120 is slot (120 - 8) / 8 = 14, counted from 0. Adding or removing an entry
// before it shifts the later ones.
static_assert(offsetof(DMA_OPERATIONS, PutDmaAdapter) == 8);
static_assert(offsetof(DMA_OPERATIONS, AllocateCommonBuffer) == 16);
static_assert(offsetof(DMA_OPERATIONS, FreeCommonBuffer) == 24);
static_assert(offsetof(DMA_OPERATIONS, BuildMdlFromScatterGatherList) == 120);
static_assert(offsetof(DEVICE_DESCRIPTION, Dma64BitAddresses) == 11);
static_assert(offsetof(DEVICE_DESCRIPTION, DmaChannel) == 16);
static_assert(offsetof(DEVICE_DESCRIPTION, InterfaceType) == 20);
static_assert(offsetof(DEVICE_DESCRIPTION, MaximumLength) == 32);
// The trailing array starts right after three ULONGs, while sizeof is rounded up to 16, so buffers
// for such records are sized from the offset and not from sizeof.
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);
static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16);
static_assert(offsetof(KEY_NODE_INFORMATION, Name) == 24);
static_assert(offsetof(KEY_FULL_INFORMATION, Class) == 44);
static_assert(offsetof(RTL_QUERY_REGISTRY_TABLE, DefaultLength) == 48);
static_assert(offsetof(OBJECT_ATTRIBUTES, ObjectName) == 16);
static_assert(offsetof(IO_STATUS_BLOCK, Information) == 8);
static_assert(offsetof(FILE_STANDARD_INFORMATION, NumberOfLinks) == 16);
static_assert(offsetof(SCATTER_GATHER_LIST, Elements) == 16);
static_assert(sizeof(SCATTER_GATHER_ELEMENT) == 24);

// On a little-endian machine the first character is the lowest byte: 'R' is 0x52 at the bottom and
// 'n' is 0x6E at the top.
TEST(NtLayout, PoolTagBytesAreTheCharactersInOrder) {
    const ULONG tag = MAKE_POOL_TAG("Ravn");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&tag);
    EXPECT_EQ(bytes[0], 'R');
    EXPECT_EQ(bytes[1], 'a');
    EXPECT_EQ(bytes[2], 'v');
    EXPECT_EQ(bytes[3], 'n');
    EXPECT_EQ(tag, 0x6E766152u); // the value of the literal 'nvaR'
}

// The start offset within the page counts as well as the size: two bytes at 0x10FFF touch two
// pages, and 0x2000 bytes at 0x10800 end at 0x12800 and touch three.
TEST(NtLayout, SpanPagesCountsEveryTouchedPage) {
    struct Case { ULONG_PTR va; SIZE_T size; ULONG pages; };
    const Case cases[] = {
        {0x10000, 0, 0},     {0x10000, 1, 1},      {0x10000, 0x1000, 1},
        {0x10001, 0x1000, 2}, {0x10FFF, 2, 2},      {0x10800, 0x2000, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ADDRESS_AND_SIZE_TO_SPAN_PAGES(c.va, c.size), c.pages) << std::hex << c.va;
}
