// The VBI and analog audio capture pins' own cost per completed buffer, on a
// port that does nothing, each beside a memcpy of the same buffer measured
// in the same run. One iteration is one buffer: the pin maps it (page table,
// bounce page) and queues it (its Process), the ISR part retires a slot
// inside the interrupt synchronisation, the DPC part dequeues the finished
// buffer, the pin releases its pages and fills the stream header (its
// OnFramesCompleted without the framework's completion).
//
// BM_VbiPinBuffer: 28,800-byte VBI buffers with the 144-byte header (frame
//   information: field, numbers, header change). Target: under 2 memcpys.
// BM_AnalogAudioPinBuffer: 7,680-byte PCM buffers (time-stamp smoothing).
//   Target: under 8 memcpys.
//
// Counters per buffer: driver_us (the loop's thread CPU time, so that other
// work on a shared machine does not count), memcpy_us and driver/memcpy.
// The port and the controller do nothing: no model time is in the loop.
#include "bench/MemcpyBaseline.h"
#include "bench/NullPortRig.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/VbiPin.h"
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

constexpr ULONG kVbiBytes = 28800, kAudioBytes = 7680;

double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The pins without the framework: their OS services and scratch page set
// directly (the framework's Init is not part of a buffer's cost).
class BenchVbiPin : public CVbiPin {
public:
    explicit BenchVbiPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kVbiBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillStreamHeader(record, header); }
};

class BenchAudioPin : public CAnalogAudioPin {
public:
    explicit BenchAudioPin(COsServicesBase* os) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        m_frameSize = kAudioBytes;
    }
    void Complete(const PortFrameRecord& record, PKSSTREAM_HEADER header) { FillAudioHeader(record, header); }
};

// Runs the loop for a pin on a null port of the type; reports the counters.
template <typename Pin>
void RunPin(benchmark::State& state, ULONG portType, ULONG bytes, ULONG headerSize, const ULONG (&block)[PORT_FORMAT_WORDS]) {
    const double memcpyUs = bench::MemcpyMicroseconds(bytes, 200);
    platform::ClockThreadScope registration("benchmark");
    const ULONG vector = platform::InterruptAllocateVector();
    PKINTERRUPT interrupt = nullptr;
    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, bench::NeverOurs, nullptr, nullptr, vector, 9, 9, LevelSensitive,
                                       TRUE, 1, FALSE))) {
        state.SkipWithError("no interrupt");
        return;
    }
    uint64_t buffers = 0;
    double cpuUs = 0;
    {
        bridge_test::DmaOsServices os;
        Pin pin(&os);
        bench::NullPort port(portType);
        bench::NullController controller;
        CInterruptSync sync(interrupt);
        CPinClock clock(nullptr);
        CPortStream stream(&port, &os, &controller);
        PortStreamFormat format{};
        std::memcpy(format.block, block, sizeof block);
        format.scratchTable = os.AllocDmaBuffer();
        format.clock = &clock;
        format.interruptLock = &sync;
        format.completion = &pin;
        format.frameCount = 30;
        std::vector<std::unique_ptr<AppFrame>> app;
        for (int i = 0; i < 16; ++i) app.push_back(std::make_unique<AppFrame>(bytes, headerSize));
        bool ok = stream.SetFormat(&format) == RES_OK && stream.Stop(1) == RES_OK && stream.Start(1) == RES_OK;
        size_t next = 0;
        auto queue = [&] {
            PortFrameRecord record{};
            AppFrame& f = *app[next++ % app.size()];
            if (pin.MapFrame(&record, &f.pointer) != RES_OK) return false;
            if (headerSize > sizeof(KSSTREAM_HEADER)) {
                auto* info = reinterpret_cast<PKS_FRAME_INFO>(f.header + 1);
                info->dwFrameFlags = 0;
                record.frameFlags = reinterpret_cast<ULONG*>(&info->dwFrameFlags);
            }
            return stream.QueueFrame(&record) == RES_OK;
        };
        for (int i = 0; i < 8 && ok; ++i) ok = queue();
        if (!ok) state.SkipWithError("the stream did not start");
        const double start = ThreadCpuUs();
        for (auto _ : state) {
            if (!ok) break;
            queue();                                      // the pin's Process
            port.position = (port.position + 1) % 8;
            sync.Synchronize(bench::RunIsr, &stream);     // ISR: retire one slot, refill
            PortFrameRecord done;                         // DPC: the finished buffer back
            if (stream.DequeueFrame(&done) == RES_OK) {
                pin.ReleaseFrame(&done, 1);
                auto* pointer = static_cast<PKSSTREAM_POINTER>(done.streamPointer);
                pin.Complete(done, pointer->StreamHeader);
                ++buffers;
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
    if (!buffers) return;
    const double driverUs = cpuUs / static_cast<double>(buffers);
    state.counters["driver_us"] = driverUs;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["driver/memcpy"] = memcpyUs > 0 ? driverUs / memcpyUs : 0;
}

void BM_VbiPinBuffer(benchmark::State& state) {
    // 18 lines of 1,600 bytes.
    const ULONG block[PORT_FORMAT_WORDS] = {8, 1440, 18, 1600, 0, 0, 64, PORT_TYPE_VBI, 0};
    RunPin<BenchVbiPin>(state, PORT_TYPE_VBI, kVbiBytes, PIN_HEADER_WITH_VBI_FRAME_INFO, block);
}
BENCHMARK(BM_VbiPinBuffer);

void BM_AnalogAudioPinBuffer(benchmark::State& state) {
    // 1,920 stereo sample frames of 4 bytes.
    const ULONG block[PORT_FORMAT_WORDS] = {16, 2, kAudioBytes / 4, 4, 0, 0, 0, PORT_TYPE_AUDIO, 0};
    RunPin<BenchAudioPin>(state, PORT_TYPE_AUDIO, kAudioBytes, sizeof(KSSTREAM_HEADER), block);
}
BENCHMARK(BM_AnalogAudioPinBuffer);

} // namespace
