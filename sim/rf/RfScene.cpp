/*
 * Keeps the list of transmitters behind a mutex and searches it by frequency, standard and level.
 * Queries return copies, so a caller can go on using a result after another thread has changed or
 * cleared the scene. The two builders fill in common carriers and leave other parameters at their
 * defaults.
 */
#include "sim/rf/RfScene.h"

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

Transmitter DvbtMultiplex(uint32_t frequencyHz, int levelDbuV, uint32_t guardInterval) {
    Transmitter dvbt{frequencyHz, RfStandard::DvbT, levelDbuV};
    dvbt.modulation = kMod64Qam;
    dvbt.bandwidthMhz = 8;
    dvbt.codeRate = kRate2_3;
    dvbt.guardInterval = guardInterval;
    dvbt.transmissionMode = kMode8K;
    return dvbt;
}

Transmitter CableQam(uint32_t frequencyHz, int levelDbuV) {
    Transmitter qam{frequencyHz, RfStandard::Qam, levelDbuV};
    qam.modulation = kMod256Qam;
    qam.cnDb = 32.0;
    return qam;
}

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
        // The larger value is the minuend because an unsigned difference would wrap for a
        // transmitter below the asked frequency.
        const uint64_t distance = t.frequencyHz > frequencyHz ? t.frequencyHz - frequencyHz
                                                              : frequencyHz - t.frequencyHz;
        if (distance > windowHz) continue;
        // The strict comparison lets the transmitter added first win when two are equally near.
        if (!best || distance < bestDistance) {
            best = t;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace ocq::sim
