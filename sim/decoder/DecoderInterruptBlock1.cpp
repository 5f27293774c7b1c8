/*
 * Keeps one enable word and one status word per interrupt group and folds the lower groups into
 * the first level. Register writes and raised bits both end in Relatch, which carries pending
 * groups upwards. The interrupt line looks at the first level alone, so a lower group reaches it
 * only if its summary bit is enabled there too. RaiseLocked and the block overrides work on the
 * words directly, while Raise, Status and Enable enter through the chip's Update.
 */
#include "sim/decoder/DecoderInterruptBlock1.h"

namespace ocq::sim {

namespace {

struct GroupLayout {
    uint16_t enable, status;
    unsigned bytes;
    uint16_t bits;        // the group's status bits
    unsigned summaryBit;  // its first-level bit (none for the first level)
};

// Indexed by Group, so the rows must keep the order of that enum. The 0 in the first row is a
// filler that Relatch does not use, as it starts at kHd.
constexpr GroupLayout kLayout[DecoderInterruptBlock1::kGroupCount] = {
    {DecoderInterruptBlock1::kFirstEnable, DecoderInterruptBlock1::kFirstStatus, 2, 0x3FFF, 0},
    {DecoderInterruptBlock1::kHdEnable, DecoderInterruptBlock1::kHdStatus, 1, 0x001F, 3},
    {DecoderInterruptBlock1::kSdEnable, DecoderInterruptBlock1::kSdStatus, 2, 0x0FFF, 4},
    {DecoderInterruptBlock1::kDcEnable, DecoderInterruptBlock1::kDcStatus, 1, 0x00FF, 5},
    {DecoderInterruptBlock1::kErrorEnable, DecoderInterruptBlock1::kErrorStatus, 1, 0x0007, 13},
};

bool Locked(const DecoderSignal& s) { return s.present && (s.lockBits & 1) != 0; }

} // namespace

DecoderInterruptBlock1::DecoderInterruptBlock1(DecoderChipModel& chip) : chip_(chip) {}

// Finds the group whose enable or status range covers the register. For 0x050C that is the SD
// status at 0x050B with byte 1. Registers in the gaps between ranges give false and leave place
// unset, so callers must check the result first.
bool DecoderInterruptBlock1::Locate(uint16_t reg, Place* place) {
    for (unsigned g = 0; g < kGroupCount; ++g) {
        const GroupLayout& layout = kLayout[g];
        for (bool status : {false, true}) {
            const uint16_t base = status ? layout.status : layout.enable;
            if (reg >= base && reg < base + layout.bytes) {
                *place = {static_cast<Group>(g), status, static_cast<unsigned>(reg - base)};
                return true;
            }
        }
    }
    return false;
}

bool DecoderInterruptBlock1::Handles(uint16_t reg) const {
    Place place;
    return Locate(reg, &place);
}

uint8_t DecoderInterruptBlock1::Read(uint16_t reg, uint8_t) {
    Place place;
    if (!Locate(reg, &place)) return 0;
    const uint16_t value = place.status ? status_[place.group] : enable_[place.group];
    return static_cast<uint8_t>(value >> (8 * place.byte));
}

void DecoderInterruptBlock1::Written(uint16_t reg, uint8_t value) {
    Place place;
    if (!Locate(reg, &place)) return;
    const uint16_t bits = static_cast<uint16_t>(value << (8 * place.byte));
    const uint16_t mask = kLayout[place.group].bits;
    if (place.status) {
        // The shifted value has zeros in the other byte, so that byte's bits survive: 0x02 written
        // to 0x050C becomes 0x0200 and clears only SD bit 9.
        status_[place.group] = static_cast<uint16_t>(status_[place.group] & ~bits);
    } else {
        // Replaces the addressed byte alone, and the group mask then drops bits the group lacks:
        // 0xFF written to 0x050A leaves 0x0F in the high byte of the SD enables.
        const uint16_t byteMask = static_cast<uint16_t>(0xFF << (8 * place.byte));
        enable_[place.group] = static_cast<uint16_t>(((enable_[place.group] & ~byteMask) | bits) & mask);
    }
    // Needed after enable writes as well: enabling a bit that is already latched must set the
    // group's summary bit at once.
    Relatch();
}

void DecoderInterruptBlock1::Relatch() {
    // Only ever sets bits. When a group runs empty its summary bit stays until the first-level
    // status is written.
    for (unsigned g = kHd; g < kGroupCount; ++g)
        if (status_[g] & enable_[g]) status_[kFirstLevel] |= static_cast<uint16_t>(1u << kLayout[g].summaryBit);
}

void DecoderInterruptBlock1::RaiseLocked(Group group, unsigned bit) {
    if (group >= kGroupCount || bit >= 16) return;
    status_[group] = static_cast<uint16_t>(status_[group] | ((1u << bit) & kLayout[group].bits));
    Relatch();
}

void DecoderInterruptBlock1::Raise(Group group, unsigned bit) {
    chip_.Update([&] { RaiseLocked(group, bit); });
}

uint16_t DecoderInterruptBlock1::Status(Group group) {
    uint16_t value = 0;
    chip_.Update([&] { value = group < kGroupCount ? status_[group] : 0; });
    return value;
}

uint16_t DecoderInterruptBlock1::Enable(Group group) {
    uint16_t value = 0;
    chip_.Update([&] { value = group < kGroupCount ? enable_[group] : 0; });
    return value;
}

bool DecoderInterruptBlock1::InterruptPending() const {
    return (status_[kFirstLevel] & enable_[kFirstLevel] & kLayout[kFirstLevel].bits) != 0;
}

void DecoderInterruptBlock1::SignalChanged(const DecoderSignal& before, const DecoderSignal& after) {
    if (before.present != after.present || Locked(before) != Locked(after)) {
        RaiseLocked(kSd, kSdLockBit);
        RaiseLocked(kSd, kSdLevelBit);
    }
    // A signal that appears counts as found even if its component standard equals the one recorded
    // before. A change to standard 0 raises nothing.
    const bool timingFound = after.present && after.componentStandard != 0 &&
                             (!before.present || before.componentStandard != after.componentStandard);
    if (timingFound) RaiseLocked(kHd, kHdTimingBit);

    // The field rate is detected anew when a signal appears; a steady
    // signal's fields do not raise it.
    const bool rateDetected = after.present && (!before.present || before.sixtyFields != after.sixtyFields);
    if (rateDetected) RaiseLocked(kSd, kSdFieldRateBit);
}

} // namespace ocq::sim
