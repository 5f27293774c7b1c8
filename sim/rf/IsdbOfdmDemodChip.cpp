/*
 * Answers register reads by running the reception model afresh each time, so lock, level and
 * quality follow the scene and the tuner without being cached. The chip's own state is two flags:
 * one set by the write that ends set-up, one by the fault switch. Lock depends on both, and in
 * turn gates the quality word and the stream.
 */
#include "sim/rf/IsdbOfdmDemodChip.h"

#include <algorithm>
#include <cmath>

namespace ocq::sim {

IsdbOfdmDemodChip::IsdbOfdmDemodChip(const RfScene& scene, const RfTunerOutput& tuner)
    : I2cRegisterChip(1, true), scene_(scene), tuner_(tuner) {}

Reception IsdbOfdmDemodChip::Receiving(uint32_t windowHz) const {
    return Receive(scene_, &tuner_, RfStandard::IsdbT, windowHz);
}

bool IsdbOfdmDemodChip::Locked() const {
    return setUp_.load() && !neverLocks_.load() && Receiving(kLockWindowHz).locked;
}

void IsdbOfdmDemodChip::OnRegisterWritten(uint16_t reg, uint8_t) {
    if (reg == kRegLastSetUp) setUp_.store(true);
}

uint8_t IsdbOfdmDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegLock:
        return (uint8_t)((stored & 0xF0) | (Locked() ? kStateLocked : kStateSearching));
    case kRegLevel: {
        const Reception reception = Receiving(kLevelWindowHz);
        if (!reception.carrier) return 0xFF;
        // 60 dBuV reads as 40; anything above 100 dBuV would go negative and is held at 0.
        return (uint8_t)std::clamp(100 - reception.levelDbuV, 0, 255);
    }
    case 0x61:
    case 0x62:
    case 0x63:
        return 0;
    case kRegQualityHigh:
    case kRegQualityLow: {
        if (GetRegister(kRegReadout) != 1 || !Locked()) return 0;
        const Reception reception = Receiving(kLockWindowHz);
        // 63 is the largest value six bits hold. A C/N of 20 dB gives 30, and the word becomes
        // 0x7955, read as 0x79 and 0x55.
        const int quality = std::clamp((int)std::lround(reception.snrDb * 1.5), 0, 63);
        const uint16_t word = (uint16_t)((quality << 10) | 0x155);
        return reg == kRegQualityHigh ? (uint8_t)(word >> 8) : (uint8_t)(word & 0xFF);
    }
    default:
        return stored;
    }
}

std::optional<Transmitter> IsdbOfdmDemodChip::StreamingCarrier() const {
    if (!Locked()) return std::nullopt;
    return Receiving(kLockWindowHz).carrier;
}

} // namespace ocq::sim
