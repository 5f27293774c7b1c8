#include "sim/rf/IsdbOfdmDemodChip.h"

#include <algorithm>

namespace ocq::sim {

IsdbOfdmDemodChip::IsdbOfdmDemodChip(const RfScene& scene, const RfTunerOutput& tuner)
    : I2cRegisterChip(1, true), scene_(scene), tuner_(tuner) {}

std::optional<Transmitter> IsdbOfdmDemodChip::Carrier(uint32_t windowHz) const {
    const std::optional<uint32_t> tuned = tuner_.TunedFrequencyHz();
    if (!tuned) return std::nullopt;
    return scene_.Find(*tuned, RfStandard::IsdbT, windowHz);
}

bool IsdbOfdmDemodChip::Locked() const {
    return setUp_.load() && !neverLocks_.load() && Carrier(kLockWindowHz).has_value();
}

void IsdbOfdmDemodChip::OnRegisterWritten(uint16_t reg, uint8_t) {
    if (reg == kRegLastSetUp) setUp_.store(true);
}

uint8_t IsdbOfdmDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegLock:
        return (uint8_t)((stored & 0xF0) | (Locked() ? kStateLocked : kStateSearching));
    case kRegLevel: {
        const std::optional<Transmitter> carrier = Carrier(kLevelWindowHz);
        if (!carrier) return 0xFF;
        return (uint8_t)std::clamp(100 - carrier->levelDbuV, 0, 255);
    }
    case 0x61:
    case 0x62:
    case 0x63:
        return 0;
    case kRegQualityHigh:
    case kRegQualityLow: {
        if (GetRegister(kRegReadout) != 1 || !Locked()) return 0;
        const std::optional<Transmitter> carrier = Carrier(kLockWindowHz);
        const int quality = carrier ? std::clamp((carrier->levelDbuV - 30) * 2, 0, 63) : 0;
        const uint16_t word = (uint16_t)((quality << 10) | 0x155);
        return reg == kRegQualityHigh ? (uint8_t)(word >> 8) : (uint8_t)(word & 0xFF);
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
