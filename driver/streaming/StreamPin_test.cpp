// Mapping one KS frame into DMA page tables and releasing it, on pages of
// the platform's DMA adapter.
#include "driver/streaming/StreamPin.h"

#include "driver/bridge/FrameTable.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/paths/PathManager.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ocq::streaming_test {
namespace {

// A pin with nothing but the base: the test hands it its OS services and
// scratch page.
class BarePin : public CStreamPin {
public:
    BarePin(ULONG kind, ULONG maxTableBytes, COsServicesBase* os, bool portWritesMappedPages = false)
        : CStreamPin(kind) {
        m_maxTableBytes = maxTableBytes;
        m_portWritesMappedPages = portWritesMappedPages;
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
    }
    NTSTATUS Close(PIRP) override { return STATUS_SUCCESS; }
    NTSTATUS Acquire() override { return STATUS_SUCCESS; }
    NTSTATUS Run() override { return STATUS_SUCCESS; }
    NTSTATUS Pause() override { return STATUS_SUCCESS; }
    NTSTATUS Release() override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    RESULT OnFramesCompleted() override { return RES_OK; }
    CDmaBuffer* Scratch() const { return m_scratchPage; }
};

uint64_t BusOf(CDmaBuffer* buffer) {
    ULONG low = 0, high = 0;
    buffer->GetPhysicalAddress(&low, &high);
    return (uint64_t)high << 32 | low;
}

uint64_t Entry(CDmaBuffer* table, ULONG index) {
    PVOID address = nullptr;
    table->GetVirtualAddress(&address);
    auto* words = static_cast<ULONG*>(address);
    return (uint64_t)words[2 * index + 1] << 32 | words[2 * index];
}

class MapFrameTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        adapter_ = frame_test::GetCardDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000));
        ASSERT_NE(nullptr, adapter_);
        os_ = new COsServices(reinterpret_cast<PDEVICE_OBJECT>(0x1000), adapter_);
    }
    void TearDown() override {
        delete os_;
        adapter_->DmaOperations->PutDmaAdapter(adapter_);
        PoolCheckedTest::TearDown();
    }

    // A clone over a frame of `pages` pages whose data starts `offset` bytes
    // into its first page; mapping i describes page 0x100000 + i.
    void MakeFrame(ULONG offset, ULONG extent) {
        data_.assign(offset + extent + 4096, 0);
        header_ = {};
        header_.Size = sizeof(KSSTREAM_HEADER);
        header_.FrameExtent = extent;
        auto base = reinterpret_cast<ULONG_PTR>(data_.data());
        header_.Data = reinterpret_cast<PVOID>(((base + 4095) & ~(ULONG_PTR)4095) + offset);
        mappings_.clear();
        ULONG left = extent, inPage = offset;
        for (ULONG i = 0; left > 0; ++i) {
            KSMAPPING m{};
            m.ByteCount = std::min<ULONG>(left, 4096 - inPage);
            m.PhysicalAddress.QuadPart = (LONGLONG)((0x100000ull + i) * 4096 + inPage);
            mappings_.push_back(m);
            left -= m.ByteCount;
            inPage = 0;
        }
        clone_ = {};
        clone_.StreamHeader = &header_;
        clone_.OffsetOut.Mappings = mappings_.data();
        clone_.OffsetOut.Count = clone_.OffsetOut.Remaining = (ULONG)mappings_.size();
        clone_.Offset = &clone_.OffsetOut;
    }

    PDMA_ADAPTER adapter_ = nullptr;
    COsServices* os_ = nullptr;
    std::vector<UCHAR> data_;
    KSSTREAM_HEADER header_{};
    std::vector<KSMAPPING> mappings_;
    KSSTREAM_POINTER clone_{};
};

TEST_F(MapFrameTest, AnUnalignedFrameStartsInItsBouncePage) {
    BarePin pin(RESOURCE_VIDEO, PIN_TABLE_BYTES_ONE_PAGE, os_);
    MakeFrame(0x10, 3 * 4096);
    PortFrameRecord record{};
    ASSERT_EQ(RES_OK, pin.MapFrame(&record, &clone_));
    EXPECT_EQ(0x10u, record.firstPageOffset);
    EXPECT_EQ(8u * 4 + 8, record.tableLength); // four pages touched
    EXPECT_EQ(FRAME_PENDING, record.state);
    EXPECT_EQ(&clone_, record.streamPointer);
    EXPECT_EQ(nullptr, record.secondPageTable);
    EXPECT_EQ(BusOf(record.bouncePage), Entry(record.pageTable, 0));
    for (ULONG i = 1; i < 4; ++i) EXPECT_EQ((0x100000ull + i) * 4096, Entry(record.pageTable, i)) << i;
    EXPECT_EQ(BusOf(pin.Scratch()), Entry(record.pageTable, 4));
    EXPECT_EQ(BusOf(pin.Scratch()), Entry(record.pageTable, 511));

    // The head of the frame comes back from the bounce page at completion.
    PVOID bounce = nullptr;
    record.bouncePage->GetVirtualAddress(&bounce);
    std::memset(static_cast<PUCHAR>(bounce) + 0x10, 0xAB, 4096 - 0x10);
    ASSERT_EQ(RES_OK, pin.ReleaseFrame(&record, 1));
    auto* data = static_cast<PUCHAR>(header_.Data);
    EXPECT_EQ(0xAB, data[0]);
    EXPECT_EQ(0xAB, data[4096 - 0x11]);
    EXPECT_EQ(0x00, data[4096 - 0x10]);
    EXPECT_EQ(nullptr, record.pageTable);
    EXPECT_EQ(nullptr, record.bouncePage);
}

TEST_F(MapFrameTest, AudioFramesUseTheirOwnFirstPage) {
    BarePin pin(RESOURCE_AUDIO, PIN_TABLE_BYTES_ONE_PAGE, os_);
    MakeFrame(0x10, 2 * 4096);
    PortFrameRecord record{};
    ASSERT_EQ(RES_OK, pin.MapFrame(&record, &clone_));
    EXPECT_EQ(0x100000ull * 4096, Entry(record.pageTable, 0));
    pin.ReleaseFrame(&record, 1);
}

TEST_F(MapFrameTest, ATableLongerThanThePortsTablePageIsRefused) {
    struct Case {
        ULONG maxTable;
        ULONG pages;
        RESULT expected;
    };
    const Case cases[] = {
        {PIN_TABLE_BYTES_ONE_PAGE, 510, RES_OK},          // 8 x 511 + 8 = 4096
        {PIN_TABLE_BYTES_ONE_PAGE, 511, RES_INVALID_ARG}, // one entry too many for one page
        {PIN_TABLE_BYTES_TWO_PAGES, 700, RES_OK},         // a second table
        {PIN_TABLE_BYTES_TWO_PAGES, 1023, RES_INVALID_ARG},
    };
    for (const Case& c : cases) {
        BarePin pin(RESOURCE_VIDEO, c.maxTable, os_);
        MakeFrame(0x10, c.pages * 4096);
        PortFrameRecord record{};
        EXPECT_EQ(c.expected, pin.MapFrame(&record, &clone_)) << c.pages << " pages";
        if (c.expected == RES_OK) {
            EXPECT_LE(record.tableLength, c.maxTable);
            EXPECT_EQ(record.tableLength > PAGE_TABLE_BYTES, record.secondPageTable != nullptr);
            if (record.secondPageTable) {
                EXPECT_EQ((0x100000ull + 600) * 4096, Entry(record.secondPageTable, 600 - 512));
            }
            pin.ReleaseFrame(&record, 0);
        } else {
            EXPECT_EQ(nullptr, record.pageTable) << "nothing stays allocated";
        }
    }
}

// Released frames leave their pages with the pin, which maps its next
// frames into them: every table still holds exactly the frame's pages and
// the scratch page behind them, after longer and shorter frames alike.
TEST_F(MapFrameTest, FramesMappedIntoTheTablesOfEarlierFramesHoldOnlyTheirOwnPages) {
    BarePin pin(RESOURCE_VIDEO, PIN_TABLE_BYTES_TWO_PAGES, os_);
    const uint64_t scratch = BusOf(pin.Scratch());
    uint64_t firstTable = 0;
    for (ULONG pages : {700u, 600u, 3u, 520u, 8u, 2u}) {
        SCOPED_TRACE(pages);
        MakeFrame(0x10, pages * 4096 - 0x10);
        PortFrameRecord record{};
        ASSERT_EQ(RES_OK, pin.MapFrame(&record, &clone_));
        if (firstTable) {
            EXPECT_EQ(firstTable, BusOf(record.pageTable)) << "the earlier frame's table";
        }
        firstTable = BusOf(record.pageTable);
        EXPECT_EQ(BusOf(record.bouncePage), Entry(record.pageTable, 0));
        ULONG wrong = 0;
        for (ULONG i = 1; i < 1024; ++i) {
            if (i >= 512 && !record.secondPageTable) break;
            CDmaBuffer* table = i < 512 ? record.pageTable : record.secondPageTable;
            const uint64_t expected = i < pages ? (0x100000ull + i) * 4096 : scratch;
            if (Entry(table, i % 512) != expected && wrong++ < 3) ADD_FAILURE() << "entry " << i;
        }
        EXPECT_EQ(0u, wrong);
        ASSERT_EQ(RES_OK, pin.ReleaseFrame(&record, 0));
    }
}

// The table a port writes from a frame whose mapped pages it writes itself
// (FrameTableCopy over both table pages) is the table a pin that builds
// every entry hands over: aligned, unaligned and audio frames, one and two
// tables, a last mapping that runs into the next page, and a pin whose
// spare tables hold an earlier, longer frame.
TEST_F(MapFrameTest, APortWritesTheTableThePinWouldHaveBuilt) {
    struct Case {
        ULONG kind;
        ULONG offset;
        ULONG pages;
        bool lastCrosses; // the last mapping starts mid-page and runs into the next
    };
    const Case cases[] = {
        {RESOURCE_VIDEO, 0, 1013, false}, {RESOURCE_VIDEO, 0x10, 700, false}, {RESOURCE_VIDEO, 0, 169, false},
        {RESOURCE_AUDIO, 0x10, 3, false}, {RESOURCE_VIDEO, 0, 512, true},      {RESOURCE_VIDEO, 0x200, 17, true},
        {RESOURCE_VIDEO, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages at offset " << c.offset);
        BarePin full(c.kind, PIN_TABLE_BYTES_TWO_PAGES, os_);
        BarePin deferring(c.kind, PIN_TABLE_BYTES_TWO_PAGES, os_, true);
        // The deferring pin's tables come from a longer frame it released.
        MakeFrame(0, 1000 * 4096);
        PortFrameRecord earlier{};
        ASSERT_EQ(RES_OK, deferring.MapFrame(&earlier, &clone_));
        deferring.ReleaseFrame(&earlier, 0);

        MakeFrame(c.offset, c.pages * 4096 - c.offset);
        if (c.lastCrosses) mappings_.back().PhysicalAddress.QuadPart += 0x800;
        PortFrameRecord expected{}, record{};
        ASSERT_EQ(RES_OK, full.MapFrame(&expected, &clone_));
        ASSERT_EQ(RES_OK, deferring.MapFrame(&record, &clone_));
        EXPECT_EQ(nullptr, expected.mappings);
        EXPECT_EQ(mappings_.data(), record.mappings);
        EXPECT_EQ(c.offset != 0 && c.kind != RESOURCE_AUDIO ? 1u : 0u, record.mappedFrom);
        EXPECT_EQ(c.pages, record.mappedTo);
        ASSERT_EQ(expected.tableLength, record.tableLength);

        // The port's two table pages, as the copy writes them.
        const ULONG length = record.tableLength;
        const ULONG split = length > PAGE_TABLE_BYTES ? length - PAGE_TABLE_BYTES : 0;
        std::vector<ULONG> written(2 * 2 * PAGE_TABLE_ENTRIES + 2, 0xEEEEEEEE);
        ASSERT_EQ(RES_OK, FrameTableCopy(&record, record.pageTable, 0, length - split, written.data()));
        if (split) {
            ASSERT_EQ(RES_OK, FrameTableCopy(&record, record.secondPageTable, PAGE_TABLE_ENTRIES, split,
                                             written.data() + 2 * PAGE_TABLE_ENTRIES));
        }
        // Each pin has its own bounce and scratch pages.
        ULONG wrong = 0;
        for (ULONG i = 0; i < length / 8; ++i) {
            CDmaBuffer* table = i < PAGE_TABLE_ENTRIES ? expected.pageTable : expected.secondPageTable;
            uint64_t want = Entry(table, i % PAGE_TABLE_ENTRIES);
            if (want == BusOf(expected.bouncePage)) want = BusOf(record.bouncePage);
            if (want == BusOf(full.Scratch())) want = BusOf(deferring.Scratch());
            const uint64_t entry = (uint64_t)written[2 * i + 1] << 32 | written[2 * i];
            if (entry != want && wrong++ < 3) ADD_FAILURE() << "entry " << i;
        }
        EXPECT_EQ(0u, wrong);
        EXPECT_EQ(0xEEEEEEEE, written[length / 4]) << "nothing written past the table length";
        full.ReleaseFrame(&expected, 0);
        deferring.ReleaseFrame(&record, 0);
    }
}

TEST_F(MapFrameTest, MissingArgumentsAreRefused) {
    BarePin pin(RESOURCE_VIDEO, PIN_TABLE_BYTES_ONE_PAGE, os_);
    PortFrameRecord record{};
    EXPECT_EQ(RES_INVALID_ARG, pin.MapFrame(&record, nullptr));
    EXPECT_EQ(RES_INVALID_ARG, pin.ReleaseFrame(nullptr, 1));
    EXPECT_EQ(RES_INVALID_ARG, pin.FillPageTable(nullptr, pin.Scratch(), 4096));
}

} // namespace
} // namespace ocq::streaming_test
