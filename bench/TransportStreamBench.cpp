// The transport-stream paths' own cost per frame, each beside a memcpy of
// the same frame measured in the same run:
//
// BM_TsOutputPinFrame: one 32,900-byte frame of the digital capture filter's
//   output pin through a port stream on a port that does nothing itself: the
//   pin maps the frame (page table, bounce page) and queues it, the ISR part
//   retires a slot inside the interrupt synchronisation, the DPC part
//   dequeues the finished frame and the pin releases its pages. Target: under
//   two memcpys of the frame.
// BM_MpegPinTransportBuffer: the same road for one 58,656-byte transport
//   buffer of the MPEG encoder filters' output pin (312 packets). Target:
//   under one memcpy of the buffer.
// BM_TsPortFeedRing: one 131,224-byte frame copied into port 13's ring by
//   the port's feed pass on the modelled 5631 (before the port runs, so each
//   ProgramBuffer feeds at once; the ring is rewound between rounds outside
//   the timing). Target: under 1.5 memcpys.
//
// Counters per frame: driver_us (wall time with the time inside the device
// models taken out), model_us, reg_reads, reg_writes, memcpy_us and
// driver/memcpy.
#include "bench/MemcpyBaseline.h"
#include "bench/NullPortRig.h"
#include "driver/bridge/5631/TsOutputRegisters5631.h"
#include "driver/bridge/5631/TsPort5631.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/MpegPin.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/TsPin.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/testing/SeamMeter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace ocq;

void Add(platform::SeamCounts* total, const platform::SeamCounts& more) {
    total->registerReads += more.registerReads;
    total->registerWrites += more.registerWrites;
    total->modelNs += more.modelNs;
}

void Report(benchmark::State& state, double wallUs, uint64_t frames, double memcpyUs,
            const platform::SeamCounts& seam) {
    if (!frames) return;
    const double n = static_cast<double>(frames);
    const double modelUs = static_cast<double>(seam.modelNs) / 1e3 / n;
    const double driverUs = wallUs / n - modelUs;
    state.counters["driver_us"] = driverUs;
    state.counters["model_us"] = modelUs;
    state.counters["reg_reads"] = static_cast<double>(seam.registerReads) / n;
    state.counters["reg_writes"] = static_cast<double>(seam.registerWrites) / n;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["driver/memcpy"] = memcpyUs > 0 ? driverUs / memcpyUs : 0;
}

// --- the output pin on a port that does nothing ---------------------------------

// A capture pin without the framework: its OS services and scratch page
// set directly (the framework's Init is not part of the frame's cost).
template <class Pin>
class BenchPin : public Pin {
public:
    explicit BenchPin(COsServicesBase* os) {
        this->m_os = os;
        this->m_scratchPage = os->AllocDmaBuffer();
    }
};

// One frame of frameSize bytes through the pin: map and queue, the ISR's
// retire, the DPC's dequeue and the release of the frame's pages.
template <class Pin>
void PinFrames(benchmark::State& state, ULONG frameSize, ULONG frameCount) {
    const double memcpyUs = bench::MemcpyMicroseconds(frameSize, 50);
    platform::ClockThreadScope registration("benchmark");
    const ULONG vector = platform::InterruptAllocateVector();
    PKINTERRUPT interrupt = nullptr;
    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, bench::NeverOurs, nullptr, nullptr, vector, 9, 9, LevelSensitive, TRUE,
                                       1, FALSE))) {
        state.SkipWithError("no interrupt");
        return;
    }
    uint64_t frames = 0;
    double wallUs = 0;
    {
        bridge_test::DmaOsServices os;
        BenchPin<Pin> pin(&os);
        bench::NullPort port(PORT_TYPE_TS);
        bench::NullController controller;
        CInterruptSync sync(interrupt);
        CPinClock clock(nullptr);
        CPortStream stream(&port, &os, &controller);
        PortStreamFormat format{};
        const ULONG block[PORT_FORMAT_WORDS] = {8, 188, frameSize / 188, 188, 0, 0, 0, PORT_TYPE_TS, 0};
        std::memcpy(format.block, block, sizeof block);
        format.scratchTable = os.AllocDmaBuffer();
        format.clock = &clock;
        format.interruptLock = &sync;
        format.completion = &pin;
        format.frameCount = frameCount;
        std::vector<std::unique_ptr<bench::AppFrame>> app;
        for (int i = 0; i < 16; ++i) app.push_back(std::make_unique<bench::AppFrame>(frameSize));
        bool ok = stream.SetFormat(&format) == RES_OK && stream.Stop(1) == RES_OK && stream.Start(1) == RES_OK;
        size_t next = 0;
        auto queue = [&] {
            PortFrameRecord record{};
            bench::AppFrame& f = *app[next++ % app.size()];
            return pin.MapFrame(&record, &f.pointer) == RES_OK && stream.QueueFrame(&record) == RES_OK;
        };
        for (int i = 0; i < 8 && ok; ++i) ok = queue();
        if (!ok) state.SkipWithError("the stream did not start");
        platform::SeamMeterStart();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            if (!ok) break;
            queue();                                // the pin's process call
            port.position = (port.position + 1) % 8;
            sync.Synchronize(bench::RunIsr, &stream);      // ISR: retire one slot, refill
            PortFrameRecord done;                   // DPC: the finished frame back
            if (stream.DequeueFrame(&done) == RES_OK) {
                pin.ReleaseFrame(&done, 1);
                ++frames;
            }
        }
        wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        platform::SeamMeterStop();
        stream.Drain();
        PortFrameRecord record;
        while (stream.DequeueFrame(&record) == RES_OK) pin.ReleaseFrame(&record, 0);
        stream.ClearFormat();
        delete format.scratchTable;
    }
    IoDisconnectInterrupt(interrupt);
    Report(state, wallUs, frames, memcpyUs, platform::SeamMeterRead());
}

void BM_TsOutputPinFrame(benchmark::State& state) {
    PinFrames<CTsOutputPin>(state, TS_CAPTURE_FRAME_SIZE, TS_CAPTURE_FRAMES);
}
BENCHMARK(BM_TsOutputPinFrame);

void BM_MpegPinTransportBuffer(benchmark::State& state) {
    PinFrames<CMpegPin>(state, MPEG_TS_FRAME_SIZE, MPEG_PIN_FRAMES);
}
BENCHMARK(BM_MpegPinTransportBuffer);

// --- port 13's feed pass on the modelled 5631 --------------------------------------

void BM_TsPortFeedRing(benchmark::State& state) {
    const double memcpyUs = bench::MemcpyMicroseconds(TS_LARGE_FRAME_SIZE, 50);
    platform::ClockThreadScope registration("benchmark");
    platform::SeamCounts seam{};
    uint64_t frames = 0;
    double wallUs = 0;
    {
        bridge_test::CapturePortRig rig(0x12A000);
        CTsOutputRegisters5631 output(rig.card.Bus(), CTsOutputRegisters5631::BASE);
        CTsPort5631 port(&rig.common, &output, &rig.dmaControl, 13, 66, &rig.os, &rig.clock);
        PortStreamFormat format{};
        const ULONG block[PORT_FORMAT_WORDS] = {8, 188, TS_LARGE_FRAME_SIZE / 188, 188, 0, 0, 0, PORT_TYPE_TS, 0};
        std::memcpy(format.block, block, sizeof block);
        if (port.Status() != RES_OK || port.SetFormat(&format) != RES_OK) {
            state.SkipWithError("port 13 did not come up");
            return;
        }
        std::vector<uint8_t> data(TS_LARGE_FRAME_SIZE, 0x47);
        PortFrameRecord record{};
        record.data = data.data();
        record.dataUsed = TS_LARGE_FRAME_SIZE;
        record.state = FRAME_PENDING;
        ULONG slot = 0;
        std::chrono::duration<double, std::micro> spent{0};
        platform::SeamMeterStart();
        // Metering restarts from zero: the counts of each round are summed.
        for (auto _ : state) {
            if (port.WriteOffset() + TS_LARGE_FRAME_SIZE > CTsPort5631::RING_AHEAD_LIMIT) {
                state.PauseTiming();
                platform::SeamMeterStop();
                Add(&seam, platform::SeamMeterRead());
                port.Configure(block); // an empty ring again
                slot = 0;
                platform::SeamMeterStart();
                state.ResumeTiming();
            }
            const auto start = std::chrono::steady_clock::now();
            port.ProgramBuffer(slot++ % CTsPort5631::SLOTS, &record); // the feed pass copies the frame
            spent += std::chrono::steady_clock::now() - start;
            ++frames;
        }
        platform::SeamMeterStop();
        Add(&seam, platform::SeamMeterRead());
        wallUs = spent.count();
        port.Reset();
    }
    Report(state, wallUs, frames, memcpyUs, seam);
}
BENCHMARK(BM_TsPortFeedRing);

} // namespace
