// 16-bit stereo audio as a ramp: sample frame n holds left = n and
// right = 0x8000 + n (both modulo 2^16, little-endian), so a test can see
// order and continuity of the captured samples.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace ocq::sim {

class AudioRampSource {
public:
    static constexpr size_t kFrameBytes = 4;

    // Appends `frames` sample frames to out.
    void Produce(size_t frames, std::vector<uint8_t>& out);
    uint32_t NextFrame() const;

    static uint16_t Left(const uint8_t* frame) { return (uint16_t)(frame[0] | frame[1] << 8); }
    static uint16_t Right(const uint8_t* frame) { return (uint16_t)(frame[2] | frame[3] << 8); }

private:
    mutable std::mutex mutex_;
    uint32_t next_ = 0;
};

} // namespace ocq::sim
