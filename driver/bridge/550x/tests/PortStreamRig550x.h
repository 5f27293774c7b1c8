// A 550x port driven by a CPortStream, as a capture pin drives it, with the
// test thread playing the ISR and the DPC: the port's vector reaches the
// stream through the 550x interrupt controller, and completed frames are
// collected in order.
#pragma once

#include <mutex>

#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"

namespace ocq::port550x_test {

// The interrupt lock of the test: the test thread takes the same lock around
// the controller's service routine.
class TestInterruptSync : public CInterruptSync {
public:
    TestInterruptSync() : CInterruptSync(nullptr) {}
    RESULT Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) override {
        std::lock_guard<std::mutex> guard(mutex);
        return routine(context) ? RES_OK : RES_SYNC_FALSE;
    }
    std::mutex mutex;
};

class FrameCollector : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        if (stream && stream->DequeueFrame(&record) == RES_OK) done.push_back(record);
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    std::vector<PortFrameRecord> done;
};

class PortStreamRig550x {
public:
    // The port on the model's window (`bus`), with the fixture's services.
    PortStreamRig550x(COsServicesBase* os, sim::Bridge550x& model, CMmioBus* bus, CBridgePort* port)
        : os_(os), model_(model), irqRegs_(bus), controller_(&irqRegs_, os) {
        EXPECT_EQ(RES_OK, controller_.Status());
        stream = new CPortStream(port, os, &controller_);
        EXPECT_EQ(RES_OK, stream->Status());
        collector.stream = stream;
        // The scratch table: every entry on one throw-away page.
        scratchTable_ = os->AllocDmaBuffer();
        PVOID from = nullptr, to = nullptr;
        scratch_.record.pageTable->GetVirtualAddress(&from);
        scratchTable_->GetVirtualAddress(&to);
        for (ULONG e = 0; e < PAGE_TABLE_ENTRIES; ++e) std::memcpy(static_cast<char*>(to) + 8 * e, from, 8);
    }
    ~PortStreamRig550x() {
        delete stream;
        delete scratchTable_;
    }
    PortStreamRig550x(const PortStreamRig550x&) = delete;
    PortStreamRig550x& operator=(const PortStreamRig550x&) = delete;

    // Sets the format (with the rig's scratch table, clock, lock and
    // completion), starts the stream and queues `count` frames of `pages`
    // pages; the stream then runs.
    void Start(PortStreamFormat format, ULONG count, ULONG pages) {
        format.scratchTable = scratchTable_;
        format.clock = &pinClock_;
        format.interruptLock = &sync_;
        format.completion = &collector;
        format.frameCount = 16;
        ASSERT_EQ(RES_OK, stream->SetFormat(&format));
        ASSERT_EQ(RES_OK, stream->Stop(1));
        ASSERT_EQ(RES_OK, stream->Start(1));
        for (ULONG i = 0; i < count; ++i) {
            frames.push_back(std::make_unique<TestFrame>(os_, pages));
            frames.back()->record.mapNumber = i;
            ASSERT_EQ(RES_OK, stream->QueueFrame(&frames.back()->record));
        }
        ASSERT_EQ(PORT_STREAM_RUNNING, stream->State());
    }

    // Services the card's interrupt line until `count` frames are complete;
    // false when they are not within the time-out (virtual milliseconds).
    bool RunUntilCompleted(size_t count, uint64_t timeoutMs = 2000) {
        return platform::PlatformWaitFor(
            [&] {
                Pump();
                return collector.done.size() >= count;
            },
            timeoutMs);
    }

    // Stops the stream, drains it and clears its format.
    void Finish() {
        ASSERT_EQ(RES_OK, stream->Stop(1));
        ASSERT_EQ(RES_OK, stream->Drain());
        PortFrameRecord record;
        while (stream->DequeueFrame(&record) == RES_OK) {
        }
        EXPECT_EQ(RES_OK, stream->ClearFormat());
    }

    CPortStream* stream = nullptr;
    FrameCollector collector;
    std::vector<std::unique_ptr<TestFrame>> frames;

private:
    // The ISR and the DPC, as the card's interrupt line asks for them.
    void Pump() {
        if (!model_.Function().Interrupt().Level()) return;
        RESULT answer;
        {
            std::lock_guard<std::mutex> guard(sync_.mutex);
            answer = controller_.Service(nullptr, 0);
        }
        if (answer == INTERRUPT_QUEUE_DPC) {
            frame_test::IrqlScope dpc(DISPATCH_LEVEL);
            controller_.Deferred(nullptr, 0);
        }
    }

    COsServicesBase* os_;
    sim::Bridge550x& model_;
    CInterruptRegisters550x irqRegs_;
    CInterruptController550x controller_;
    TestFrame scratch_{os_, 1};
    CDmaBuffer* scratchTable_ = nullptr;
    TestInterruptSync sync_;
    CPinClock pinClock_{nullptr};
};

} // namespace ocq::port550x_test
