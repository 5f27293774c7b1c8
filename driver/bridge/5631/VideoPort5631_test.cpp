// The 5631 video ports against the modelled bridge: a 1920 x 1080 frame that
// spans page-table units 1 and 2, the video kinds and their slots, field
// buffers, woven fields and the checks on frames.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/bridge/5631/VideoPort5631.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "platform/device/Clock.h"

namespace {

using namespace ocq;
using bridge_test::GetU32;
using bridge_test::HostFrame;

constexpr ULONG kVideoVector = 37;

// The stride is 2 * width because 16-bit pixels are packed without padding, so the size of a frame
// is height times stride.
PortStreamFormat VideoFormat(ULONG width, ULONG height, ULONG subformat) {
    PortStreamFormat f{};
    const ULONG block[PORT_FORMAT_WORDS] = {16, width, height, 2 * width, 0, 0, subformat, PORT_TYPE_VIDEO, 0};
    std::memcpy(f.block, block, sizeof block);
    return f;
}

class VideoPort5631Test : public ::testing::Test {
protected:
    VideoPort5631Test() : rig(0x120000) {}
    void SetUp() override {
        port = std::make_unique<CVideoPort5631>(&rig.common, &rig.channelBlock, &rig.dmaControl, 0, kVideoVector,
                                                &rig.os, &rig.clock);
        ASSERT_EQ(RES_OK, port->Status());
    }

    // Declared before port so that it is destroyed after it: the port keeps raw pointers to the
    // rig's registers, OS services and clock.
    bridge_test::CapturePortRig rig;
    std::unique_ptr<CVideoPort5631> port;
};

TEST_F(VideoPort5631Test, AFullHdFrameSpansUnitsOneAndTwoAndArrivesIntact) {
    constexpr ULONG kWidth = 1920, kHeight = 1080, kStride = 3840;
    rig.EnableVector(kVideoVector);
    PortStreamFormat format = VideoFormat(kWidth, kHeight, 3);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_TRUE(port->IsLargeFrame());
    EXPECT_EQ(4u, rig.clock.lastKind);

    HostFrame frame(&rig.os, kHeight * kStride, 0x100);
    ASSERT_NE(nullptr, frame.record.secondPageTable);
    // Entries beyond the first 4 KB are what brings the second unit into play; without them the
    // test would not reach unit 2.
    ASSERT_GT(frame.record.tableLength, PAGE_TABLE_BYTES);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_TRUE(rig.card.model.PortCommon().UnitReady(1));
    EXPECT_TRUE(rig.card.model.PortCommon().UnitReady(2));

    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(0);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 1; }, 100));
    EXPECT_TRUE(rig.VectorPending(kVideoVector));
    ULONG slot = 0;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    // One buffer is complete, so the engine is already in hardware buffer 1. Kind 3 has one buffer
    // per slot, which makes that slot 1.
    EXPECT_EQ(1u, slot);
    // The engine is stopped before the pixels are read, so nothing changes under the checks below.
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(0u, engine.BufferFaults());

    const uint8_t* data = frame.Data();
    // These bytes lie just outside the frame on both sides. If 0xEE is still there, no line was
    // written past either end.
    EXPECT_EQ(0xEE, data[-1]);
    EXPECT_EQ(0xEE, data[kHeight * kStride]);
    for (ULONG line = 0; line < kHeight; ++line) {
        const uint8_t* row = data + line * kStride;
        // The model puts a counter into the first four bytes of a line and the line number into
        // the next four. A counter of 0 shows that the frame still holds the first capture.
        ASSERT_EQ(0u, GetU32(row)) << "frame counter, line " << line;
        ASSERT_EQ(line, GetU32(row + 4));
        // First bar white (Y 180), last bar black (Y 16, U and V 128).
        ASSERT_EQ(180, row[8]);
        // The last four bytes of a row are Y, U, Y, V, so luma is checked at -4 and chroma at -3
        // and -1.
        ASSERT_EQ(16, row[kStride - 4]);
        ASSERT_EQ(128, row[kStride - 3]);
        ASSERT_EQ(128, row[kStride - 1]);
    }
}

TEST_F(VideoPort5631Test, KindsGiveTheirSlotCounts) {
    struct Case {
        ULONG subformat;
        ULONG slots;
        RESULT result;
    };
    // 0x43 has a bit outside the kind mask and must behave like 3. Subformat 1 is no valid kind
    // and must report 0 slots with its error.
    for (const Case c : {Case{3, 8, RES_OK}, Case{5, 4, RES_OK}, Case{6, 4, RES_OK}, Case{7, 4, RES_OK},
                         Case{19, 4, RES_OK}, Case{23, 4, RES_OK}, Case{35, 8, RES_OK}, Case{39, 4, RES_OK},
                         Case{1, 0, RES_NOT_SUPPORTED}, Case{0x43, 8, RES_OK}}) {
        // The preset 99 shows that the slot word is really written, also in the refused case,
        // where it must become 0.
        ULONG layout[PORT_LAYOUT_WORDS] = {99, 99, 99};
        EXPECT_EQ(c.result, port->GetBufferLayout(PORT_TYPE_VIDEO, c.subformat, layout)) << c.subformat;
        EXPECT_EQ(c.slots, layout[PORT_LAYOUT_SLOTS]) << c.subformat;
    }
    ULONG layout[PORT_LAYOUT_WORDS];
    EXPECT_EQ(RES_INVALID_ARG, port->GetBufferLayout(PORT_TYPE_VBI, 3, layout));
    PortStreamFormat bad = VideoFormat(720, 576, 1);
    EXPECT_EQ(RES_NOT_SUPPORTED, port->SetFormat(&bad));
}

TEST_F(VideoPort5631Test, FieldBuffersMapSlotsToPairsOfHardwareBuffers) {
    PortStreamFormat format = VideoFormat(720, 480, 5);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_FALSE(port->IsLargeFrame());
    std::vector<std::unique_ptr<HostFrame>> frames;
    // Four slots of two buffers each fill all eight hardware buffers, so slot 4 has none left.
    for (ULONG slot = 0; slot < 4; ++slot) {
        frames.push_back(std::make_unique<HostFrame>(&rig.os, 480 * 1440, 0));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
    }
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(4, &frames[0]->record));
    // Buffer 5 is the second field buffer of slot 2. Kind 5 is not woven, so its address has no
    // stride added.
    EXPECT_EQ(0x200000u | (5u << 26), rig.channelBlock.Channel[0]->BufferAddress(5)->Read());

    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(0);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 5; }, 1000));
    ULONG slot = 0;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(2u, slot) << "hardware buffer 5 is slot 2";
    ASSERT_EQ(RES_OK, port->Stop());
}

TEST_F(VideoPort5631Test, WovenFieldsUseTwiceTheStrideAndTheSecondFieldStartsOneStrideOn) {
    PortStreamFormat format = VideoFormat(720, 480, 7);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    CDmaChannelRegisters* channel = rig.channelBlock.Channel[0];
    EXPECT_EQ(2880u, channel->Descriptor0.Pitch.Read());
    EXPECT_EQ(240u, channel->Descriptor0.Lines.Read());
    HostFrame frame(&rig.os, 480 * 1440, 0);
    // Slot 1 is used for the address check, since its buffers 2 and 3 have a non-zero buffer
    // number in the address. Slot 0 is programmed afterwards because the capture begins there.
    ASSERT_EQ(RES_OK, port->ProgramBuffer(1, &frame.record));
    EXPECT_EQ(0x200000u | (2u << 26), channel->BufferAddress(2)->Read());
    EXPECT_EQ((0x200000u | (3u << 26)) + 1440, channel->BufferAddress(3)->Read());
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));

    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(0);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 2; }, 1000));
    // Stop follows at once because slot 1 maps the same memory: a third field would overwrite the
    // rows checked below.
    ASSERT_EQ(RES_OK, port->Stop());
    // Both fields of the first frame: even lines field 1, odd lines field 2.
    for (ULONG line = 0; line < 480; ++line) {
        const uint8_t* row = frame.Data() + line * 1440;
        ASSERT_EQ(line % 2, GetU32(row)) << "buffer (field) counter, line " << line;
        ASSERT_EQ(line / 2, GetU32(row + 4));
    }
}

TEST_F(VideoPort5631Test, FramesWhoseTablesDoNotFitAreRefused) {
    PortStreamFormat small = VideoFormat(720, 576, 3);
    ASSERT_EQ(RES_OK, port->SetFormat(&small));
    EXPECT_FALSE(port->IsLargeFrame()) << "829,440 bytes is not large";
    // The frame needs 1013 page entries of 8 bytes, about 8 KB. That is too much for the small
    // format's single table page but fits the two pages of the large one.
    HostFrame frame(&rig.os, 1920 * 1080 * 2, 0);
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, &frame.record)) << "one unit holds 4 KB of table";

    PortStreamFormat large = VideoFormat(1920, 1080, 3);
    ASSERT_EQ(RES_OK, port->SetFormat(&large));
    EXPECT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    // A changed copy of the record keeps the original intact for the later calls. A large frame
    // with more than 4 KB of table must bring its second table, unless it is a scratch frame.
    PortFrameRecord noSecond = frame.record;
    noSecond.secondPageTable = nullptr;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(1, &noSecond));
    PortFrameRecord tooLong = frame.record;
    // One entry more than two table pages hold: 8192 + 8 = 8200 bytes.
    tooLong.tableLength = 2 * PAGE_TABLE_BYTES + PAGE_TABLE_ENTRY_BYTES;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(1, &tooLong)) << "two units hold 8 KB of table";
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(8, &frame.record));
}

TEST_F(VideoPort5631Test, TheScratchFrameOfAnHdFormatServesBothUnits) {
    // Kind 35 is kind 3 with bit 5 set, the bit that lets ProgramBuffer use one scratch table for
    // both units.
    PortStreamFormat format = VideoFormat(1920, 1080, 35);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    ASSERT_TRUE(port->IsLargeFrame());
    // A scratch frame: one table whose 512 entries all name one page.
    HostFrame page(&rig.os, PAGE_SIZE, 0);
    PortFrameRecord scratch = page.record;
    PVOID va = nullptr;
    scratch.pageTable->GetVirtualAddress(&va);
    // An entry is two ULONGs wide. Copying entry 0 over entries 1 to 511 sends every page of the
    // table to the same memory.
    for (ULONG i = 1; i < PAGE_TABLE_ENTRIES; ++i) {
        static_cast<ULONG*>(va)[2 * i] = static_cast<ULONG*>(va)[0];
        static_cast<ULONG*>(va)[2 * i + 1] = static_cast<ULONG*>(va)[1];
    }
    scratch.tableLength = PAGE_TABLE_BYTES;
    scratch.state = FRAME_SCRATCH;
    // All eight slots are filled, so the engine finds a mapped buffer whichever one it moves on
    // to.
    for (ULONG slot = 0; slot < 8; ++slot) ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &scratch));
    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(0);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 2; }, 1000));
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(0u, engine.BufferFaults()) << "every line of the frame found a page";
    // The last line (past 2 MB, through unit 2) landed in the scratch page too.
    const ULONG lastLineOffset = (1079 * 3840) % PAGE_SIZE;
    EXPECT_EQ(1079u, GetU32(page.Data() + lastLineOffset + 4));
}

TEST(VideoPort5631Construction, OnlyPortsZeroAndTwo) {
    bridge_test::CapturePortRig rig(0x121000);
    CVideoPort5631 port2(&rig.common, &rig.channelBlock, &rig.dmaControl, 2, 39, &rig.os, &rig.clock);
    EXPECT_EQ(RES_OK, port2.Status());
    // Port 2 starts with unit 3, so its window is 3 * 2 MB = 0x600000.
    EXPECT_EQ(0x600000u, port2.Window());
    CVideoPort5631 port4(&rig.common, &rig.channelBlock, &rig.dmaControl, 4, 41, &rig.os, &rig.clock);
    EXPECT_EQ(RES_NOT_INITIALIZED, port4.Status());
    // The port number is valid here, so the error comes from the null clock alone. It is a
    // different code from the one for a wrong port number.
    CVideoPort5631 noClock(&rig.common, &rig.channelBlock, &rig.dmaControl, 0, 37, &rig.os, nullptr);
    EXPECT_EQ(RES_INVALID_ARG, noClock.Status());
}

} // namespace
