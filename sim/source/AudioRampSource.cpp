#include "sim/source/AudioRampSource.h"

namespace ocq::sim {

void AudioRampSource::Produce(size_t frames, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < frames; ++i) {
        const uint16_t left = (uint16_t)next_;
        const uint16_t right = (uint16_t)(0x8000 + next_);
        ++next_;
        out.push_back((uint8_t)left);
        out.push_back((uint8_t)(left >> 8));
        out.push_back((uint8_t)right);
        out.push_back((uint8_t)(right >> 8));
    }
}

uint32_t AudioRampSource::NextFrame() const {
    std::lock_guard lock(mutex_);
    return next_;
}

} // namespace ocq::sim
