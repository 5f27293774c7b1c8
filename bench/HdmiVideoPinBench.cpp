// The HDMI video pin's own cost per 1920 x 1080 YUY2 frame (4,147,200
// bytes), on a port that does nothing, beside a memcpy of the same frame
// measured in the same run. One iteration is one frame: the pin maps it
// (two page tables of 1,013 pages, bounce page) and queues it (its
// Process), the ISR part retires a slot inside the interrupt
// synchronisation, the DPC part dequeues the finished frame, the pin
// releases its pages and fills the stream header (size, duration, picture
// number, drop count, the unusable-frame check).
//
// Counters per frame: driver_us (the loop's thread CPU time), memcpy_us and
// driver/memcpy. Target: below 0.05 (1/20 of a memcpy of the frame).
#include "bench/MemcpyBaseline.h"
#include "bench/NullPortRig.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/HdmiVideoPin.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace ocq;
using bench::AppFrame;

constexpr ULONG kWidth = 1920, kHeight = 1080, kFrameBytes = kWidth * kHeight * 2;
constexpr unsigned kFrames = 10;

double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The pin without the framework: its OS services, scratch page and
// connection header set directly (Init and Acquire are not part of a
// frame's cost).
class BenchHdmiPin : public CHdmiVideoPin {
public:
    explicit BenchHdmiPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kFrameBytes;
        m_formatKind = VIDEO_FORMAT_KIND_INFO;
        m_videoInfo.AvgTimePerFrame = VIDEO_FRAME_30;
        m_videoInfo.bmiHeader.biWidth = kWidth;
        m_videoInfo.bmiHeader.biHeight = kHeight;
        m_videoInfo.bmiHeader.biBitCount = 16;
        m_videoInfo.bmiHeader.biSizeImage = kFrameBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillStreamHeader(record, header); }
};

void BM_HdmiVideoPin1080Frame(benchmark::State& state) {
    const double memcpyUs = bench::MemcpyMicroseconds(kFrameBytes, 50);
    platform::ClockThreadScope registration("benchmark");
    const ULONG vector = platform::InterruptAllocateVector();
    PKINTERRUPT interrupt = nullptr;
    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, bench::NeverOurs, nullptr, nullptr, vector, 9, 9, LevelSensitive,
                                       TRUE, 1, FALSE))) {
        state.SkipWithError("no interrupt");
        return;
    }
    uint64_t frames = 0;
    double cpuUs = 0;
    {
        bridge_test::DmaOsServices os;
        BenchHdmiPin pin(&os);
        bench::NullPort port(PORT_TYPE_VIDEO);
        bench::NullController controller;
        CInterruptSync sync(interrupt);
        CPinClock clock(nullptr);
        CPortStream stream(&port, &os, &controller);
        PortStreamFormat format{};
        // 1080i60 from a receiver of kind 3.
        const ULONG block[PORT_FORMAT_WORDS] = {16, kWidth, kHeight, kWidth * 2, 0, 0, 167, PORT_TYPE_VIDEO, 3};
        std::memcpy(format.block, block, sizeof block);
        format.scratchTable = os.AllocDmaBuffer();
        format.clock = &clock;
        format.interruptLock = &sync;
        format.completion = &pin;
        format.frameCount = 25;
        std::vector<std::unique_ptr<AppFrame>> app;
        for (unsigned i = 0; i < kFrames; ++i) app.push_back(std::make_unique<AppFrame>(kFrameBytes, 128));
        bool ok = stream.SetFormat(&format) == RES_OK && stream.Stop(1) == RES_OK && stream.Start(1) == RES_OK;
        size_t next = 0;
        auto queue = [&] {
            PortFrameRecord record{};
            AppFrame& f = *app[next++ % app.size()];
            if (pin.MapFrame(&record, &f.pointer) != RES_OK) return false;
            auto* info = reinterpret_cast<PKS_FRAME_INFO>(f.header + 1);
            info->dwFrameFlags = 0;
            record.frameFlags = reinterpret_cast<ULONG*>(&info->dwFrameFlags);
            return stream.QueueFrame(&record) == RES_OK;
        };
        for (int i = 0; i < 8 && ok; ++i) ok = queue();
        if (!ok) state.SkipWithError("the stream did not start");
        const double start = ThreadCpuUs();
        for (auto _ : state) {
            if (!ok) break;
            queue();                                  // the pin's Process
            port.position = (port.position + 1) % 8;
            sync.Synchronize(bench::RunIsr, &stream); // ISR: retire one slot, refill
            PortFrameRecord done;                     // DPC: the finished frame back
            if (stream.DequeueFrame(&done) == RES_OK) {
                pin.ReleaseFrame(&done, 1);
                auto* pointer = static_cast<PKSSTREAM_POINTER>(done.streamPointer);
                pin.Complete(done, pointer->StreamHeader);
                ++frames;
            }
        }
        cpuUs = ThreadCpuUs() - start;
        stream.Drain();
        PortFrameRecord record;
        while (stream.DequeueFrame(&record) == RES_OK) pin.ReleaseFrame(&record, 0);
        stream.ClearFormat();
        delete format.scratchTable;
    }
    IoDisconnectInterrupt(interrupt);
    if (!frames) return;
    const double driverUs = cpuUs / static_cast<double>(frames);
    state.counters["driver_us"] = driverUs;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["driver/memcpy"] = memcpyUs > 0 ? driverUs / memcpyUs : 0;
}
BENCHMARK(BM_HdmiVideoPin1080Frame);

} // namespace
