// The VBI port 2 driven by a CPortStream, as a VBI capture pin drives it: the
// model's VBI path fills the frames with the raw lines of the programmed window
// through the port's page tables, and its vector reaches the stream through
// the 550x interrupt controller.
#include <mutex>

#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/VbiPort550x.h"
#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "driver/frame/InterruptSync.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "sim/bridge/550x/VbiEngine550x.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 2;
constexpr ULONG kFirstLine = 9;
constexpr ULONG kLines = 12;
constexpr ULONG kPitch = 1440;
constexpr ULONG kBytes = kLines * kPitch;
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

class VbiPortStreamTest : public Port550xTest {};

TEST_F(VbiPortStreamTest, CompletedFramesCarryTheWindowsRawLines) {
    CVideoInputRegisters550x input(window->Bus(), 0x0000);
    CVbiPort550x port(units, sets->Set(kPort), &input, kPort, kPort, clock, os, &bridge);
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
    PortStreamFormat format = MakeFormat(8, kPitch, kLines, kPitch, PORT_TYPE_VBI);
    format.block[PORT_WORD_FIRST_LINE] = kFirstLine;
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

    // The window starts one line after the first line of the format.
    for (ULONG i = 0; i < 6; ++i) {
        const PortFrameRecord& record = collector.done[i];
        EXPECT_EQ(i, record.mapNumber);
        EXPECT_EQ((ULONG)FRAME_FILLED, record.state);
        const std::vector<uint8_t> bytes = frames[record.mapNumber]->Bytes(kBytes);
        for (ULONG n = 0; n < kLines; ++n) {
            for (ULONG b = 0; b < kPitch; ++b) {
                ASSERT_EQ(sim::VbiEngine550x::Sample(kFirstLine + 1 + n, b), bytes[n * kPitch + b])
                    << "frame " << i << " line " << n << " byte " << b;
            }
        }
    }
    EXPECT_EQ(0u, model.Vbi(0).Dma().Faults());

    ASSERT_EQ(RES_OK, stream->Stop(1));
    EXPECT_FALSE(model.Vbi(0).Running());
    ASSERT_EQ(RES_OK, stream->Drain());
    PortFrameRecord record;
    while (stream->DequeueFrame(&record) == RES_OK) {
    }
    EXPECT_EQ(RES_OK, stream->ClearFormat());
    delete stream;
    delete scratchTable;
}

} // namespace
