// The dual-channel encoder's FilterBuffer on its chip's output: the program
// stream carried in 188-byte transport packets, as the MPEG pin hands it over
// in 32768-byte buffers (packets split across buffer boundaries), against a
// memmove of the same buffer measured in the same run.
//
// FilterBuffer of the dual-channel encoder is this repacker over the
// object's own state; the bench calls it directly, without a chip behind it.
// It rewrites a buffer in place, so each batch runs on fresh copies of 64
// consecutive buffers of the stream (copied while the timer is paused).
// Both parts are timed in CPU time of the benchmark's thread. Counters:
//   filter_ns              the repacker's CPU time per buffer
//   memmove_ns             one memmove of a 32768-byte buffer, 4 bytes down
//                          (the way the payloads move)
//   filter_per_memmove     their ratio (the goal: under 2)
//   payload_bytes          bytes left per buffer
#include "driver/components/encoders/TsRepacker.h"
#include "sim/encoders/EncoderStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr size_t kBufferBytes = 32768;
constexpr size_t kBuffers = 64;
// Room for the memmove's 4-byte shift.
constexpr size_t kShift = 4;

double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

void BM_DualEncoderFilterBuffer(benchmark::State& state) {
    ocq::sim::EncoderStreamSettings settings;
    settings.kind = ocq::sim::EncoderStreamKind::ProgramInPackets;
    settings.bitRate = 7'000'000;
    ocq::sim::EncoderStream stream(settings);
    std::vector<uint8_t> pristine;
    stream.Produce(kBuffers * kBufferBytes, pristine);
    std::vector<uint8_t> work(pristine.size());
    std::vector<uint8_t> moved(kBuffers * (kBufferBytes + kShift));

    double filterNs = 0, moveNs = 0;
    uint64_t buffers = 0, payload = 0;
    TsRepackerState repacker{};
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), pristine.data(), pristine.size());
        TsRepacker_Reset(&repacker);
        state.ResumeTiming();

        const double t0 = ThreadCpuNs();
        for (size_t i = 0; i < kBuffers; ++i) {
            EncoderBufferRecord record = {(ULONG)kBufferBytes, 0, work.data() + i * kBufferBytes, 0};
            TsRepacker_Filter(&repacker, &record);
            payload += record.OutputLength;
        }
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuNs();
        for (size_t i = 0; i < kBuffers; ++i) {
            uint8_t* buffer = moved.data() + i * (kBufferBytes + kShift);
            std::memmove(buffer, buffer + kShift, kBufferBytes);
        }
        benchmark::ClobberMemory();
        const double t2 = ThreadCpuNs();
        filterNs += t1 - t0;
        moveNs += t2 - t1;
        buffers += kBuffers;
    }
    if (buffers) {
        state.counters["filter_ns"] = filterNs / (double)buffers;
        state.counters["memmove_ns"] = moveNs / (double)buffers;
        state.counters["filter_per_memmove"] = moveNs > 0 ? filterNs / moveNs : 0;
        state.counters["payload_bytes"] = (double)payload / (double)buffers;
    }
}

BENCHMARK(BM_DualEncoderFilterBuffer);

} // namespace
