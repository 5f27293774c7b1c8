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
// Counters per buffer: driver_us (wall time with the time inside the device
// models taken out), model_us, reg_reads, reg_writes, memcpy_us and
// driver/memcpy.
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
#include "platform/testing/SeamMeter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace ocq;
using bench::AppFrame;

constexpr ULONG kVbiBytes = 28800, kAudioBytes = 7680;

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
    double wallUs = 0;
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
        platform::SeamMeterStart();
        const auto start = std::chrono::steady_clock::now();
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
        wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        platform::SeamMeterStop();
        stream.Drain();
        PortFrameRecord record;
        while (stream.DequeueFrame(&record) == RES_OK) pin.ReleaseFrame(&record, 0);
        stream.ClearFormat();
        delete format.scratchTable;
    }
    IoDisconnectInterrupt(interrupt);
    if (!buffers) return;
    const platform::SeamCounts seam = platform::SeamMeterRead();
    const double n = static_cast<double>(buffers);
    const double modelUs = static_cast<double>(seam.modelNs) / 1e3 / n;
    const double driverUs = wallUs / n - modelUs;
    state.counters["driver_us"] = driverUs;
    state.counters["model_us"] = modelUs;
    state.counters["reg_reads"] = static_cast<double>(seam.registerReads) / n;
    state.counters["reg_writes"] = static_cast<double>(seam.registerWrites) / n;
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
