// Register windows: mapping device ranges and routing accesses to them.
#include "platform/device/MmioSpace.h"
#include "platform/nt.h"
#include "platform/testing/KernelHooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace ocq::platform;

// One call into the range handler. Reads are logged with value 0, and the defaulted comparison
// lets a test check a whole sequence of accesses, order included, in one expectation.
struct Access {
    bool write;
    uint64_t offset;
    unsigned width;
    uint32_t value;
    bool operator==(const Access&) const = default;
};

// Each test gets a freshly allocated 0x2000-byte range at base, whose handler records what reaches
// it in log. The handler captures this, so the range must be unregistered before the fixture goes
// away.
class MmioSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = MmioAllocatePhysical(0x2000);
        ASSERT_NE(0u, base);
        MmioRangeHandler h;
        h.read = [this](uint64_t offset, unsigned width) {
            log.push_back({false, offset, width, 0});
            // The answer carries the offset, so a returned value proves which register was
            // reached: offset 0x10 gives 0xA5000010. A narrower read keeps the low bytes, so a
            // byte read at 0x22 gives 0x22.
            return (uint32_t)(0xA5000000u | offset);
        };
        h.write = [this](uint64_t offset, unsigned width, uint32_t value) {
            log.push_back({true, offset, width, value});
        };
        ASSERT_TRUE(MmioRegisterRange(base, 0x2000, h));
    }
    // GoneDeviceReadsAllOnes has already unregistered base when this runs, so unregistering the
    // same base twice has to be harmless.
    void TearDown() override { MmioUnregisterRange(base); }

    // The offset counts from the start of the registered range. The result is null when the
    // mapping is refused, which RangesNobodyDecodesAreNotMapped relies on.
    PVOID Map(uint64_t offset, SIZE_T length) {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = (LONGLONG)(base + offset);
        return MmMapIoSpace(pa, length, MmNonCached);
    }

    uint64_t base = 0;
    std::vector<Access> log;
};

TEST_F(MmioSpaceTest, AccessesReachTheDeviceWithOffsetAndWidth) {
    auto* window = static_cast<PUCHAR>(Map(0, 0x2000));
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0xA5000010u, READ_REGISTER_ULONG((volatile ULONG*)(window + 0x10)));
    // This is the last place a two-byte access fits: 0x1FFE + 2 = 0x2000, the length of the range.
    WRITE_REGISTER_USHORT((volatile USHORT*)(window + 0x1FFE), 0xBEEF);
    EXPECT_EQ(0x22u, READ_REGISTER_UCHAR(window + 0x22));
    ULONG words[2] = {1, 2};
    // The buffer form writes each word to the same register, as for a FIFO port: both log entries
    // below show offset 0x40, not 0x40 and 0x44.
    WRITE_REGISTER_BUFFER_ULONG((volatile ULONG*)(window + 0x40), words, 2);
    EXPECT_EQ((std::vector<Access>{{false, 0x10, 4, 0},
                                   {true, 0x1FFE, 2, 0xBEEF},
                                   {false, 0x22, 1, 0},
                                   {true, 0x40, 4, 1},
                                   {true, 0x40, 4, 2}}),
              log);
    MmUnmapIoSpace(window, 0x2000);
    EXPECT_EQ(0u, MmioMappedWindowCount());
}

// The handler sees offsets from the start of the range, not of the window: 0x1004 + 4 = 0x1008.
TEST_F(MmioSpaceTest, WindowInsideTheRangeKeepsItsOffset) {
    auto* window = static_cast<PUCHAR>(Map(0x1004, 0x100));
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0xA5001008u, READ_REGISTER_ULONG((volatile ULONG*)(window + 4)));
    MmUnmapIoSpace(window, 0x100);
}

TEST_F(MmioSpaceTest, RangesNobodyDecodesAreNotMapped) {
    EXPECT_EQ(nullptr, Map(0x1000, 0x2000)); // runs past the end
    EXPECT_EQ(nullptr, Map(0, 0));
    PHYSICAL_ADDRESS ram;
    ram.QuadPart = 0x100000;
    EXPECT_EQ(nullptr, MmMapIoSpace(ram, 0x1000, MmNonCached));
}

// Here the range goes while a window on it is still mapped. The window stays usable: reads give
// all ones at the width of the access, writes are dropped, and the handler is not called again.
TEST_F(MmioSpaceTest, GoneDeviceReadsAllOnes) {
    auto* window = static_cast<PUCHAR>(Map(0, 0x2000));
    MmioUnregisterRange(base);
    EXPECT_EQ(0xFFFFFFFFu, READ_REGISTER_ULONG((volatile ULONG*)window));
    EXPECT_EQ(0xFFFFu, READ_REGISTER_USHORT((volatile USHORT*)window));
    WRITE_REGISTER_ULONG((volatile ULONG*)window, 5);
    EXPECT_TRUE(log.empty());
    MmUnmapIoSpace(window, 0x2000);
}

using MmioSpaceDeathTest = MmioSpaceTest;

TEST_F(MmioSpaceDeathTest, DirectDereferenceOfAWindowFaults) {
    auto* window = static_cast<volatile ULONG*>(Map(0, 0x2000));
    ASSERT_NE(nullptr, window);
    // The statement runs in a child process, so the window is still there to unmap in the parent.
    // The volatile access keeps the compiler from dropping a read whose value is unused.
    EXPECT_DEATH({ (void)*window; }, "");
    MmUnmapIoSpace(const_cast<ULONG*>(window), 0x2000);
}

TEST_F(MmioSpaceDeathTest, AccessOutsideEveryWindowIsABugCheck) {
    static ULONG plain;
    EXPECT_DEATH(READ_REGISTER_ULONG(&plain), "outside every register window");
}

} // namespace

namespace {

using namespace ocq::platform;

// A loop that reads a register and never waits keeps virtual time still: the
// platform reports it with the thread and the register, as a hang.
TEST_F(MmioSpaceTest, APollThatNeverWaitsIsReportedAsHang) {
    auto* window = static_cast<PUCHAR>(Map(0, 0x1000));
    ASSERT_NE(nullptr, window);
    // The handler answers 0xA5000024 for this register, never 0, so only the poll limit can end
    // the loop. The limit set in here belongs to the child process, which is why the parent sets
    // its own further down.
    EXPECT_DEATH(
        {
            ClockTestSetRegisterPollLimit(1000);
            while (READ_REGISTER_ULONG((volatile ULONG*)(window + 0x24)) != 0) {
            }
        },
        "PLATFORM HANG(.|\n)*'gtest main' read registers 1000 times without a platform wait(.|\n)*"
        "physical 0x[0-9a-f]*024\\)");
    // A wait in between starts the count anew.
    ClockTestSetRegisterPollLimit(1000);
    // The stalls come at i = 0, 900, 1800 and 2700, so no more than 900 reads follow each other
    // without a wait. The 3000 reads together would pass the limit of 1000 if the count did not
    // restart.
    for (int i = 0; i < 3000; ++i) {
        READ_REGISTER_ULONG((volatile ULONG*)(window + 0x24));
        if (i % 900 == 0) KeStallExecutionProcessor(1);
    }
    ClockTestSetRegisterPollLimit(1'000'000);
    MmUnmapIoSpace(window, 0x1000);
}

} // namespace

namespace {

// Device space comes back once a device has gone: a test process can plug in
// cards one after the other without running out of the device hole.
TEST(MmioAllocation, SpaceIsReusedOnlyOnceUnregisteredAndUnmapped) {
    const uint64_t first = MmioAllocatePhysical(0x400000);
    ASSERT_NE(0u, first);
    const uint64_t pending = MmioAllocatePhysical(0x400000);
    EXPECT_NE(first, pending) << "a block handed out but not yet registered is not handed out twice";
    ASSERT_TRUE(MmioRegisterRange(first, 0x400000, {}));
    ASSERT_TRUE(MmioRegisterRange(pending, 0x400000, {}));
    // No window was ever mapped on this block, so unregistering alone frees it.
    MmioUnregisterRange(pending);

    PHYSICAL_ADDRESS pa;
    pa.QuadPart = (LONGLONG)first;
    PVOID window = MmMapIoSpace(pa, 0x1000, MmNonCached);
    ASSERT_NE(nullptr, window);
    MmioUnregisterRange(first);
    // The window still holds first, so the allocator has to pass over it and return pending.
    const uint64_t again = MmioAllocatePhysical(0x400000);
    EXPECT_EQ(pending, again) << "the freed block is reused, the one still mapped is not";
    ASSERT_TRUE(MmioRegisterRange(again, 0x400000, {}));
    MmUnmapIoSpace(window, 0x1000);
    EXPECT_EQ(first, MmioAllocatePhysical(0x400000));
    MmioUnregisterRange(again);

    // Far more devices than the hole holds at once, one after the other.
    for (int card = 0; card < 1000; ++card) {
        // At 4 MB a card, the loop asks for about 4 GB in total. No round maps a window, so each
        // block is free again as soon as it is unregistered.
        const uint64_t base = MmioAllocatePhysical(0x400000);
        ASSERT_NE(0u, base) << "card " << card;
        ASSERT_TRUE(MmioRegisterRange(base, 0x400000, {}));
        MmioUnregisterRange(base);
    }
}

} // namespace
