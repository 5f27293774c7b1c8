// Capture through the real bridge devices on their models (see
// CaptureRig.h): 1080p YUY2 on the 5631 and on the 550x, and a transport
// stream on the 550x. One iteration is one captured frame; each frame comes
// back to its application buffer, which is unlocked, and a fresh buffer is
// mapped and queued.
//
// Counters, per frame (the platform's seam meter, platform/testing/SeamMeter.h):
//   driver_us        the driver's own CPU in the ISR, the DPC and the pin's
//                    mapping and queueing of the next frame, with the time
//                    spent inside the device models and in the platform's
//                    thread wake-ups taken out
//   model_us         time inside the device models (register accesses, DMA
//                    and engine events), the platform's thread wake-ups
//                    inside them (a model raising its interrupt wakes the
//                    interrupt thread) taken out
//   wake_us          the platform's thread wake-ups (neither the driver's
//                    nor the models' cost)
//   framework_us     the framework's part of a frame, done by the rig:
//                    locking and unlocking the buffer, its mappings
//   reg_reads, reg_writes, interrupts, dpcs
//   memcpy_us        a memcpy of one frame, measured in the same run
//   driver/memcpy    driver_us / memcpy_us
//   model/memcpy     model_us / memcpy_us
//   memcpy_rotating_us  a memcpy of one frame into the next of as many
//                    rotating buffers as the rig's (a destination as cold as
//                    the models write into), and model/memcpy_rotating
// and virtual_fps, frames per second of clock time. On a real bus a register
// access costs about a microsecond: the register counts are the figure that
// carries over to hardware.
#include "bench/MemcpyBaseline.h"
#include "bench/SeamCounters.h"
#include "bench/CaptureRig.h"

#include "platform/device/Clock.h"
#include "platform/testing/SeamMeter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace ocq;
using bench::BridgeModel;
using bench::CaptureRig;
using bench::CaptureSetup;

constexpr ULONG kWidth = 1920, kHeight = 1080, kStride = 2 * kWidth;
constexpr ULONG kTsPackets = 312, kTsPacket = 188;

void RunCapture(benchmark::State& state, const CaptureSetup& setup) {
    // The memcpy first, while nothing else of the run is busy.
    const double memcpyUs = bench::MemcpyMicroseconds(setup.frameBytes);
    const double rotatingUs = bench::MemcpyIntoRotatingMicroseconds(setup.frameBytes, CaptureRig::kAppBuffers);
    platform::ClockThreadScope registration("benchmark");
    CaptureRig rig(setup);
    // Warm-up: the first frame, then measure from a frame boundary.
    if (!rig.WaitCompleted(1)) {
        state.SkipWithError(rig.Error().empty() ? "no first frame" : rig.Error().c_str());
        return;
    }
    const uint64_t first = rig.Completed();
    const uint64_t startNs = platform::ClockNowNs();
    const uint64_t frameworkStartNs = rig.FrameworkNs();
    platform::SeamMeterStart();
    uint64_t target = first;
    for (auto _ : state) {
        if (!rig.WaitCompleted(++target) || !rig.QueueFreshFrames()) {
            state.SkipWithError("no frame");
            break;
        }
    }
    platform::SeamMeterStop();
    const uint64_t frames = rig.Completed() - first;
    const double virtualSeconds = static_cast<double>(platform::ClockNowNs() - startNs) / 1e9;
    if (!frames || virtualSeconds <= 0) return;

    const platform::SeamCounts seam = platform::SeamMeterRead();
    const double n = static_cast<double>(frames);
    bench::ReportSeamPerFrame(state, seam, n, memcpyUs, virtualSeconds);
    bench::ReportModelPerFrame(state, seam, n, memcpyUs, rotatingUs);
    state.counters["framework_us"] = static_cast<double>(rig.FrameworkNs() - frameworkStartNs) / 1e3 / n;
    state.counters["model_faults"] = static_cast<double>(rig.ModelFaults());
}

void BM_Capture1080pYuy2On5631(benchmark::State& state) {
    RunCapture(state, {BridgeModel::Bridge5631, 0, {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0},
                       kHeight * kStride});
}
BENCHMARK(BM_Capture1080pYuy2On5631)->Unit(benchmark::kMillisecond);

void BM_Capture1080pYuy2On550x(benchmark::State& state) {
    RunCapture(state, {BridgeModel::Bridge550x, 0, {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0},
                       kHeight * kStride});
}
BENCHMARK(BM_Capture1080pYuy2On550x)->Unit(benchmark::kMillisecond);

void BM_CaptureTransportStreamOn550x(benchmark::State& state) {
    RunCapture(state, {BridgeModel::Bridge550x, 6, {8, kTsPacket, kTsPackets, kTsPacket, 0, 0, 3, PORT_TYPE_TS, 0},
                       kTsPackets * kTsPacket});
}
BENCHMARK(BM_CaptureTransportStreamOn550x)->Unit(benchmark::kMillisecond);

} // namespace
