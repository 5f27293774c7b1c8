#include "sim/rf/RfScene.h"

namespace ocq::sim {

void RfScene::Add(const Transmitter& transmitter) {
    std::lock_guard lock(mutex_);
    transmitters_.push_back(transmitter);
}

void RfScene::Clear() {
    std::lock_guard lock(mutex_);
    transmitters_.clear();
}

std::vector<Transmitter> RfScene::Transmitters() const {
    std::lock_guard lock(mutex_);
    return transmitters_;
}

std::optional<Transmitter> RfScene::Find(uint32_t frequencyHz, RfStandard standard,
                                         uint32_t windowHz, int minLevelDbuV) const {
    std::lock_guard lock(mutex_);
    std::optional<Transmitter> best;
    uint64_t bestDistance = 0;
    for (const Transmitter& t : transmitters_) {
        if (t.standard != standard || t.levelDbuV < minLevelDbuV) continue;
        const uint64_t distance = t.frequencyHz > frequencyHz ? t.frequencyHz - frequencyHz
                                                              : frequencyHz - t.frequencyHz;
        if (distance > windowHz) continue;
        if (!best || distance < bestDistance) {
            best = t;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace ocq::sim
