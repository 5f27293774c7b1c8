/*
 * Times repeated memcpy calls on the steady clock and returns the mean microseconds per copy, into
 * one fixed destination or into several taken in turn.
 */
#include "bench/MemcpyBaseline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ocq::bench {

double MemcpyMicroseconds(size_t bytes, int copies) {
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0);
    // Untimed, so the first timed copy does not bear the cold start.
    std::memcpy(to.data(), from.data(), bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        // Writing to the source between copies keeps them from being merged as repeats; the
        // remainder keeps the index in the block, so bytes must not be zero.
        from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / copies;
}

double MemcpyIntoRotatingMicroseconds(size_t bytes, size_t buffers, int copies) {
    std::vector<uint8_t> from(bytes, 0x5A);
    std::vector<std::vector<uint8_t>> to(buffers, std::vector<uint8_t>(bytes, 0));
    for (auto& buffer : to) std::memcpy(buffer.data(), from.data(), bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
        // With 3 buffers, copies 0 to 3 go to 0, 1, 2 and 0, so a large set can leave the cache
        // between turns.
        std::vector<uint8_t>& buffer = to[static_cast<size_t>(i) % buffers];
        std::memcpy(buffer.data(), from.data(), bytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / copies;
}

} // namespace ocq::bench
