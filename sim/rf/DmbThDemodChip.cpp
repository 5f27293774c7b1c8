#include "sim/rf/DmbThDemodChip.h"

#include <algorithm>

namespace ocq::sim {

namespace {
constexpr uint32_t kLevelWindowHz = 3000000;
} // namespace

DmbThDemodChip::DmbThDemodChip(const RfScene& scene, const RfTunerOutput& tuner, Config config)
    : I2cRegisterChip(1, true), scene_(scene), tuner_(tuner), config_(config) {}

bool DmbThDemodChip::Port::OnAddress(bool read) {
    chip_.highPortActive_.store(high_);
    return chip_.OnAddress(read);
}

bool DmbThDemodChip::AcceptsRegister(uint16_t reg) const {
    return highPortActive_.load() == (reg >= kFirstHighRegister);
}

std::optional<Transmitter> DmbThDemodChip::Carrier(uint32_t windowHz) const {
    const std::optional<uint32_t> rf = tuner_.FrequencyAtIfHz(config_.ifHz);
    if (!rf) return std::nullopt;
    return scene_.Find(*rf, RfStandard::DmbTh, windowHz);
}

bool DmbThDemodChip::Locked() const {
    return !inReset_.load() && modeMatches_.load() && !neverLocks_.load() &&
           Carrier(config_.lockWindowHz).has_value();
}

void DmbThDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg != kRegSoftReset) return;
    if (!(value & 0x01)) {
        inReset_.store(true);
        return;
    }
    if (!inReset_.exchange(false)) return;
    // Leaving reset: the acquisition runs in the mode the registers hold now.
    const bool matches = (GetRegister(kRegMode) & 0x03) == config_.modeBits &&
                         ((GetRegister(kRegPnMode) & 0x80) != 0) == config_.pnBit;
    modeMatches_.store(matches);
    acquisitions_.fetch_add(1);
}

uint8_t DmbThDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegSignalSync:
        return (uint8_t)((stored & 0x7F) | (Locked() ? 0x80 : 0x00));
    case kRegFrameSync:
        return (uint8_t)((stored & 0xFC) | (Locked() ? 0x01 : 0x00));
    case kRegDetectedMode:
        return Locked() ? config_.detectedMode : stored;
    case kRegStrength: {
        const std::optional<Transmitter> carrier = Carrier(kLevelWindowHz);
        return carrier ? (uint8_t)std::clamp(carrier->levelDbuV, 0, 255) : 0;
    }
    case kRegQuality: {
        const std::optional<Transmitter> carrier = Carrier(config_.lockWindowHz);
        if (!carrier || !Locked()) return 0xFF;
        return (uint8_t)std::clamp(255 - 4 * (carrier->levelDbuV - 30), 1, 255);
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
