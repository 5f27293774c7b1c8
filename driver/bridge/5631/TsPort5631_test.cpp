// The 5631 transport-stream output port 13 against the modelled bridge: the
// ring it fills page by page, the parts in which frames go over, the wrap at
// the ring's end, the end-of-stream tail, Stop and Start, and the register
// sequence of its configuration as the model's blocks saw it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

#include "driver/bridge/5631/TsOutputRegisters5631.h"
#include "driver/bridge/5631/TsPort5631.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "platform/device/Clock.h"

namespace {

using namespace ocq;
using sim::AccessDirection;

constexpr ULONG kRingStart = CTsPort5631::WINDOW;
// The wrap test below proves the size by arithmetic: 0xFBF00 + 0x7E000 + 0x7E000 = 0x1F7F00, which
// is kRing - 256, so the ring holds 0x1F8000 bytes or 504 pages of 4096.
constexpr ULONG kRing = CTsPort5631::RING_BYTES;

PortStreamFormat TsFormat() {
    PortStreamFormat f{};
    // Word order is bits, width, height, stride, then the type in the eighth word. SetFormat
    // checks the type, so it has to be PORT_TYPE_TS here.
    const ULONG block[PORT_FORMAT_WORDS] = {8, 188, 698, 188, 0, 0, 0, PORT_TYPE_TS, 0};
    std::memcpy(f.block, block, sizeof block);
    return f;
}

// Bytes of a frame: a running count from the frame's seed.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The step of 7 is odd, so the pattern repeats only after 256 bytes. A frame copied a few
    // bytes off its place therefore fails the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class TsPort5631Test : public ::testing::Test {
protected:
    // The register object is built on the rig's bus, so rig must be declared before output:
    // members are constructed in declaration order.
    TsPort5631Test() : rig(0x12A000), output(rig.card.Bus(), CTsOutputRegisters5631::BASE) {}
    void SetUp() override {
        port = std::make_unique<CTsPort5631>(&rig.common, &output, &rig.dmaControl, 13, 66, &rig.os, &rig.clock);
        ASSERT_EQ(RES_OK, port->Status());
        // The modelled reader is held from the start, so fill level and pointers stand still while
        // a test checks them. Drain is the usual place where it is let go.
        model().SetStalled(true);
        PortStreamFormat format = TsFormat();
        ASSERT_EQ(RES_OK, port->SetFormat(&format));
    }
    // Destroys the port while the frames, registers and rig it was given still exist. Left to
    // member destruction, frames would go first, being declared last.
    void TearDown() override { port.reset(); }

    sim::TsOutputBlock5631& model() { return rig.card.model.TsOutput(); }

    // Hands the port a frame of data in a slot (kept alive by the fixture).
    void Program(ULONG slot, const std::vector<uint8_t>& bytes, ULONG* flags = nullptr) {
        // The record carries a raw pointer into this storage, and a frame can go over in parts
        // during later passes. A deque that grows at its end leaves its existing elements where
        // they are, so earlier pointers stay valid.
        frames.push_back(bytes);
        PortFrameRecord record{};
        record.pageTable = reinterpret_cast<CDmaBuffer*>(0x1); // not read by this port
        record.data = frames.back().data();
        record.dataUsed = static_cast<ULONG>(bytes.size());
        record.frameExtent = record.dataUsed;
        record.state = FRAME_PENDING;
        record.frameFlags = flags;
        // ASSERT returns only from this helper. A failure is recorded, but the calling test runs
        // on to its next statement.
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &record));
    }
    // One interrupt pass; the slot the port reports.
    ULONG Interrupt() {
        // 99 is no slot of this 32-slot port, so a call that left the result unwritten would show
        // in the comparison. EXPECT is used below because ASSERT cannot return from a function
        // with a value.
        ULONG slot = 99;
        EXPECT_EQ(RES_OK, port->GetBufferStatus(&slot));
        return slot;
    }
    // The ring's bytes [offset, offset + size) as the driver wrote them.
    std::vector<uint8_t> Ring(ULONG offset, ULONG size) {
        std::vector<uint8_t> bytes;
        // Pages are looked up one at a time, so each round copies at most to the end of its page.
        // Ring(1000, 7192) takes 3096 bytes from page 0 and then 4096 from page 1; the modulo
        // carries a range past the ring's end back to page 0.
        while (size) {
            PVOID va = nullptr;
            port->RingPage(offset / PAGE_SIZE)->GetVirtualAddress(&va);
            const ULONG in = offset % PAGE_SIZE, n = std::min<ULONG>(size, PAGE_SIZE - in);
            const auto* p = static_cast<const uint8_t*>(va) + in;
            bytes.insert(bytes.end(), p, p + n);
            offset = (offset + n) % kRing;
            size -= n;
        }
        return bytes;
    }
    // Starts the reader and lets it take everything written.
    void Drain() {
        // Stalling the reader again after the wait keeps the next fill-level or pointer check free
        // of a race with it. The wait gives up after 2000 ms and fails the test.
        model().SetStalled(false);
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return model().FillLevel() == 0; }, 2000));
        model().SetStalled(true);
    }

    bridge_test::CapturePortRig rig;
    CTsOutputRegisters5631 output;
    std::unique_ptr<CTsPort5631> port;
    std::deque<std::vector<uint8_t>> frames;
};

TEST_F(TsPort5631Test, LayoutTypeAndParameterChecks) {
    ULONG layout[PORT_LAYOUT_WORDS] = {};
    ASSERT_EQ(RES_OK, port->GetBufferLayout(PORT_TYPE_TS, 0, layout));
    EXPECT_EQ(32u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(66u, layout[PORT_LAYOUT_VECTOR]);
    EXPECT_EQ(6u, layout[PORT_LAYOUT_START_MINIMUM]);
    EXPECT_EQ(RES_INVALID_ARG, port->GetBufferLayout(PORT_TYPE_VIDEO, 0, layout));
    ULONG type = 0;
    ASSERT_EQ(RES_OK, port->GetPortType(&type));
    EXPECT_EQ(ULONG(PORT_TYPE_TS), type);

    const ULONG word = 0x1F4;
    EXPECT_EQ(RES_INVALID_ARG, port->SetParameter(nullptr, 4));
    EXPECT_EQ(RES_INVALID_ARG, port->SetParameter(&word, 0));
    // A size of 2 is answered differently from a null pointer or a size of 0, and only the
    // four-byte call after it changes ConfigurationWord.
    EXPECT_EQ(RES_NOT_INITIALIZED, port->SetParameter(&word, 2));
    EXPECT_EQ(RES_OK, port->SetParameter(&word, 4));
    EXPECT_EQ(word, port->ConfigurationWord());
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(32, nullptr));

    PortStreamFormat bad = TsFormat();
    bad.block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(&bad));
    // The count covers the fixture's successful SetFormat and the refused one just above, which
    // took no second clock.
    EXPECT_EQ(1, rig.clock.acquired) << "the clock (64, 13) is taken once";
    EXPECT_EQ(64u, rig.clock.lastKind);
    EXPECT_EQ(13u, rig.clock.lastIndex);
}

TEST_F(TsPort5631Test, AFrameAcrossAPageBoundarySplitsAtThePageEnd) {
    // ProgramBuffer copies into the ring even before Start. The first frame ends at 4000, leaving
    // 96 bytes in page 0; the 1316 bytes of the second split into 96 and 1220 and end at 5316.
    Program(0, Bytes(4000, 1));
    const std::vector<uint8_t> frame = Bytes(188 * 7, 50);
    Program(1, frame);
    EXPECT_EQ(5316u, port->WriteOffset());
    // The register holds an address in the bridge's window, not a bare ring offset, hence the
    // added kRingStart.
    EXPECT_EQ(kRingStart + 5316, output.WritePointer.Read());
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 96), Ring(4000, 96)) << "end of page 0";
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 96, frame.end()), Ring(4096, 1220)) << "start of page 1";
    EXPECT_EQ(2u, port->CurrentSlot());
}

TEST_F(TsPort5631Test, AFrameLargerThanTheFreeSpaceGoesOverInParts) {
    // 0xFBFFC - 4092 bytes waiting ahead of the chip leave 4092 free.
    const ULONG waiting = CTsPort5631::RING_AHEAD_LIMIT - 4092;
    Program(0, Bytes(waiting, 3));
    const std::vector<uint8_t> frame = Bytes(10000, 9);
    Program(1, frame);
    // The write offset stops exactly at RING_AHEAD_LIMIT. Of the 10000 bytes 4092 went over and
    // 5908 wait, so the current slot stays 1 until the frame is complete.
    EXPECT_EQ(waiting + 4092, port->WriteOffset());
    EXPECT_EQ(10000u - 4092, port->BytesWaiting());
    EXPECT_EQ(1u, port->CurrentSlot());

    ASSERT_EQ(RES_OK, port->Start());
    Drain();
    EXPECT_EQ(2u, Interrupt()) << "the rest in the next pass, where the previous one stopped";
    EXPECT_EQ(0u, port->BytesWaiting());
    // Comparing the whole 10000 bytes shows that the second part joins the first without a gap or
    // a repeated byte.
    EXPECT_EQ(frame, Ring(waiting, 10000));
    Drain();
    const std::vector<uint8_t> out = model().Output();
    ASSERT_EQ(size_t(waiting) + 10000, out.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin() + waiting)) << "the reader got it whole";
}

TEST_F(TsPort5631Test, AFrameAtTheRingEndWrapsToTheFirstPage) {
    ASSERT_EQ(RES_OK, port->Start());
    // Bring the write offset to 256 bytes before the end, draining between.
    ULONG slot = 0;
    // Each size is below RING_AHEAD_LIMIT (0xFBFFC) and Drain empties the ring before the next
    // one, so no frame is cut for lack of room.
    for (ULONG size : {0xFBF00u, 0x7E000u, 0x7E000u}) {
        Program(slot++, Bytes(size, 1));
        Interrupt();
        Drain();
    }
    ASSERT_EQ(kRing - 256, port->WriteOffset());
    const std::vector<uint8_t> frame = Bytes(512, 77);
    Program(slot, frame);
    Interrupt();
    // Half of the 512 bytes fill the last page and the other half start again at offset 0, so both
    // the offset and the pointer register end 256 bytes into the ring.
    EXPECT_EQ(256u, port->WriteOffset());
    EXPECT_EQ(kRingStart + 256, output.WritePointer.Read());
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 256), Ring(kRing - 256, 256)) << "page 503";
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 256, frame.end()), Ring(0, 256)) << "page 0";
    Drain();
    const std::vector<uint8_t> out = model().Output();
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.end() - 512));
}

TEST_F(TsPort5631Test, AnEmptySlotIsSkipped) {
    Program(0, {});
    const std::vector<uint8_t> frame = Bytes(188, 5);
    Program(1, frame);
    EXPECT_EQ(188u, port->WriteOffset());
    // The slot count moves past the empty slot 0 as well, although only the 188 bytes of slot 1
    // reach the ring.
    EXPECT_EQ(2u, port->CurrentSlot());
    EXPECT_EQ(frame, Ring(0, 188));
}

TEST_F(TsPort5631Test, TheEndOfStreamTailGoesOutOnceTheChipStopsReading) {
    ULONG flags = 0x200; // the end-of-stream frame flag of a stream header
    Program(0, Bytes(1000, 2), &flags);
    ASSERT_TRUE(port->EndOfStreamPending());
    ASSERT_EQ(RES_OK, port->Start());
    // The reader is still stalled, so the fill level stays at 1000 between the two passes. That
    // equality is what the port takes as the chip having stopped reading.
    EXPECT_EQ(0u, Interrupt()) << "first pass: the fill level is remembered";
    EXPECT_TRUE(port->EndOfStreamPending());
    EXPECT_EQ(1000u, port->WriteOffset());
    EXPECT_EQ(1u, Interrupt()) << "same fill level: zeros pushed, the frame completes";
    EXPECT_FALSE(port->EndOfStreamPending());
    // The rest of page 0, then one whole page.
    EXPECT_EQ(2 * PAGE_SIZE, port->WriteOffset());
    EXPECT_EQ(std::vector<uint8_t>(2 * PAGE_SIZE - 1000, 0), Ring(1000, 2 * PAGE_SIZE - 1000));
    Drain();
    EXPECT_EQ(2 * PAGE_SIZE, model().BytesRead());
}

TEST_F(TsPort5631Test, StopThenStartSendsNothing) {
    Program(0, Bytes(3000, 4));
    ASSERT_EQ(RES_OK, port->Start());
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_FALSE(port->IsRunning());
    EXPECT_EQ(0u, port->WriteOffset());
    ASSERT_EQ(RES_OK, port->Start());
    model().SetStalled(false);
    // Nothing is expected to happen, so there is no condition to wait for. The released reader
    // gets 50 ms in which any leftover bytes would be read and counted.
    platform::PlatformSleepMs(50);
    Interrupt();
    EXPECT_EQ(0u, model().BytesRead());
    EXPECT_EQ(0u, model().FillLevel());
    EXPECT_EQ(kRingStart, output.WritePointer.Read());
}

// A stop while the end-of-stream tail is still pending: the next run sends
// its own frames from the ring's start, in slot order, with no zeros before.
TEST_F(TsPort5631Test, AStopDropsAPendingEndOfStreamTail) {
    ULONG flags = 0x200;
    Program(0, Bytes(1000, 2), &flags);
    ASSERT_EQ(RES_OK, port->Start());
    // One pass only remembers the fill level. The tail needs a second pass, so the stop falls
    // between the two.
    Interrupt();
    ASSERT_TRUE(port->EndOfStreamPending());
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_FALSE(port->EndOfStreamPending());
    const std::vector<uint8_t> first = Bytes(376, 9), second = Bytes(188, 40);
    Program(0, first);
    Program(1, second);
    ASSERT_EQ(RES_OK, port->Start());
    // Two passes would be enough to push a tail that had survived the stop. An offset of 564,
    // which is 376 + 188, shows that no zeros were added.
    Interrupt();
    Interrupt();
    EXPECT_EQ(564u, port->WriteOffset());
    EXPECT_EQ(first, Ring(0, 376));
    EXPECT_EQ(second, Ring(376, 188));
}

TEST_F(TsPort5631Test, ConfigureWritesTheRegisterSequenceInOrder) {
    const ULONG word = 0x1F8;
    ASSERT_EQ(RES_OK, port->SetParameter(&word, 4));
    // Entries logged during the fixture's set-up would otherwise stand in front of the sequence
    // under test.
    model().Log().Clear();
    rig.card.model.DmaControl().Log().Clear();
    const ULONG block[PORT_FORMAT_WORDS] = {8, 188, 698, 188, 0, 0, 0, PORT_TYPE_TS, 0};
    ASSERT_EQ(RES_OK, port->Configure(block));

    // Reads are left out, and each block has its own log. The order is thus checked within a
    // block, not between the DMA control and the output registers.
    std::vector<std::pair<uint32_t, uint32_t>> dma, out;
    for (const auto& a : rig.card.model.DmaControl().Log().Entries())
        if (a.direction == AccessDirection::Write) dma.push_back({uint32_t(a.offset), a.value});
    for (const auto& a : model().Log().Entries())
        if (a.direction == AccessDirection::Write) out.push_back({uint32_t(a.offset), a.value});
    const std::vector<std::pair<uint32_t, uint32_t>> dmaExpected = {{0x0A8, 1}, {0x0B0, 1}, {0x204, 3}, {0x200, 5}};
    // For 0x1F8 this gives 8, so register 0x008 receives 24, then 10, then 8, and register 0x010
    // receives 0x1F.
    const uint32_t cfg = word & 12;
    const std::vector<std::pair<uint32_t, uint32_t>> outExpected = {
        {0x7F8, 0}, {0x7F4, 1}, {0x7F4, 0}, {0x7F8, 0}, {0x7D8, 3}, {0x7E8, 3},
        {0x008, cfg | 16}, {0x010, (word >> 4) & 0xFF}, {0x018, 188}, {0x020, 0},
        {0x028, kRingStart}, {0x030, kRingStart + kRing}, {0x038, kRingStart}, {0x050, 0},
        {0x7E8, 3}, {0x060, 0}, {0x008, cfg | 2}, {0x008, cfg},
    };
    EXPECT_EQ(dmaExpected, dma);
    EXPECT_EQ(outExpected, out);
}

} // namespace
