// The readings that the I2C analog IF demodulator models report in their
// status registers, from what they receive (Reception.h). One scale serves
// both chips:
//   IF level: 172 - 2 x level (dBuV) with a carrier, clamped to 0..255; 255
//     without one. Lower is stronger; 112 and below (30 dBuV and up) is
//     enough for a picture.
//   video level: 2 x level - 40 while locked, clamped to 0..255; 0 otherwise
//     (20 and up is a picture).
//   AFC: the carrier offset in steps of 6,750,000 / 512 Hz (13.18 kHz),
//     rounded, clamped to the register's signed range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/rf/Reception.h"

namespace ocq::sim {

constexpr double kIfAfcStepHz = 6750000.0 / 512.0;

inline uint8_t IfLevelReading(const Reception& r) {
    if (!r.carrier) return 0xFF;
    return static_cast<uint8_t>(std::clamp(172 - 2 * r.levelDbuV, 0, 255));
}

inline uint8_t VideoLevelReading(const Reception& r) {
    if (!r.locked) return 0;
    return static_cast<uint8_t>(std::clamp(2 * r.levelDbuV - 40, 0, 255));
}

// The offset in AFC steps within [minSteps, maxSteps].
inline int AfcReading(const Reception& r, int minSteps, int maxSteps) {
    if (!r.locked) return 0;
    const long steps = std::lround((double)r.offsetHz / kIfAfcStepHz);
    return (int)std::clamp<long>(steps, minSteps, maxSteps);
}

} // namespace ocq::sim
