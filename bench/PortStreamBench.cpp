// The driver's own cost per captured frame on the interrupt road: the ISR
// part of the port stream (retire the filled slot, refill it), the DPC part
// (dequeue the completed frame) and the re-queue of the frame, with 8 frames
// in circulation on an 8-slot port that does nothing itself. The ISR part
// runs inside the interrupt's synchronisation, as it does in the ISR.
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"

#include <benchmark/benchmark.h>

namespace {

class NullPort : public CBridgePort {
public:
    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT GetPortType(ULONG* mask) override {
        *mask = PORT_TYPE_VIDEO;
        return RES_OK;
    }
    RESULT GetBufferLayout(ULONG, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) override {
        layout[0] = 8;
        layout[1] = 37;
        layout[2] = 4;
        return RES_OK;
    }
    // Reports whatever the benchmark loop last stored in position, so the loop alone decides how
    // far the transfer seems to have come.
    RESULT GetBufferStatus(ULONG* slot) override {
        *slot = position;
        return RES_OK;
    }
    RESULT SetFormat(const PortStreamFormat*) override { return RES_OK; }
    RESULT Start() override { return RES_OK; }
    RESULT ProgramBuffer(ULONG, PortFrameRecord* frame) override {
        last = frame;
        return RES_OK;
    }
    RESULT Stop() override { return RES_OK; }
    RESULT Reset() override { return RES_OK; }
    RESULT Configure(const ULONG*) override { return RES_OK; }
    RESULT SetParameter(const ULONG*, ULONG) override { return RES_OK; }
    RESULT Abort() override { return RES_OK; }
    RESULT WriteControl(const ULONG*) override { return RES_OK; }
    ULONG position = 0;
    PortFrameRecord* last = nullptr;
};

class NullController : public CInterruptController {
public:
    RESULT Service(PVOID, ULONG) override { return RES_OK; }
    RESULT Deferred(PVOID, ULONG) override { return RES_OK; }
    RESULT RegisterHandler(ULONG, ULONG, CInterruptHandler*) override { return RES_OK; }
    void UnregisterHandler(ULONG, CInterruptHandler*) override {}
    RESULT SetPowerState(ULONG) override { return RES_OK; }
};

// Every factory returns null, so this rig suits only stream paths that can do without an OS
// object.
class NoServices : public COsServicesBase {
public:
    COsDelay* CreateDelay() override { return nullptr; }
    COsFileLoader* CreateFileLoader() override { return nullptr; }
    COsTimer* CreateTimer() override { return nullptr; }
    COsSpinLock* CreateSpinLock() override { return nullptr; }
    COsThread* CreateThread() override { return nullptr; }
    COsEvent* CreateEvent() override { return nullptr; }
    CDmaBuffer* AllocDmaBuffer() override { return nullptr; }
    CRegistry* CreateRegistry(PDEVICE_OBJECT) override { return nullptr; }
};

// The pin's DPC work: take the completed frame and queue it again.
class Requeue : public CFrameCompletion {
public:
    // Takes at most one frame per call. When nothing is ready it still returns success and leaves
    // the count alone, so completed counts frames that really came back.
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        if (stream->DequeueFrame(&record) != RES_OK) return RES_OK;
        // The dequeued record itself is reused: only its state is set back to pending, and its
        // other fields go back as DequeueFrame filled them.
        record.state = FRAME_PENDING;
        stream->QueueFrame(&record);
        ++completed;
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    uint64_t completed = 0;
};

// Connecting an interrupt takes a service routine; returning FALSE disclaims the interrupt. The
// measured ISR work goes through RunIsr instead.
BOOLEAN NeverOurs(PKINTERRUPT, PVOID) { return FALSE; }

// The context must be a CPortStream pointer, since the cast from PVOID is unchecked.
BOOLEAN RunIsr(PVOID context) {
    static_cast<CPortStream*>(context)->OnBufferInterrupt();
    return TRUE;
}

void BM_FramePerInterrupt(benchmark::State& state) {
    ocq::platform::ClockThreadScope registration("benchmark");
    const ULONG vector = ocq::platform::InterruptAllocateVector();
    PKINTERRUPT interrupt = nullptr;
    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, NeverOurs, nullptr, nullptr, vector, 9, 9, LevelSensitive,
                                       TRUE, 1, FALSE))) {
        // Nothing is connected at this point, so returning early leaves nothing to disconnect.
        state.SkipWithError("no interrupt");
        return;
    }
    {
        NullPort port;
        NullController controller;
        NoServices services;
        CInterruptSync sync(interrupt);
        CPinClock clock(nullptr);
        Requeue completion;
        // Any non-null page-table object will do: the port never reads it.
        auto* table = reinterpret_cast<CDmaBuffer*>(&port);
        CPortStream stream(&port, &services, &controller);
        // The completion object is built before the stream, so its pointer is filled in here,
        // before SetFormat passes the object on and any frame can complete.
        completion.stream = &stream;
        PortStreamFormat format{};
        format.block[PORT_WORD_TYPE] = PORT_TYPE_VIDEO;
        format.scratchTable = table;
        format.clock = &clock;
        format.interruptLock = &sync;
        format.completion = &completion;
        format.frameCount = 25;
        stream.SetFormat(&format);
        stream.Stop(1);
        stream.Start(1);
        // One frame for each of the port's eight slots, told apart by map numbers 0 to 7.
        for (ULONG i = 0; i < 8; ++i) {
            PortFrameRecord frame{};
            frame.pageTable = table;
            frame.mapNumber = i;
            stream.QueueFrame(&frame);
        }
        for (auto _ : state) {
            // The position has to move before the ISR part runs, so that the port shows a newly
            // passed slot. It wraps with the eight slots: the first pass reports 1, and 7 is
            // followed by 0.
            port.position = (port.position + 1) % 8;
            sync.Synchronize(RunIsr, &stream); // ISR: retire one slot, refill
            stream.NotifyCompletion();         // DPC: complete, the pin re-queues
        }
        // A plain counter without rate flags: the total over the run, not frames per second.
        state.counters["frames"] = benchmark::Counter((double)completion.completed);
        stream.Drain();
        // Empties the stream before its format is cleared. The records can simply be dropped,
        // because their page table is only the port's address and owns no memory.
        PortFrameRecord record;
        while (stream.DequeueFrame(&record) == RES_OK) {
        }
        stream.ClearFormat();
    }
    // Comes after the inner block, so the stream and the synchronisation object built on this
    // interrupt are already destroyed.
    IoDisconnectInterrupt(interrupt);
}
BENCHMARK(BM_FramePerInterrupt);

} // namespace
