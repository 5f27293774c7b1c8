// The 5631 stream ports against the modelled bridge: transport-stream port 8
// fills its buffers through the page tables on the virtual clock, and the
// checks of formats, frames and the port-control side of port 12.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/StreamPort5631.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "platform/device/Clock.h"
#include "sim/source/TsPacketSource.h"

namespace {

using namespace ocq;
using bridge_test::HostFrame;

constexpr ULONG kTsPort = 8;
// Vectors follow the port number as 41 + port - 4, so port 8 gets 45, the audio port 6 gets 43 and
// the VBI port 4 gets 41.
constexpr ULONG kTsVector = 45;
constexpr ULONG kTsBlock = 0x126000;
constexpr ULONG kPackets = 312;
constexpr ULONG kPacketSize = 188;
// A start that is not page aligned makes packets straddle page ends. With 4 KB pages, 0x2A4 (676)
// plus 58656 data bytes ends at 59332, so a buffer touches 15 pages.
constexpr ULONG kFirstPageOffset = 0x2A4;

// Non-null addresses with no object behind them. They satisfy a null check, but reading or writing
// through them would crash the test.
CSramWindow* const kSram = reinterpret_cast<CSramWindow*>(0x10);
CTransferUnit* const kTransferUnit = reinterpret_cast<CTransferUnit*>(0x20);

// Word 2 times word 3 gives the bytes of one buffer, here 312 * 188 = 58656. Tests that need an
// invalid format start from this valid one and change a single word.
PortStreamFormat TsFormat() {
    PortStreamFormat f{};
    const ULONG block[PORT_FORMAT_WORDS] = {8, kPacketSize, kPackets, kPacketSize, 0, 0, 0, PORT_TYPE_TS, 0};
    std::memcpy(f.block, block, sizeof block);
    return f;
}

// Derived fixtures choose another port and register block through the constructor. SetUp then
// builds the port from the stored number, so a subclass needs no SetUp of its own.
class StreamPort5631Test : public ::testing::Test {
protected:
    explicit StreamPort5631Test(ULONG port = kTsPort, ULONG blockBase = kTsBlock)
        : rig(blockBase), portNumber(port) {}
    void SetUp() override {
        port = std::make_unique<CStreamPort5631>(&rig.common, &rig.channelBlock, &rig.dmaControl, portNumber,
                                                 41 + portNumber - 4, &rig.os, &rig.clock, kSram, kTransferUnit);
        ASSERT_EQ(RES_OK, port->Status());
    }
    // The port holds pointers into the rig, so it is destroyed here while the rig is still alive.
    void TearDown() override { port.reset(); }

    bridge_test::CapturePortRig rig;
    ULONG portNumber;
    std::unique_ptr<CStreamPort5631> port;
};

// Follows one stream from SetFormat through ProgramBuffer, Start and Stop to Reset, and compares
// the received bytes with a second run of the packet source.
TEST_F(StreamPort5631Test, TransportStreamBuffersArriveThroughThePageTablesAndRaiseTheVector) {
    rig.EnableVector(kTsVector);
    PortStreamFormat format = TsFormat();
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_EQ(1, rig.clock.acquired);
    EXPECT_EQ(32u, rig.clock.lastKind);
    EXPECT_EQ(kTsPort, rig.clock.lastIndex);
    EXPECT_EQ(1u, rig.card.model.DmaControl().Value(0x094)) << "port 8 selected";

    ULONG layout[PORT_LAYOUT_WORDS] = {};
    ASSERT_EQ(RES_OK, port->GetBufferLayout(PORT_TYPE_TS, 0, layout));
    EXPECT_EQ(8u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(kTsVector, layout[PORT_LAYOUT_VECTOR]);
    EXPECT_EQ(4u, layout[PORT_LAYOUT_START_MINIMUM]);

    // Each frame sits behind a unique_ptr so that its record keeps its address when the vector
    // grows. The flags vector has its full size from the start for the same reason, because the
    // records point into it.
    std::vector<std::unique_ptr<HostFrame>> frames;
    std::vector<ULONG> flags(8, 0xFFFF);
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<HostFrame>(&rig.os, kPackets * kPacketSize, kFirstPageOffset));
        frames.back()->record.frameFlags = &flags[slot];
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
        // The port stores the slot number through frameFlags. The initial 0xFFFF is no valid slot,
        // so a write that did not happen shows up.
        EXPECT_EQ(slot, flags[slot]);
    }
    // Starts at 99 so that the 0 expected below must have been written by the call.
    ULONG slot = 99;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(0u, slot) << "a port that does not run reports slot 0";

    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(kTsPort);
    EXPECT_TRUE(engine.Running());
    // Port n uses page-table unit n + 1, so unit 9 serves port 8. The VBI tests look at unit 5 for
    // port 4 in the same way.
    EXPECT_TRUE(rig.card.model.PortCommon().UnitReady(kTsPort + 1));

    // Slot status advances with the buffers the engine completes.
    for (uint64_t done = 1; done <= 10; ++done) {
        // Waits for at least the wanted count. The data check further down needs exactly ten
        // completed buffers at the end, since an eleventh would put new packets into slot 2, where
        // those of the first turn are expected.
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= done; }, 100));
        EXPECT_TRUE(rig.VectorPending(kTsVector));
        ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
        // Compares with the engine's own count and not with done, in case the engine is already
        // further on. After 8 buffers the status wraps to slot 0, after 9 it is 1.
        EXPECT_EQ(engine.BuffersCompleted() % 8, slot);
    }
    EXPECT_EQ(0u, engine.BufferFaults());
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_FALSE(engine.Running());

    // Ten buffers: slots 0-7, then 0 and 1 again; the stream runs on, packet
    // for packet as the model's source makes it.
    sim::TsPacketSource source;
    std::vector<uint8_t> stream;
    // A fresh source repeats the stream from its first packet, so all 3120 packets of the ten
    // buffers can be compared by position.
    source.Produce(10 * kPackets, stream);
    for (ULONG s = 0; s < 8; ++s) {
        const uint8_t* data = frames[s]->Data();
        // Buffers 8 and 9 overwrote slots 0 and 1, so these two hold packets of the second turn
        // and the other six still hold the first.
        const ULONG turn = s < 2 ? 1 : 0;
        // 0xEE is what an untouched byte is expected to hold. This index is valid only because the
        // buffer starts inside its page, at 0x2A4.
        EXPECT_EQ(0xEE, data[-1]) << "nothing before the first-page offset";
        EXPECT_EQ(0xEE, data[kPackets * kPacketSize]) << "nothing past the buffer";
        for (ULONG p = 0; p < kPackets; ++p) {
            const uint8_t* packet = data + p * kPacketSize;
            // Position of the packet in the whole stream: slot 1 on its second turn starts at (8 +
            // 1) * 312 = 2808, slot 2 on its first at 624.
            const size_t index = (turn * 8 + s) * kPackets + p;
            // 0x47 is the sync byte that opens every transport-stream packet. Checking it first
            // tells a shifted stream from damaged contents.
            ASSERT_EQ(0x47, packet[0]) << "slot " << s << " packet " << p;
            ASSERT_EQ(0, std::memcmp(stream.data() + index * kPacketSize, packet, kPacketSize))
                << "slot " << s << " packet " << p;
        }
    }
    ASSERT_EQ(RES_OK, port->Reset());
    EXPECT_EQ(1, rig.clock.released);
}

// A refused frame must leave the slot as it was, so the buffer address register of slot 3 is read
// before and after the call.
TEST_F(StreamPort5631Test, AFrameWhoseTableWouldOverrunTheTablePageIsRefusedBeforeAnyCopy) {
    PortStreamFormat format = TsFormat();
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    HostFrame frame(&rig.os, kPackets * kPacketSize, 0);
    const ULONG before = rig.channelBlock.Channel[0]->BufferAddress(3)->Read();
    // One entry more than a table page holds, the smallest length that has to be refused.
    frame.record.tableLength = PAGE_TABLE_BYTES + PAGE_TABLE_ENTRY_BYTES;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(3, &frame.record));
    EXPECT_EQ(before, rig.channelBlock.Channel[0]->BufferAddress(3)->Read());
    // Back to a small length, so that the next refusals come from the slot number, the null record
    // and the null table. Slots run from 0 to 7, which makes 8 the first bad one.
    frame.record.tableLength = 8;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(8, &frame.record));
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, nullptr));
    PortFrameRecord noTable = frame.record;
    noTable.pageTable = nullptr;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, &noTable));
    // The limit is inclusive: a table that fills the page exactly is accepted.
    frame.record.tableLength = PAGE_TABLE_BYTES;
    EXPECT_EQ(RES_OK, port->ProgramBuffer(3, &frame.record));
}

TEST_F(StreamPort5631Test, FormatChecks) {
    struct Case {
        ULONG word;
        ULONG value;
        RESULT expected;
    };
    // Each case spoils one word of a format that is otherwise valid, so the refusal can only come
    // from that word. The word index is printed when a case fails.
    for (const Case c : {Case{PORT_WORD_BITS, 0, RES_INVALID_ARG}, Case{PORT_WORD_STRIDE, 0, RES_INVALID_ARG},
                         Case{PORT_WORD_TYPE, PORT_TYPE_AUDIO, RES_INVALID_ARG}}) {
        PortStreamFormat format = TsFormat();
        format.block[c.word] = c.value;
        EXPECT_EQ(c.expected, port->SetFormat(&format)) << c.word;
    }
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(nullptr));
    ULONG layout[PORT_LAYOUT_WORDS];
    // The layout is given only for the type the port carries, so asking a transport-stream port
    // for video is an error.
    EXPECT_EQ(RES_INVALID_ARG, port->GetBufferLayout(PORT_TYPE_VIDEO, 0, layout));
    ULONG type = 0;
    ASSERT_EQ(RES_OK, port->GetPortType(&type));
    EXPECT_EQ(static_cast<ULONG>(PORT_TYPE_TS), type);

    // A failed clock acquisition fails SetFormat but leaves the port usable: the same call
    // succeeds once the clock can be had.
    rig.clock.failAcquire = true;
    PortStreamFormat format = TsFormat();
    EXPECT_EQ(RES_NOT_INITIALIZED, port->SetFormat(&format));
    rig.clock.failAcquire = false;
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    // Reset succeeds even when the clock cannot be released. The port then still counts the clock
    // as held, and the next SetFormat must not acquire it a second time.
    rig.clock.failRelease = true;
    EXPECT_EQ(RES_OK, port->Reset());
    const int acquired = rig.clock.acquired;
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_EQ(acquired, rig.clock.acquired) << "a clock that was not released is not taken twice";
}

TEST_F(StreamPort5631Test, AStatusOfAllOnesMeansTheCardIsGone) {
    PortStreamFormat format = TsFormat();
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    ASSERT_EQ(RES_OK, port->Start());
    // The removal comes while the port runs, so GetBufferStatus has to report an error instead of
    // turning the all-ones value into a slot.
    rig.card.model.Function().SetSurpriseRemoved(true);
    ULONG slot = 0;
    EXPECT_EQ(RES_NOT_INITIALIZED, port->GetBufferStatus(&slot));
    // The card is brought back so that Stop can end the transfer normally before the fixture is
    // torn down.
    rig.card.model.Function().SetSurpriseRemoved(false);
    EXPECT_EQ(RES_OK, port->Stop());
}

TEST_F(StreamPort5631Test, StartGivesUpWhenThePageTableUnitNeverGetsReady) {
    PortStreamFormat format = TsFormat();
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    // Unit 9 is the one belonging to port 8. When it never reports ready, Start must fail before
    // it enables the engine, and the port must not count as running.
    rig.card.model.PortCommon().SetNeverReady(kTsPort + 1, true);
    EXPECT_EQ(RES_NOT_INITIALIZED, port->Start());
    EXPECT_FALSE(port->IsRunning());
    EXPECT_FALSE(rig.card.model.DmaChannel(kTsPort).Running());
}

class AudioPort5631Test : public StreamPort5631Test {
protected:
    // Port 6 with its register block; SetUp derives vector 43 from the port number.
    AudioPort5631Test() : StreamPort5631Test(6, 0x124000) {}
};

TEST_F(AudioPort5631Test, AudioBuffersCarryAStereoRampAndOddSizesAreRefused) {
    PortStreamFormat format{};
    // 1000 frames of 4 bytes make 4000 bytes, which is 5 * 768 plus 160. The same block is refused
    // with different codes by SetFormat and by Configure.
    const ULONG bad[PORT_FORMAT_WORDS] = {16, 2, 1000, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0};
    std::memcpy(format.block, bad, sizeof bad);
    EXPECT_EQ(RES_NOT_INITIALIZED, port->SetFormat(&format)) << "4000 bytes is not a multiple of 768";
    EXPECT_EQ(RES_NOT_SUPPORTED, port->Configure(bad));

    // 1920 * 4 = 7680 bytes is exactly 10 * 768.
    const ULONG good[PORT_FORMAT_WORDS] = {16, 2, 1920, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0};
    std::memcpy(format.block, good, sizeof good);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    // The clock kind depends on the stream type: 1 for audio, 2 for VBI and 32 for transport
    // stream.
    EXPECT_EQ(1u, rig.clock.lastKind);
    std::vector<std::unique_ptr<HostFrame>> frames;
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<HostFrame>(&rig.os, 1920 * 4, 0));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
    }
    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(6);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 2; }, 100));
    ASSERT_EQ(RES_OK, port->Stop());
    for (ULONG s = 0; s < 2; ++s) {
        for (ULONG n = 0; n < 1920; ++n) {
            // The ramp runs on across buffers, so buffer 1 starts at 1920. The right sample is the
            // negated left one modulo 65536, which gives 63616 there.
            const uint16_t sample = static_cast<uint16_t>(s * 1920 + n);
            uint16_t lr[2];
            std::memcpy(lr, frames[s]->Data() + 4 * n, sizeof lr);
            ASSERT_EQ(sample, lr[0]) << "buffer " << s << " frame " << n;
            ASSERT_EQ(static_cast<uint16_t>(0u - sample), lr[1]);
        }
    }
}

class ControlPort5631Test : public StreamPort5631Test {
protected:
    // Port 12 with its register block; SetUp derives vector 49 from the port number.
    ControlPort5631Test() : StreamPort5631Test(12, 0x12A000) {}
};

TEST_F(ControlPort5631Test, ModeIsStoredForTheNextConfigurationAndRefusedWhileRunning) {
    EXPECT_EQ(1, rig.clock.released) << "port 12 gives its clock back when built";
    // The mode calls go through the CPortControl base, while formats and running go through the
    // port itself. Both pointers refer to one object, so the state is shared.
    CPortControl* control = port.get();
    ULONG value = 0;
    ASSERT_EQ(RES_OK, control->GetCapability(&value));
    EXPECT_EQ(6u, value);
    ASSERT_EQ(RES_OK, control->GetMode(&value));
    EXPECT_EQ(5u, value);
    EXPECT_EQ(RES_INVALID_ARG, control->GetMode(nullptr));
    EXPECT_EQ(RES_NOT_SUPPORTED, control->SetMode(8));

    PortStreamFormat format = TsFormat();
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_EQ(5u, rig.card.model.DmaControl().Value(0x200));
    // The value 385 is split over two registers: the low 7 bits, 1, go to 0x210 and the rest, 3,
    // to 0x204 (3 * 128 + 1 = 385).
    EXPECT_EQ(385u & 127, rig.card.model.DmaControl().Value(0x210));
    EXPECT_EQ(385u >> 7, rig.card.model.DmaControl().Value(0x204));
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(RES_SCAN_FAILED, control->SetMode(3)) << "102 while the port runs";
    ASSERT_EQ(RES_OK, port->Stop());
    ASSERT_EQ(RES_OK, control->SetMode(3));
    // Configuring again with the same format is enough to bring the stored mode into register
    // 0x200.
    ASSERT_EQ(RES_OK, port->Configure(format.block));
    EXPECT_EQ(3u, rig.card.model.DmaControl().Value(0x200));
}

// A constructor cannot return a result, so a failed one leaves its reason in Status. These ports
// are also destroyed at the end of the test, so the destructor has to cope with a half-built
// object.
TEST(StreamPort5631Construction, ArgumentsPortNumbersAndMissingPages) {
    bridge_test::CapturePortRig rig(kTsBlock);
    CStreamPort5631 noCommon(nullptr, &rig.channelBlock, &rig.dmaControl, 8, 45, &rig.os, &rig.clock, kSram,
                             kTransferUnit);
    EXPECT_EQ(RES_INVALID_ARG, noCommon.Status());
    CStreamPort5631 wrongPort(&rig.common, &rig.channelBlock, &rig.dmaControl, 3, 45, &rig.os, &rig.clock, kSram,
                              kTransferUnit);
    EXPECT_EQ(RES_NOT_INITIALIZED, wrongPort.Status());
    PortStreamFormat format = TsFormat();
    EXPECT_EQ(RES_NOT_INITIALIZED, wrongPort.SetFormat(&format));
    EXPECT_EQ(RES_NOT_INITIALIZED, wrongPort.Configure(format.block));
    // Set only now, so the failure hits the DMA memory of the next port and not the two built
    // before.
    rig.os.failDma = true;
    CStreamPort5631 noPages(&rig.common, &rig.channelBlock, &rig.dmaControl, 8, 45, &rig.os, &rig.clock, kSram,
                            kTransferUnit);
    // Status and Configure pass on the construction failure, while Start answers with its own code
    // for a port that is not ready.
    EXPECT_EQ(RES_NO_MEMORY, noPages.Status());
    EXPECT_EQ(RES_NO_MEMORY, noPages.Configure(format.block));
    EXPECT_EQ(RES_NOT_INITIALIZED, noPages.Start());
}

} // namespace

namespace {

using namespace ocq;
using bridge_test::HostFrame;

class VbiPort5631Test : public ::testing::Test {
protected:
    VbiPort5631Test() : rig(0x122000) {}
    void SetUp() override {
        port = std::make_unique<CStreamPort5631>(&rig.common, &rig.channelBlock, &rig.dmaControl, 4, 41, &rig.os,
                                                 &rig.clock, reinterpret_cast<CSramWindow*>(0x10),
                                                 reinterpret_cast<CTransferUnit*>(0x20));
        ASSERT_EQ(RES_OK, port->Status());
    }
    bridge_test::CapturePortRig rig;
    // Declared after the rig and therefore destroyed before it. This fixture has no TearDown and
    // relies on that order.
    std::unique_ptr<CStreamPort5631> port;
};

TEST_F(VbiPort5631Test, RawLinesArriveAndAZeroLineCountIsOneLine) {
    // Word 2, the line count, is 0 here. The channel must be programmed with 1 line, while the
    // line length stays at 1440 bytes.
    const ULONG none[PORT_FORMAT_WORDS] = {8, 1440, 0, 1440, 10, 0, 0, PORT_TYPE_VBI, 0};
    ASSERT_EQ(RES_OK, port->Configure(none));
    CDmaChannelRegisters* channel = rig.channelBlock.Channel[0];
    EXPECT_EQ(1u, channel->Descriptor0.Lines.Read());
    EXPECT_EQ(1440u, channel->Descriptor0.BytesPerLine.Read());
    EXPECT_EQ(656u, channel->Control.Read());
    EXPECT_EQ(44u, rig.channelBlock.BlockControl.Read());

    PortStreamFormat format{};
    const ULONG block[PORT_FORMAT_WORDS] = {8, 1440, 12, 1440, 10, 0, 0, PORT_TYPE_VBI, 0};
    std::memcpy(format.block, block, sizeof block);
    ASSERT_EQ(RES_OK, port->SetFormat(&format));
    EXPECT_EQ(2u, rig.clock.lastKind);
    EXPECT_EQ(5u, rig.card.model.DmaControl().Value(0x090));
    std::vector<std::unique_ptr<HostFrame>> frames;
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<HostFrame>(&rig.os, 12 * 1440, 0x10));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
    }
    ASSERT_EQ(RES_OK, port->Start());
    sim::DmaChannelBlock5631& engine = rig.card.model.DmaChannel(4);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return engine.BuffersCompleted() >= 1; }, 100));
    // Only slot 0 is compared below, because just one completed buffer was waited for before the
    // abort.
    ASSERT_EQ(RES_OK, port->Abort());
    EXPECT_FALSE(engine.Running()) << "abort disables the block at once";
    for (ULONG line = 0; line < 12; ++line) {
        for (ULONG i = 0; i < 1440; ++i) {
            ASSERT_EQ(static_cast<uint8_t>(line + i), frames[0]->Data()[line * 1440 + i]) << line << " " << i;
        }
    }
}

TEST_F(VbiPort5631Test, PowerUpFromTwoReprogramsTheTablesAndTheStoredFormat) {
    EXPECT_EQ(RES_NOT_SUPPORTED, port->SetPowerState(4));
    const ULONG block[PORT_FORMAT_WORDS] = {8, 1440, 12, 1440, 10, 0, 0, PORT_TYPE_VBI, 0};
    ASSERT_EQ(RES_OK, port->Configure(block));
    // The card lost its registers while powered down.
    rig.common.Unit[5]->TableLow.Write(0, 0);
    // Clears by hand one value of each kind that a power-up must restore: a page-table address and
    // a format register.
    rig.channelBlock.Channel[0]->Descriptor0.Lines.Write(0);
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    // Going down to state 2 must not write the tables, so the cleared entry is still 0.
    EXPECT_EQ(0u, rig.common.Unit[5]->TableLow.Read(0));
    // A smaller number means more power, so 2 to 1 already counts as powering up and restores
    // both. The 12 lines come from the block given to Configure earlier.
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    EXPECT_NE(0u, rig.common.Unit[5]->TableLow.Read(0));
    EXPECT_EQ(12u, rig.channelBlock.Channel[0]->Descriptor0.Lines.Read());
}

TEST(DmaChannelBlockRegisters, AFileWithoutBusIsNotBuilt) {
    CDmaChannelBlockRegisters none(nullptr, 0x126000, 1);
    // Without a bus the object exists but its channel pointers stay null, so FileStatus has to be
    // checked before Channel is used.
    EXPECT_EQ(RES_NOT_INITIALIZED, none.FileStatus());
    EXPECT_EQ(nullptr, none.Channel[0]);
}

} // namespace
