// A frame's table as a port writes it: the mapped range from the mappings,
// the rest copied from the frame's own table page.
#include "driver/bridge/FrameTable.h"

#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::bridge_test {
namespace {

class FrameTableTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        adapter_ = frame_test::GetCardDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000));
        ASSERT_NE(nullptr, adapter_);
        os_ = new COsServices(reinterpret_cast<PDEVICE_OBJECT>(0x1000), adapter_);
        source_ = os_->AllocDmaBuffer();
        ASSERT_NE(nullptr, source_);
        PVOID va = nullptr;
        source_->GetVirtualAddress(&va);
        // The frame's own table page: entry i reads 0xA000 + i (both words).
        auto* words = static_cast<ULONG*>(va);
        for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) words[2 * i] = words[2 * i + 1] = 0xA000 + i;
        // Mapping i: page 0x100000 + i at in-page offset 0x123, above 4 GB.
        for (ULONG i = 0; i < 1024; ++i) {
            KSMAPPING m{};
            m.PhysicalAddress.QuadPart = (LONGLONG)((0x100000ull + i) * 4096 + 0x123);
            m.ByteCount = 4096 - 0x123;
            mappings_.push_back(m);
        }
    }
    void TearDown() override {
        delete source_;
        delete os_;
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
        PoolCheckedTest::TearDown();
    }
    PDMA_ADAPTER adapter_ = nullptr;
    COsServices* os_ = nullptr;
    CDmaBuffer* source_ = nullptr;
    std::vector<KSMAPPING> mappings_;
};

TEST_F(FrameTableTest, TheMappedRangeComesFromTheMappingsAndTheRestFromTheTablePage) {
    struct Case {
        ULONG from, to;   // the record's mapped range
        ULONG firstEntry; // of the bytes written
        ULONG bytes;
    };
    const Case cases[] = {
        {1, 700, 0, 4096},     // entry 0 (bounce) copied, the rest of the page mapped
        {1, 700, 512, 1500},   // the second page: mapped up to 700, then copied
        {0, 5, 0, 6 * 8 + 4},  // a tail entry and half an entry copied
        {600, 700, 0, 4096},   // the range lies in the second page: all copied
        {0, 0, 0, 64},         // no range
        {0, 700, 0, 4096},     // an aligned frame's first page: every entry mapped
        {0, 1024, 512, 4096},  // a second page wholly inside the range
        {0, 700, 0, 12},       // one whole mapped entry and half of the next
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.from << "-" << c.to << " from entry " << c.firstEntry);
        PortFrameRecord record{};
        record.mappings = mappings_.data();
        record.mappedFrom = c.from;
        record.mappedTo = c.to;
        std::vector<ULONG> target(2 * PAGE_TABLE_ENTRIES + 2, 0xEEEEEEEE);
        ASSERT_EQ(RES_OK, FrameTableCopy(&record, source_, c.firstEntry, c.bytes, target.data()));
        for (ULONG w = 0; w < c.bytes / 4; ++w) {
            const ULONG entry = c.firstEntry + w / 2;
            ULONG expected = 0xA000 + w / 2;
            if (entry >= c.from && entry < c.to) {
                const uint64_t page = (0x100000ull + entry) * 4096;
                expected = (ULONG)(w % 2 ? page >> 32 : page);
            }
            ASSERT_EQ(expected, target[w]) << "word " << w;
        }
        EXPECT_EQ(0xEEEEEEEE, target[c.bytes / 4]) << "nothing past the bytes asked for";
    }
}

TEST_F(FrameTableTest, ABlankOrScratchTableIsCopiedWholeAndBadRequestsWriteNothing) {
    std::vector<ULONG> target(2 * PAGE_TABLE_ENTRIES, 0xEEEEEEEE);
    ASSERT_EQ(RES_OK, FrameTableCopy(nullptr, source_, 0, PAGE_TABLE_BYTES, target.data()));
    EXPECT_EQ(0xA000u, target[0]);
    EXPECT_EQ(0xA000u + 511, target[1023]);

    PortFrameRecord noMappings{};
    noMappings.mappedFrom = 0;
    noMappings.mappedTo = 4;
    std::vector<ULONG> untouched(2 * PAGE_TABLE_ENTRIES, 0xEEEEEEEE);
    EXPECT_EQ(RES_INVALID_ARG, FrameTableCopy(&noMappings, source_, 0, 64, untouched.data()));
    EXPECT_EQ(RES_INVALID_ARG, FrameTableCopy(nullptr, source_, 0, PAGE_TABLE_BYTES + 8, untouched.data()));
    EXPECT_EQ(RES_INVALID_ARG, FrameTableCopy(nullptr, nullptr, 0, 64, untouched.data()));
    EXPECT_EQ(RES_INVALID_ARG, FrameTableCopy(nullptr, source_, 0, 64, nullptr));
    for (ULONG word : untouched) ASSERT_EQ(0xEEEEEEEE, word);
}

} // namespace
} // namespace ocq::bridge_test
