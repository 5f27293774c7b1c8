/*
 * Filters what the driver reads from the video registers and chooses which connector's signal the
 * chip carries. Signals are kept per format code; a write to the format register or a new signal
 * at a connector leads to ApplySelected, which hands the chip its signal. Reads never alter the
 * stored bytes: status registers pass through the lock-mode switch and then the forced-standard
 * rules, and the others only lose their write-only bits.
 */
#include "sim/decoder/DecoderVideoBlock1.h"

namespace ocq::sim {

namespace {

struct Range {
    uint16_t first, last;
};

// Both ends are inclusive, so a single register is written as a range with equal ends.
constexpr Range kRanges[] = {
    {0x0018, 0x0018}, {0x0040, 0x006C}, {0x0090, 0x010B}, {0x0180, 0x01DC},
    {0x0200, 0x0235}, {0x0320, 0x032D}, {0x0401, 0x040B}, {0x0430, 0x0447},
    {0x04B1, 0x04D6}, {0x04FC, 0x04FC}, {0x0570, 0x057B}, {0x05B0, 0x05B0},
};

struct WriteOnly {
    uint16_t reg;
    uint8_t bits;
};

constexpr WriteOnly kWriteOnly[] = {
    {DecoderVideoBlock1::kStrobe, 0x01},
    {DecoderVideoBlock1::kFieldRateLow, 0x0F},
    {DecoderVideoBlock1::kFieldRateHigh, 0xF0},
    {DecoderVideoBlock1::kOutputPins, 0x40},
};

} // namespace

bool DecoderVideoBlock1::LockModeActive() const {
    return (chip_.Register(DecoderChipModel::kLockMode) & kLockModeActive) != 0;
}

bool DecoderVideoBlock1::Handles(uint16_t reg) const {
    for (const Range& range : kRanges)
        if (reg >= range.first && reg <= range.last) return true;
    return false;
}

void DecoderVideoBlock1::SetInputSignal(uint8_t formatCode, const DecoderSignal& signal) {
    chip_.Update([&] {
        inputs_[formatCode & kFormatCodeMask] = signal;
        // Forgetting the applied code gets ApplySelected past its equality check; otherwise a new
        // signal at the connector already selected would not reach the chip.
        applied_ = -1;
        ApplySelected();
    });
}

void DecoderVideoBlock1::ApplySelected() {
    // With no connector in use, the signal given through SetSignal must stay untouched.
    if (inputs_.empty()) return;
    const int code = chip_.Register(kFormat) & kFormatCodeMask;
    // Only the code bits count: going from 0x01 to 0x81 keeps code 1 and does not apply the signal
    // again.
    if (code == applied_) return;
    applied_ = code;
    const auto input = inputs_.find(static_cast<uint8_t>(code));
    chip_.ApplySignalLocked(input == inputs_.end() ? DecoderSignal{} : input->second);
}

void DecoderVideoBlock1::Written(uint16_t reg, uint8_t) {
    if (reg == kFormat) ApplySelected();
}

DecoderVideoBlock1::Forcing DecoderVideoBlock1::ForcingOfSignal() const {
    const DecoderSignal signal = chip_.Signal();
    if (!signal.present || (chip_.Register(kDetectionMode) & 0x03) != 0) return Forcing::Decoded;
    const bool forced525 = (chip_.Register(kLineFamily) & 0x40) != 0;
    // The line family is tested first, since without a field the standard value no longer matters.
    if (forced525 != signal.sixtyFields) return Forcing::NoField;
    // Bits 6..4 hold the value: 0x50 gives 5, which must equal the signal's standard for colour to
    // be found.
    const uint8_t forcedValue = (chip_.Register(kForcedStandard) >> 4) & 0x07;
    return forcedValue == (signal.standard & 0x07) ? Forcing::Decoded : Forcing::NoColour;
}

uint8_t DecoderVideoBlock1::AsForced(uint16_t reg, uint8_t stored) const {
    constexpr uint8_t kSyncOnlyStatus = 2, kSyncOnlyBits = 0x02;
    switch (ForcingOfSignal()) {
    case Forcing::Decoded:
        return stored;
    case Forcing::NoColour:
        // A stored 0x17 reads 0x14: colour is gone, but the detected value in bits 4..2 remains.
        return reg == DecoderChipModel::kStandardStatus ? static_cast<uint8_t>(stored & ~0x03) : stored;
    case Forcing::NoField:
        break;
    }
    switch (reg) {
    case DecoderChipModel::kSignalStatus: return kSyncOnlyStatus;
    case DecoderChipModel::kLockStatus: return kSyncOnlyBits;
    case DecoderChipModel::kStandardStatus: return static_cast<uint8_t>(stored & ~0x1F);
    case DecoderChipModel::kModeStatus: return static_cast<uint8_t>(stored & ~0x01);
    default: return stored;
    }
}

uint8_t DecoderVideoBlock1::Read(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case DecoderChipModel::kSignalStatus:
    case DecoderChipModel::kStandardStatus:
    case DecoderChipModel::kLockStatus:
        return LockModeActive() ? 0 : AsForced(reg, stored);
    case DecoderChipModel::kModeStatus:
        return LockModeActive() ? AsForced(reg, stored) : 0;
    default:
        break;
    }
    for (const WriteOnly& field : kWriteOnly)
        if (field.reg == reg) return static_cast<uint8_t>(stored & ~field.bits);
    return stored;
}

} // namespace ocq::sim
