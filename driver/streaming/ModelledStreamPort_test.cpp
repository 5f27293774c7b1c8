// A port stream on the 5631 transport-stream port 8 of the modelled bridge:
// the model's DMA engine fills the frames through the page tables, its
// interrupt comes through the platform's interrupt delivery to the bridge's
// interrupt controller, the stream retires and refills slots in the ISR and
// completes frames in the DPC.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/StreamPort5631.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "sim/source/TsPacketSource.h"

namespace {

using namespace ocq;
using bridge_test::HostFrame;

// Given to IoConnectInterrupt as both the interrupt level and the synchronise level, so the
// service routine runs at the level that code synchronised with this interrupt uses.
constexpr KIRQL kDeviceIrql = 9;
constexpr uintptr_t kCardSource = 1;
// 312 packets of 188 bytes make a frame of 58,656 bytes, the same as MPEG_TS_FRAME_SIZE of the
// real pin.
constexpr ULONG kPackets = 312;
constexpr ULONG kPacketSize = 188;
constexpr ULONG kFrames = 12;

// The service context of the connected interrupt. The DPC object lives inside it, so it must
// outlast both the connection and a DPC that is still queued.
struct InterruptContext {
    CInterruptHandler* handler = nullptr;
    KDPC dpc{};
};

// INTERRUPT_NOT_MINE alone gives FALSE, which on a shared vector leaves the interrupt to other
// handlers. The handler travels as the DPC's first system argument. Inserting a DPC that is
// already queued does nothing, so one Deferred call may have to serve several interrupts.
BOOLEAN ServiceRoutine(PKINTERRUPT, PVOID context) {
    auto* c = static_cast<InterruptContext*>(context);
    const RESULT result = c->handler->Service(nullptr, 0);
    if (result == INTERRUPT_NOT_MINE) return FALSE;
    if (result == INTERRUPT_QUEUE_DPC) KeInsertQueueDpc(&c->dpc, c->handler, nullptr);
    return TRUE;
}

// The handler comes from the KeInsertQueueDpc call; the context given to KeInitializeDpc is
// ignored.
void DeferredRoutine(PKDPC, PVOID, PVOID handler, PVOID) {
    if (handler) static_cast<CInterruptHandler*>(handler)->Deferred(nullptr, 0);
}

// Runs in the DPC while the test body polls Count, hence the mutex. One call dequeues until the
// stream has no more frames, so several frames retired before a single DPC are still collected.
// The lock covers just the vector and is not held across DequeueFrame.
class Collector : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        while (stream && stream->DequeueFrame(&record) == RES_OK) {
            std::lock_guard<std::mutex> guard(mutex);
            done.push_back(record);
        }
        return RES_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex);
        return done.size();
    }
    // Null until SetUp has made the stream; until then a completion call does nothing.
    CPortStream* stream = nullptr;
    std::mutex mutex;
    std::vector<PortFrameRecord> done;
};

class ModelledStreamPortTest : public ::testing::Test {
protected:
    ModelledStreamPortTest() : rig(0x126000) {}
    void SetUp() override {
        regs = new CInterruptRegisters5631(rig.card.Bus());
        sys = new CSystemControlRegisters(rig.card.Bus(), CSystemControlRegisters::BASE_5631);
        controller = new CInterruptController5631(regs, sys, &rig.os, &bridge);
        ASSERT_EQ(RES_OK, controller->Status());
        vector = platform::InterruptAllocateVector();
        // The vector is captured by value. Level changes of the modelled card become level changes
        // of the platform's interrupt line.
        rig.card.model.Function().Interrupt().SetListener(
            [v = vector](bool level) { platform::InterruptSetLine(v, level, kCardSource); });
        // Must be set before the interrupt is connected, because ServiceRoutine uses the handler
        // without a null test.
        context.handler = controller;
        KeInitializeDpc(&context.dpc, DeferredRoutine, &context);
        ASSERT_EQ(STATUS_SUCCESS, IoConnectInterrupt(&interrupt, ServiceRoutine, &context, nullptr, vector,
                                                     kDeviceIrql, kDeviceIrql, LevelSensitive, TRUE, 1, FALSE));
        // Needs the connected interrupt object, so it can only be made after IoConnectInterrupt.
        sync = new CInterruptSync(interrupt);
        controller->SetInterruptSync(sync);

        port = new CStreamPort5631(&rig.common, &rig.channelBlock, &rig.dmaControl, 8, 45, &rig.os, &rig.clock,
                                   reinterpret_cast<CSramWindow*>(0x10), reinterpret_cast<CTransferUnit*>(0x20));
        ASSERT_EQ(RES_OK, port->Status());
        stream = new CPortStream(port, &rig.os, controller);
        ASSERT_EQ(RES_OK, stream->Status());
        collector.stream = stream;

        // The scratch frame's table: every entry the one scratch page.
        scratchPage = rig.os.AllocDmaBuffer();
        scratchTable = rig.os.AllocDmaBuffer();
        ULONG low = 0, high = 0;
        scratchPage->GetPhysicalAddress(&low, &high);
        PVOID va = nullptr;
        scratchTable->GetVirtualAddress(&va);
        // An entry is two ULONGs, low address word first: entry 3 sits in words 6 and 7.
        for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
            static_cast<ULONG*>(va)[2 * i] = low;
            static_cast<ULONG*>(va)[2 * i + 1] = high;
        }
        // Same word order as CMpegPin::ComputePortFormat: first word, unit size, units per buffer,
        // unit size again, three zeros, port type, zero.
        const ULONG block[PORT_FORMAT_WORDS] = {8, kPacketSize, kPackets, kPacketSize, 0, 0, 0, PORT_TYPE_TS, 0};
        std::memcpy(format.block, block, sizeof block);
        format.scratchTable = scratchTable;
        format.clock = &pinClock;
        format.interruptLock = sync;
        format.completion = &collector;
        // Room for 16 frames, four more than the test queues.
        format.frameCount = kFrames + 4;
    }
    // Takes things down from the top: the stream is drained, emptied and cleared before it is
    // deleted, then the port it was built on goes. The scratch buffers go last, as the format
    // handed to the stream pointed to the table.
    void TearDown() override {
        if (stream) {
            stream->Drain();
            PortFrameRecord record;
            while (stream->DequeueFrame(&record) == RES_OK) {
            }
            stream->ClearFormat();
            delete stream;
        }
        delete port;
        controller->SetInterruptSync(nullptr);
        IoDisconnectInterrupt(interrupt);
        // Waits for DPCs already queued. Without it a late DeferredRoutine could call the
        // controller after its deletion.
        KeFlushQueuedDpcs();
        // The listener goes before the vector, so that a level change cannot be passed on to a
        // deleted vector.
        rig.card.model.Function().Interrupt().SetListener({});
        platform::InterruptDeleteVector(vector);
        delete sync;
        delete controller;
        delete sys;
        delete regs;
        delete scratchTable;
        delete scratchPage;
    }

    bridge_test::CapturePortRig rig;
    bridge_test::RemovalFlagBridge bridge;
    CInterruptRegisters5631* regs = nullptr;
    CSystemControlRegisters* sys = nullptr;
    CInterruptController5631* controller = nullptr;
    CInterruptSync* sync = nullptr;
    uint32_t vector = 0;
    PKINTERRUPT interrupt = nullptr;
    InterruptContext context;
    CStreamPort5631* port = nullptr;
    CPortStream* stream = nullptr;
    Collector collector;
    CPinClock pinClock{nullptr};
    CDmaBuffer* scratchPage = nullptr;
    CDmaBuffer* scratchTable = nullptr;
    PortStreamFormat format{};
};

TEST_F(ModelledStreamPortTest, QueuedFramesComeBackFilledWithConsecutivePackets) {
    ASSERT_EQ(RES_OK, stream->SetFormat(&format));
    std::vector<std::unique_ptr<HostFrame>> frames;
    std::map<const void*, HostFrame*> byData;
    for (ULONG i = 0; i < kFrames; ++i) {
        // Frames are held by pointer because the stream is given the address of the record inside;
        // growth of the vector must not move it.
        frames.push_back(std::make_unique<HostFrame>(&rig.os, kPackets * kPacketSize, 0x40 * i));
        // The data pointer is the key that leads from a completed record back to its frame.
        frames.back()->record.data = const_cast<uint8_t*>(frames.back()->Data());
        byData[frames.back()->Data()] = frames.back().get();
        ASSERT_EQ(RES_OK, stream->QueueFrame(&frames.back()->record));
    }
    ASSERT_EQ(RES_OK, stream->Stop(1)); // format set -> stopped, as a pin going to pause
    ASSERT_EQ(RES_OK, stream->Start(1));
    EXPECT_EQ(static_cast<ULONG>(PORT_STREAM_RUNNING), stream->State());
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return collector.Count() >= kFrames; }, 1000))
        << collector.Count() << " frames completed";
    ASSERT_EQ(RES_OK, stream->Stop(0));
    EXPECT_EQ(0u, rig.card.model.DmaChannel(8).BufferFaults());

    // In order, every frame a whole buffer of packets; stream packet numbers
    // run on within a frame (the PAT and PMT packets between them skipped)
    // and rise from frame to frame.
    uint32_t previous = 0;
    for (size_t i = 0; i < collector.done.size(); ++i) {
        // at() throws for a pointer that was never queued, so a foreign buffer fails the test.
        HostFrame* frame = byData.at(collector.done[i].data);
        const uint8_t* data = frame->Data();
        const uint32_t first = sim::TsPacketSource::FirstNumber(data, kPackets * kPacketSize);
        if (i > 0) {
            EXPECT_GT(first, previous);
        }
        previous = first;
        uint32_t next = first;
        for (ULONG p = 0; p < kPackets; ++p) {
            const uint8_t* packet = data + p * kPacketSize;
            ASSERT_EQ(0x47, packet[0]) << "frame " << i << " packet " << p;
            // Table packets leave next unchanged: after packet 100 and a table packet, 101 is
            // expected.
            if (sim::TsPacketSource::IsTablePacket(packet)) continue;
            ASSERT_EQ(next, sim::TsPacketSource::NumberOf(packet));
            // The continuity counter is the low four bits of the number: 0x1F gives 15, 0x20 gives
            // 0.
            ASSERT_EQ(next & 0xF, sim::TsPacketSource::ContinuityOf(packet));
            ++next;
        }
    }
}

} // namespace
