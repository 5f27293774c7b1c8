// The transport-stream port 6 driven by a CPortStream, as a digital capture
// pin drives it: the model's input fills the frames through the port's page
// tables, its vector reaches the stream through the 550x interrupt
// controller, and the completed frames carry the packets in order.
#include <mutex>

#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/bridge/550x/TsPort550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "driver/frame/InterruptSync.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "sim/source/TsPacketSource.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 6;
constexpr ULONG kPackets = 312;
constexpr ULONG kBytes = kPackets * 188;
constexpr ULONG kPages = (kBytes + 4095) / 4096;

// The interrupt lock of the test: the test thread plays the ISR and the DPC
// and takes the same lock around the controller's service routine.
class TestInterruptSync : public CInterruptSync {
public:
    TestInterruptSync() : CInterruptSync(nullptr) {}
    RESULT Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) override {
        std::lock_guard<std::mutex> guard(mutex);
        return routine(context) ? RES_OK : RES_SYNC_FALSE;
    }
    std::mutex mutex;
};

class Collector : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        if (stream && stream->DequeueFrame(&record) == RES_OK) done.push_back(record);
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    std::vector<PortFrameRecord> done;
};

class TsPortStreamTest : public Port550xTest {};

TEST_F(TsPortStreamTest, CompletedFramesCarryThePacketsInOrder) {
    CTsInputRegisters550x input(window->Bus(), 0x2000);
    CTsPort550x port(units, sets->Set(kPort), &input, kPort, kPort, inputMask, clock, os, &bridge);
    ASSERT_EQ(RES_OK, port.Status());
    CInterruptRegisters550x irqRegs(window->Bus());
    CInterruptController550x controller(&irqRegs, os);
    ASSERT_EQ(RES_OK, controller.Status());
    auto* stream = new CPortStream(&port, os, &controller);
    ASSERT_EQ(RES_OK, stream->Status());

    // The scratch table: every entry on one throw-away page.
    TestFrame scratch(os, 1);
    CDmaBuffer* scratchTable = os->AllocDmaBuffer();
    {
        PVOID from = nullptr, to = nullptr;
        scratch.record.pageTable->GetVirtualAddress(&from);
        scratchTable->GetVirtualAddress(&to);
        for (ULONG e = 0; e < PAGE_TABLE_ENTRIES; ++e) std::memcpy(static_cast<char*>(to) + 8 * e, from, 8);
    }
    TestInterruptSync sync;
    Collector collector;
    collector.stream = stream;
    CPinClock pinClock(nullptr);
    PortStreamFormat format = MakeFormat(8, 188, kPackets, 188, PORT_TYPE_TS);
    format.scratchTable = scratchTable;
    format.clock = &pinClock;
    format.interruptLock = &sync;
    format.completion = &collector;
    format.frameCount = 16;
    ASSERT_EQ(RES_OK, stream->SetFormat(&format));
    ASSERT_EQ(RES_OK, stream->Stop(1));
    ASSERT_EQ(RES_OK, stream->Start(1));

    std::vector<std::unique_ptr<TestFrame>> frames;
    for (ULONG i = 0; i < 8; ++i) {
        frames.push_back(std::make_unique<TestFrame>(os, kPages));
        frames.back()->record.mapNumber = i;
        ASSERT_EQ(RES_OK, stream->QueueFrame(&frames.back()->record));
    }
    ASSERT_EQ(PORT_STREAM_RUNNING, stream->State());

    // The ISR and the DPC, as the card's interrupt line asks for them.
    auto pump = [&] {
        if (!model.Function().Interrupt().Level()) return;
        RESULT answer;
        {
            std::lock_guard<std::mutex> guard(sync.mutex);
            answer = controller.Service(nullptr, 0);
        }
        if (answer == INTERRUPT_QUEUE_DPC) {
            frame_test::IrqlScope dpc(DISPATCH_LEVEL);
            controller.Deferred(nullptr, 0);
        }
    };
    ASSERT_TRUE(platform::PlatformWaitFor(
        [&] {
            pump();
            return collector.done.size() >= 6;
        },
        2000));

    uint32_t expected = 0;
    for (ULONG i = 0; i < 6; ++i) {
        const PortFrameRecord& record = collector.done[i];
        EXPECT_EQ(i, record.mapNumber);
        EXPECT_EQ((ULONG)FRAME_FILLED, record.state);
        const std::vector<uint8_t> bytes = frames[record.mapNumber]->Bytes(kBytes);
        for (ULONG n = 0; n < kPackets; ++n, ++expected) {
            const uint8_t* packet = bytes.data() + n * 188;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "frame " << i << " packet " << n;
            ASSERT_EQ(expected, sim::TsPacketSource::NumberOf(packet));
            ASSERT_EQ(expected & 0xF, sim::TsPacketSource::ContinuityOf(packet));
        }
    }

    ASSERT_EQ(RES_OK, stream->Stop(1));
    EXPECT_FALSE(model.TsInput(0).Running());
    ASSERT_EQ(RES_OK, stream->Drain());
    PortFrameRecord record;
    while (stream->DequeueFrame(&record) == RES_OK) {
    }
    EXPECT_EQ(RES_OK, stream->ClearFormat());
    delete stream;
    delete scratchTable;
}

} // namespace
