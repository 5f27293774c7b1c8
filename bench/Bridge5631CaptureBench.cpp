// 1080p YUY2 capture on the modelled 5631 through the real bridge device:
// video port 0 opened with CBridge5631Device::OpenPort, the model's DMA
// engine writing whole frames through the page tables on the virtual clock,
// its interrupt delivered by the platform to the bridge's interrupt
// controller (ISR: retire and refill a slot; DPC: complete the frame, which
// is queued again at once), eight frames in circulation.
//
// One iteration is one captured frame. Counters:
//   virtual_fps            frames per second of virtual time
//   driver_cpu_us/frame    thread CPU time spent in the ISR and the DPC
//                          (the driver's whole share of a frame)
#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/5631/Bridge5631Device.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/board/Interface3Adapter.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "sim/bridge/5631/Bridge5631.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace ocq;

// YUY2 takes two bytes a pixel, so a line is 3,840 bytes and a frame 3,840 x 1,080 = 4,147,200
// bytes.
constexpr ULONG kWidth = 1920, kHeight = 1080, kStride = 2 * kWidth;
constexpr ULONG kFramesInFlight = 8;
constexpr KIRQL kDeviceIrql = 9;

// This clock counts only the calling thread's CPU time, so both readings of an interval have to
// come from the same thread. Time spent blocked is not counted.
uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Remembers the last value written to each offset. An offset not written yet reads as 0, because
// the map creates a zero entry for it.
class PcieCoreStorage : public sim::RegisterBlock {
public:
    PcieCoreStorage() : sim::RegisterBlock("pcie-core") {}
    uint32_t Read32(uint32_t offset) override { return values_[offset]; }
    void Write32(uint32_t offset, uint32_t value) override { values_[offset] = value; }

private:
    std::map<uint32_t, uint32_t> values_;
};

// Stands in for the board's clock control: each request is granted and nothing is done, so the
// bridge gets RES_OK whatever it asks for.
class GrantingClockCallback : public CInterface3Adapter {
public:
    GrantingClockCallback() : CInterface3Adapter(nullptr) {}
    RESULT Enable(ULONG, ULONG) override { return RES_OK; }
    RESULT Release(ULONG, ULONG) override { return RES_OK; }
    RESULT Request(ULONG, ULONG, ULONG) override { return RES_OK; }
    RESULT Configure(ULONG, ULONG, ULONG, UCHAR) override { return RES_OK; }
};

// The DPC's completion: every completed frame is counted and queued again.
class Requeue : public CFrameCompletion {
public:
    // Takes frames until the port has none left and queues the same record again, so a frame's
    // memory stays mapped for the whole run. The count goes up after the requeue call.
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        while (stream->DequeueFrame(&record) == RES_OK) {
            record.state = FRAME_PENDING;
            stream->QueueFrame(&record);
            completed.fetch_add(1);
        }
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    std::atomic<uint64_t> completed{0};
};

// Handed to both the ISR and the DPC as their context. The CPU total is atomic because those two
// add to it while the benchmark thread reads it.
struct InterruptContext {
    CInterruptController* controller = nullptr;
    KDPC dpc{};
    std::atomic<uint64_t> driverCpuNs{0};
};

// Only INTERRUPT_QUEUE_DPC schedules the DPC. Any result other than INTERRUPT_NOT_MINE claims the
// interrupt. A DPC that is already queued is not queued twice, so one Deferred call may serve
// several interrupts.
BOOLEAN ServiceRoutine(PKINTERRUPT, PVOID context) {
    auto* c = static_cast<InterruptContext*>(context);
    const uint64_t start = ThreadCpuNs();
    const RESULT result = c->controller->Service(nullptr, 0);
    if (result == INTERRUPT_QUEUE_DPC) KeInsertQueueDpc(&c->dpc, nullptr, nullptr);
    c->driverCpuNs.fetch_add(ThreadCpuNs() - start);
    return result == INTERRUPT_NOT_MINE ? FALSE : TRUE;
}

// Requeue's work runs inside Deferred, so the cost of queueing a frame again is part of
// driver_cpu_us/frame.
void DeferredRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* c = static_cast<InterruptContext*>(context);
    const uint64_t start = ThreadCpuNs();
    c->controller->Deferred(nullptr, 0);
    c->driverCpuNs.fetch_add(ThreadCpuNs() - start);
}

void BM_Capture1080pOnModelled5631(benchmark::State& state) {
    platform::ClockThreadScope registration("benchmark");
    auto model = std::make_unique<sim::Bridge5631>();
    PcieCoreStorage core;
    model->Bar0().Map(0x140000, core);
    auto bar0 = std::make_unique<bridge_test::MappedBar0>(model->Function());
    auto os = std::make_unique<bridge_test::DmaOsServices>();
    GrantingClockCallback clockCallback;
    PciIdentity id = {};
    id.VendorId = 0x1C97;
    id.DeviceId = 0x5631;
    // The cast is unchecked and relies on the device id above selecting the 5631 class.
    auto* bridge = static_cast<CBridge5631Device*>(CreateBridgeDevice(&id, os.get(), bar0->NewBus(), nullptr));
    if (!bridge) {
        state.SkipWithError("no bridge");
        return;
    }
    InterruptContext context;
    const UCHAR defaults[1] = {};
    if (bridge->GetInterruptController(&context.controller) != RES_OK ||
        bridge->ApplyBoardSettings(defaults, sizeof defaults) != RES_OK ||
        bridge->SetInterface(INTERFACE_ID_CLOCK, 0, &clockCallback) != RES_OK) {
        state.SkipWithError("bridge set-up");
        // Nothing is connected or opened yet, so deleting the bridge is all the teardown this path
        // needs.
        delete bridge;
        return;
    }
    const ULONG vector = platform::InterruptAllocateVector();
    model->Function().Interrupt().SetListener(
        [vector](bool level) { platform::InterruptSetLine(vector, level, 1); });
    // The DPC has to be initialised before the interrupt is connected, since the ISR may queue it
    // from that moment on.
    KeInitializeDpc(&context.dpc, DeferredRoutine, &context);
    PKINTERRUPT interrupt = nullptr;
    IoConnectInterrupt(&interrupt, ServiceRoutine, &context, nullptr, vector, kDeviceIrql, kDeviceIrql,
                       LevelSensitive, TRUE, 1, FALSE);
    // Built on the connected interrupt object, so it can't be made earlier. The controller and the
    // stream format share this one lock.
    auto sync = std::make_unique<CInterruptSync>(interrupt);
    static_cast<CInterruptControllerBase*>(context.controller)->SetInterruptSync(sync.get());

    CPortStream* stream = nullptr;
    bridge->OpenPort(0, &stream);
    Requeue completion;
    completion.stream = stream;
    CPinClock pinClock(nullptr);
    CDmaBuffer* scratchPage = os->AllocDmaBuffer();
    CDmaBuffer* scratchTable = os->AllocDmaBuffer();
    {
        ULONG low = 0, high = 0;
        scratchPage->GetPhysicalAddress(&low, &high);
        PVOID va = nullptr;
        scratchTable->GetVirtualAddress(&va);
        // An entry is two 32-bit words, low address first: entry 5 fills words 10 and 11. With all
        // entries on one page, anything written through this table lands there.
        for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
            static_cast<ULONG*>(va)[2 * i] = low;
            static_cast<ULONG*>(va)[2 * i + 1] = high;
        }
    }
    PortStreamFormat format{};
    const ULONG block[PORT_FORMAT_WORDS] = {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0};
    std::memcpy(format.block, block, sizeof block);
    format.scratchTable = scratchTable;
    format.clock = &pinClock;
    format.interruptLock = sync.get();
    format.completion = &completion;
    format.frameCount = kFramesInFlight + 4;

    std::vector<std::unique_ptr<bridge_test::HostFrame>> frames;
    // Once running turns false, the later set-up steps are skipped. The order matters: format
    // first, then the frames, then Stop and Start, so the engine starts with buffers to fill.
    bool running = stream && stream->SetFormat(&format) == RES_OK;
    for (ULONG i = 0; running && i < kFramesInFlight; ++i) {
        frames.push_back(std::make_unique<bridge_test::HostFrame>(os.get(), kHeight * kStride, 0));
        running = stream->QueueFrame(&frames.back()->record) == RES_OK;
    }
    running = running && stream->Stop(1) == RES_OK && stream->Start(1) == RES_OK;
    if (!running) state.SkipWithError("stream did not start");

    // Warm-up: the first frame, then measure from a frame boundary.
    running = running && platform::PlatformWaitFor([&] { return completion.completed.load() >= 1; }, 1000);
    const uint64_t firstFrame = completion.completed.load();
    const uint64_t startNs = platform::ClockNowNs();
    const uint64_t startCpu = context.driverCpuNs.load();
    uint64_t target = firstFrame;
    // The target is a running total, not a wait for a new frame. If firstFrame is 1 and four
    // frames are complete when target is 2, the passes for 3 and 4 don't wait either.
    for (auto _ : state) {
        ++target;
        if (!running || !platform::PlatformWaitFor([&] { return completion.completed.load() >= target; }, 1000)) {
            state.SkipWithError("no frame");
            break;
        }
    }
    // Counts the frames that really completed, which may be more than the iterations, so the time,
    // the CPU and the frames cover the same span.
    const uint64_t frameCount = completion.completed.load() - firstFrame;
    const double virtualSeconds = static_cast<double>(platform::ClockNowNs() - startNs) / 1e9;
    if (frameCount && virtualSeconds > 0) {
        state.counters["virtual_fps"] = static_cast<double>(frameCount) / virtualSeconds;
        state.counters["driver_cpu_us/frame"] =
            static_cast<double>(context.driverCpuNs.load() - startCpu) / 1e3 / static_cast<double>(frameCount);
        state.counters["buffer_faults"] = static_cast<double>(model->DmaChannel(0).BufferFaults());
    }

    // The remaining records are dropped here, not queued again, so the port is empty before its
    // format is cleared and it is closed.
    if (stream) {
        stream->Stop(0);
        stream->Drain();
        PortFrameRecord record;
        while (stream->DequeueFrame(&record) == RES_OK) {
        }
        stream->ClearFormat();
        bridge->ClosePort(stream);
    }
    // The frame memory may go only now: until the port is closed, the engine could still write
    // into it.
    frames.clear();
    // The controller lets go of the lock before the interrupt under it is disconnected.
    // Disconnecting comes before the flush, so no ISR can queue another DPC, and the flush comes
    // before the bridge the DPC uses is deleted.
    static_cast<CInterruptControllerBase*>(context.controller)->SetInterruptSync(nullptr);
    IoDisconnectInterrupt(interrupt);
    KeFlushQueuedDpcs();
    model->Function().Interrupt().SetListener({});
    platform::InterruptDeleteVector(vector);
    sync.reset();
    delete scratchTable;
    delete scratchPage;
    delete bridge;
}
BENCHMARK(BM_Capture1080pOnModelled5631)->Unit(benchmark::kMillisecond);

} // namespace
