/*
 * Holds the whole register window in a byte array, with the interrupt state living in those same
 * bytes. Written, RaiseLocked and Set each end in Relatch, which turns sources into pending
 * groups. The field clock's handler and SignalChanged feed their sources in through RaiseLocked.
 */
#include "sim/decoder/DecoderInterruptBlock3.h"

namespace ocq::sim {

namespace {

constexpr uint8_t kGroup1Sources = 0x45; // lock, field, standard
constexpr uint8_t kGroup2Source = 0x01;

bool Locked(const DecoderSignal& s) { return s.present && (s.lockBits & 1) != 0; }

} // namespace

// The clock runs this handler inside the chip's Update, so it calls RaiseLocked directly rather
// than Raise.
DecoderInterruptBlock3::DecoderInterruptBlock3(DecoderChipModel& chip)
    : chip_(chip), fields_(chip, [this] { RaiseLocked(kSourceStatus, 1u << kFieldBit); }) {}

bool DecoderInterruptBlock3::IsStatus(uint16_t reg) {
    return reg == kFirstStatus || reg == kGroupPending || reg == kSourceStatus || reg == kGroup2Status;
}

bool DecoderInterruptBlock3::Handles(uint16_t reg) const { return reg >= kFirst && reg <= kLast; }

uint8_t DecoderInterruptBlock3::Read(uint16_t reg, uint8_t) { return At(reg); }

void DecoderInterruptBlock3::Written(uint16_t reg, uint8_t value) {
    if (IsStatus(reg)) {
        // With 0x45 latched, writing 0x04 leaves 0x41.
        At(reg) = static_cast<uint8_t>(At(reg) & ~value);
    } else {
        At(reg) = value;
    }
    Relatch();
}

void DecoderInterruptBlock3::Relatch() {
    // The hold register bypasses the source enables: a non-zero value there marks group 1 pending
    // even with 0x05C9 at zero.
    if ((At(kSourceStatus) & At(kSourceEnable) & kGroup1Sources) || At(kHold)) At(kGroupPending) |= kGroup1;
    if (At(kGroup2Status) & At(kGroup2Enable) & kGroup2Source) At(kGroupPending) |= kGroup2;
}

void DecoderInterruptBlock3::RaiseLocked(uint16_t reg, uint8_t bits) {
    // At does not check its index, so this test keeps registers outside the window from reaching
    // past the array.
    if (!Handles(reg)) return;
    At(reg) |= bits;
    Relatch();
}

void DecoderInterruptBlock3::Raise(uint16_t reg, uint8_t bits) {
    chip_.Update([&] { RaiseLocked(reg, bits); });
}

void DecoderInterruptBlock3::Set(uint16_t reg, uint8_t value) {
    chip_.Update([&] {
        if (!Handles(reg)) return;
        // Stores the value as given even in a status register, where a bus write would clear bits
        // instead.
        At(reg) = value;
        Relatch();
    });
}

uint8_t DecoderInterruptBlock3::Value(uint16_t reg) {
    uint8_t value = 0;
    chip_.Update([&] { value = Handles(reg) ? At(reg) : 0; });
    return value;
}

uint64_t DecoderInterruptBlock3::Fields() {
    uint64_t value = 0;
    chip_.Update([&] { value = fields_.Fields(); });
    return value;
}

bool DecoderInterruptBlock3::InterruptPending() const {
    const uint8_t pending = At(kGroupPending) & At(kGroupEnable);
    return (pending & (kGroup1 | kGroup2)) != 0;
}

void DecoderInterruptBlock3::SignalChanged(const DecoderSignal& before, const DecoderSignal& after) {
    if (before.present != after.present || Locked(before) != Locked(after) || before.lockValue != after.lockValue)
        RaiseLocked(kSourceStatus, 1u << kLockBit);
    const bool standardChanged = after.present && (!before.present || before.standard != after.standard ||
                                                   before.sixtyFields != after.sixtyFields);
    if (standardChanged) RaiseLocked(kSourceStatus, 1u << kStandardBit);
    // Passed on for every change, including a lost signal, because this is how the clock learns to
    // stop.
    fields_.SignalChanged(after);
}

} // namespace ocq::sim
