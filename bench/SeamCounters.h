// The counters every capture benchmark reports from the seam meter, per
// delivered frame: the driver's CPU, register reads and writes, interrupts
// and DPCs, a memcpy of the frame and the ratio of the two, and frames per
// second of clock time; ReportModelPerFrame adds the models' time against the
// memcpy yardsticks. Each benchmark adds its own (ISR share, framework time).
// Under callgrind the driver's instructions of the run are written out with
// the frame count (scripts/bench.sh --instructions divides them).
#pragma once

#include "platform/testing/SeamMeter.h"

#include <benchmark/benchmark.h>

namespace ocq::bench {

inline void ReportSeamPerFrame(benchmark::State& state, const platform::SeamCounts& seam, double frames,
                               double memcpyUs, double virtualSeconds) {
    const double driverUs = static_cast<double>(seam.driverNs) / 1e3 / frames;
    state.counters["driver_us"] = driverUs;
    state.counters["reg_reads"] = static_cast<double>(seam.registerReads) / frames;
    state.counters["reg_writes"] = static_cast<double>(seam.registerWrites) / frames;
    state.counters["interrupts"] = static_cast<double>(seam.interrupts) / frames;
    state.counters["dpcs"] = static_cast<double>(seam.dpcs) / frames;
    state.counters["memcpy_us"] = memcpyUs;
    state.counters["driver/memcpy"] = driverUs / memcpyUs;
    state.counters["virtual_fps"] = frames / virtualSeconds;
    state.counters["frames"] = frames;
    platform::SeamMeterDumpInstructions(static_cast<uint64_t>(frames)); // under callgrind only
}

// The device models' time per frame against the memcpy of the frame and the
// memcpy into rotating buffers, and the platform's thread wake-ups.
inline void ReportModelPerFrame(benchmark::State& state, const platform::SeamCounts& seam, double frames,
                                double memcpyUs, double rotatingUs) {
    const double modelUs = static_cast<double>(seam.modelNs) / 1e3 / frames;
    state.counters["model_us"] = modelUs;
    state.counters["model/memcpy"] = modelUs / memcpyUs;
    state.counters["memcpy_rotating_us"] = rotatingUs;
    state.counters["model/memcpy_rotating"] = modelUs / rotatingUs;
    state.counters["wake_us"] = static_cast<double>(seam.wakeNs) / 1e3 / frames;
}

} // namespace ocq::bench
