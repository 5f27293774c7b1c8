/*
 * Models the demodulator's I2C side and derives its status on demand. OnAddress opens a transfer,
 * OnWriteByte takes a sub-address and then data, and OnStop logs the collected bytes. Status is
 * not stored: each read computes it from the registers, the tuner's present position and the
 * scene, so retuning shows up without any notification. One mutex guards the registers and the
 * transfer state.
 */
#include "sim/rf/AnalogIfDemodChip.h"

#include <algorithm>
#include <cmath>

namespace ocq::sim {

AnalogIfDemodChip::AnalogIfDemodChip(const RfScene& scene, const RfTunerOutput& tuner,
                                     Config config)
    : scene_(scene), tuner_(tuner), config_(config) {}

uint8_t AnalogIfDemodChip::Register(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return registers_.at(reg);
}

// Bits 2 to 4 form the table index: 0x08 gives index 2 and so 38900000. The two zero entries tell
// StatusLocked that there is no picture carrier to look for.
uint32_t AnalogIfDemodChip::VisionIfHz(uint8_t registerE) {
    static constexpr uint32_t kVisionIfHz[8] = {58750000, 45750000, 38900000, 38000000,
                                                33900000, 33400000, 0,        0};
    return kVisionIfHz[(registerE >> 2) & 0x07];
}

// The caller holds mutex_. Each unmet lock condition returns early, leaving at most the power-on
// bit set.
uint8_t AnalogIfDemodChip::StatusLocked() const {
    uint8_t status = powerOnReset_ ? kStatusPowerOnReset : 0;
    if (!programmed_) return status;
    std::optional<uint32_t> tuned;
    if (config_.visionIfFromRegisterE) {
        const uint32_t ifHz = VisionIfHz(registers_[kRegE]);
        if (!registerEWritten_ || ifHz == 0) return status;
        tuned = tuner_.FrequencyAtIfHz(ifHz);
    } else {
        tuned = config_.ifHz ? tuner_.FrequencyAtIfHz(*config_.ifHz) : tuner_.TunedFrequencyHz();
    }
    if (!tuned) return status;
    const std::optional<Transmitter> carrier =
        scene_.Find(*tuned, RfStandard::AnalogTv, config_.lockWindowHz);
    if (!carrier) return status;
    status |= kStatusVifLevel;
    if (config_.reportsCarrier) status |= kStatusCarrier;
    const double offset = (double)carrier->frequencyHz - (double)*tuned;
    long steps = std::lround(offset / config_.afcStepHz);
    // Tested before the clamp, since afterwards every offset would seem to lie inside the window.
    // With 25 kHz steps, a carrier 60 kHz below the tuned frequency rounds to -2, nibble 0xE,
    // which adds 0x1C; one 300 kHz above gives 12 steps, saturates at 7 and leaves the window bit
    // clear.
    if (steps >= -8 && steps <= 7) status |= kStatusAfcWindow;
    steps = std::max(-8L, std::min(7L, steps));
    status |= (uint8_t)(((uint8_t)steps & 0x0F) << 1);
    return status;
}

uint8_t AnalogIfDemodChip::PeekStatus() const {
    std::lock_guard lock(mutex_);
    return StatusLocked();
}

bool AnalogIfDemodChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    subAddressSeen_ = false;
    pending_.clear();
    return true;
}

bool AnalogIfDemodChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    // Recorded before the range checks, so the transfer log also holds refused bytes, whereas
    // writes_ gets accepted register data only.
    pending_.push_back(value);
    if (!subAddressSeen_) {
        subAddressSeen_ = true;
        pointer_ = value;
        // Sub-addresses beyond the register file are refused.
        return pointer_ < kRegisterCount;
    }
    // Writing 00 10 20 30 fills B, C and E and leaves the pointer at 3, so a further data byte is
    // refused.
    if (pointer_ >= kRegisterCount) return false;
    registers_[pointer_] = value;
    writes_.Append({pointer_, value});
    if (pointer_ == kRegB) programmed_ = true;
    if (pointer_ == kRegE) registerEWritten_ = true;
    ++pointer_;
    return true;
}

uint8_t AnalogIfDemodChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    // Computed before the flag is cleared, so the first byte read after power-on still carries bit
    // 0.
    const uint8_t status = StatusLocked();
    powerOnReset_ = false;
    return status;
}

void AnalogIfDemodChip::OnStop() {
    std::lock_guard lock(mutex_);
    // Only writes are logged; a read leaves pending_ empty.
    if (writing_ && !pending_.empty()) transfers_.Append(pending_);
    pending_.clear();
    writing_ = false;
}

} // namespace ocq::sim
