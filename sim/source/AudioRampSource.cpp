/*
 * Appends a counting pattern to the caller's buffer; one mutex guards the counter, so each call
 * yields an unbroken run of frames that the next call continues.
 */
#include "sim/source/AudioRampSource.h"

namespace ocq::sim {

void AudioRampSource::Produce(size_t frames, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    const size_t start = out.size();
    out.resize(start + frames * kFrameBytes);
    for (uint8_t* p = out.data() + start; frames > 0; --frames, p += kFrameBytes) {
        const uint16_t left = (uint16_t)next_;
        // The cast drops the carry: frame 0x8001 gives right 0x0001.
        const uint16_t right = (uint16_t)(0x8000 + next_);
        ++next_;
        p[0] = (uint8_t)left;
        p[1] = (uint8_t)(left >> 8);
        p[2] = (uint8_t)right;
        p[3] = (uint8_t)(right >> 8);
    }
}

uint32_t AudioRampSource::NextFrame() const {
    std::lock_guard lock(mutex_);
    return next_;
}

} // namespace ocq::sim
