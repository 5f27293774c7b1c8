// The loop of the capture pin benchmarks that measure a pin's own cost per
// completed buffer on a port that does nothing, beside a memcpy of the same
// buffer measured in the same run. One iteration is one buffer: the pin maps
// it and queues it (its Process), the ISR part retires a slot inside the
// interrupt synchronisation, the DPC part dequeues the finished buffer, the
// pin releases its pages and fills the stream header (its completion without
// the framework's).
//
// Counters per buffer: driver_us (the loop's thread CPU time, so that other
// work on a shared machine does not count), memcpy_us and driver/memcpy.
// The port and the controller do nothing: no model time is in the loop.
#pragma once

#include "bench/MemcpyBaseline.h"
#include "bench/NullPortRig.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace ocq::bench {

// The calling thread's CPU time in microseconds.
inline double ThreadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// What one pin's run is made of.
struct PinBufferRun {
    ULONG portType;
    ULONG block[PORT_FORMAT_WORDS]; // the port's format words
    ULONG bytes;                    // one buffer
    ULONG headerSize;               // its stream header, with the pin's frame information when larger
    ULONG frameCount;               // the stream's frame count
    unsigned appFrames;             // application buffers taken in turn
    int memcpyCopies;               // copies the memcpy yardstick averages
};

// Runs the loop for a pin (made as Pin(os), completing a buffer with
// Complete(record, header)) on a null port; reports the counters.
template <typename Pin>
void RunPinBuffers(benchmark::State& state, const PinBufferRun& run) {
    const double memcpyUs = MemcpyMicroseconds(run.bytes, run.memcpyCopies);
    platform::ClockThreadScope registration("benchmark");
    const ULONG vector = platform::InterruptAllocateVector();
    PKINTERRUPT interrupt = nullptr;
    if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, NeverOurs, nullptr, nullptr, vector, 9, 9, LevelSensitive, TRUE, 1,
                                       FALSE))) {
        state.SkipWithError("no interrupt");
        return;
    }
    uint64_t buffers = 0;
    double cpuUs = 0;
    {
        bridge_test::DmaOsServices os;
        Pin pin(&os);
        NullPort port(run.portType);
        NullController controller;
        CInterruptSync sync(interrupt);
        CPinClock clock(nullptr);
        CPortStream stream(&port, &os, &controller);
        PortStreamFormat format{};
        std::memcpy(format.block, run.block, sizeof run.block);
        format.scratchTable = os.AllocDmaBuffer();
        format.clock = &clock;
        format.interruptLock = &sync;
        format.completion = &pin;
        format.frameCount = run.frameCount;
        std::vector<std::unique_ptr<AppFrame>> app;
        for (unsigned i = 0; i < run.appFrames; ++i)
            app.push_back(std::make_unique<AppFrame>(run.bytes, run.headerSize));
        bool ok = stream.SetFormat(&format) == RES_OK && stream.Stop(1) == RES_OK && stream.Start(1) == RES_OK;
        size_t next = 0;
        auto queue = [&] {
            PortFrameRecord record{};
            AppFrame& f = *app[next++ % app.size()];
            if (pin.MapFrame(&record, &f.pointer) != RES_OK) return false;
            if (run.headerSize > sizeof(KSSTREAM_HEADER)) {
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
            queue();                                 // the pin's Process
            port.position = (port.position + 1) % 8;
            sync.Synchronize(RunIsr, &stream);       // ISR: retire one slot, refill
            PortFrameRecord done;                    // DPC: the finished buffer back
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

} // namespace ocq::bench
