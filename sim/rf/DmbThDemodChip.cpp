/*
 * Models a demodulator whose lock depends on a latched mode check and on live reception. The ports
 * share one register file and record which of them opened the transfer, which decides the
 * registers it may reach. Releasing the soft reset latches the mode comparison; status reads and
 * the stream output then evaluate Locked against the scene each time.
 */
#include "sim/rf/DmbThDemodChip.h"

#include <algorithm>
#include <cmath>

namespace ocq::sim {

namespace {
constexpr uint32_t kLevelWindowHz = 3000000;
} // namespace

DmbThDemodChip::DmbThDemodChip(const RfScene& scene, const RfTunerOutput& tuner, Config config)
    : I2cRegisterChip(1, true), scene_(scene), config_(config), tuner_(tuner, config.ifHz) {}

bool DmbThDemodChip::Port::OnAddress(bool read) {
    // The port must be noted before the chip handles the transfer, because AcceptsRegister judges
    // the sub-address by it.
    chip_.highPortActive_.store(high_);
    return chip_.OnAddress(read);
}

bool DmbThDemodChip::AcceptsRegister(uint16_t reg) const {
    return highPortActive_.load() == (reg >= kFirstHighRegister);
}

Reception DmbThDemodChip::Receiving(uint32_t windowHz) const {
    return Receive(scene_, &tuner_, RfStandard::DmbTh, windowHz);
}

bool DmbThDemodChip::Locked() const {
    return !inReset_.load() && modeMatches_.load() && !neverLocks_.load() &&
           Receiving(config_.lockWindowHz).locked;
}

void DmbThDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg != kRegSoftReset) return;
    if (!(value & 0x01)) {
        inReset_.store(true);
        return;
    }
    // Only the step from held to released starts an acquisition; writing bit 0 set again changes
    // nothing. Mode registers written afterwards have no effect until the next reset.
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
        const Reception reception = Receiving(kLevelWindowHz);
        return reception.carrier ? (uint8_t)std::clamp(reception.levelDbuV, 0, 255) : 0;
    }
    case kRegQuality: {
        if (!Locked()) return 0xFF;
        const Reception reception = Receiving(config_.lockWindowHz);
        // A C/N of 30 dB reads 255 - 180 = 75; from 43 dB up the figure stays at 1.
        return (uint8_t)std::clamp(255 - (int)std::lround(6 * reception.snrDb), 1, 255);
    }
    default:
        return stored;
    }
}

std::optional<Transmitter> DmbThDemodChip::StreamingCarrier() const {
    if (!Locked()) return std::nullopt;
    return Receiving(config_.lockWindowHz).carrier;
}

} // namespace ocq::sim
