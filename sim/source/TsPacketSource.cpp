#include "sim/source/TsPacketSource.h"

namespace ocq::sim {

void TsPacketSource::Produce(size_t count, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t n = next_++;
        const size_t start = out.size();
        out.resize(start + kPacketSize);
        uint8_t* p = out.data() + start;
        p[0] = kSync;
        p[1] = (uint8_t)(pid_ >> 8);
        p[2] = (uint8_t)pid_;
        p[3] = (uint8_t)(0x10 | (n & 0x0F)); // payload only, continuity counter
        p[4] = (uint8_t)(n >> 24);
        p[5] = (uint8_t)(n >> 16);
        p[6] = (uint8_t)(n >> 8);
        p[7] = (uint8_t)n;
        for (size_t b = 8; b < kPacketSize; ++b) p[b] = (uint8_t)(b + n);
    }
}

uint32_t TsPacketSource::NextNumber() const {
    std::lock_guard lock(mutex_);
    return next_;
}

uint32_t TsPacketSource::NumberOf(const uint8_t* packet) {
    return (uint32_t)packet[4] << 24 | (uint32_t)packet[5] << 16 | (uint32_t)packet[6] << 8 | packet[7];
}

} // namespace ocq::sim
