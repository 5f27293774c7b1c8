// The interrupt block of the variant-3 decoder chip, 0x05C0..0x05E3:
//  - 0x05C1: group enables (bit 0 group 1, bit 3 group 2);
//  - 0x05C9: group-1 source enables (bit 0 lock, bit 2 field, bit 6
//    standard), 0x05D5 bit 0: the group-2 source enable;
//  - 0x05CB: group-1 source status (bit 0 the lock changed, bit 2 a field,
//    bit 6 the standard changed; bits 1, 3..5 latch only when raised);
//    0x05D6 bit 0: the group-2 source;
//  - 0x05C3: which group is pending (bit 0, bit 3): latched while the group
//    has an enabled source pending, or, for group 1, while 0x05CC (further
//    status that holds the group) is non-zero;
//  - 0x05C2: a first-level status the block only latches when raised.
// 0x05C2, 0x05C3, 0x05CB and 0x05D6 are write-1-to-clear (a cleared group
// bit latches again at once while the group is still pending); the other
// registers store what is written. A source bit latches whether or not it
// is enabled. The chip's interrupt line is asserted while an enabled group
// is pending.
//
// The chip's own sources, from the signal at the selected input: bit 2
// every field of a present signal (50 or 60 a second on the clock), bit 0
// when the lock changes (the signal comes or goes, its lock bit or its lock
// value changes), bit 6 when a present signal's standard or field rate
// changes or a signal appears.
#pragma once

#include <cstdint>

#include "sim/decoder/DecoderChipModel.h"
#include "sim/decoder/DecoderFieldClock.h"

namespace ocq::sim {

class DecoderInterruptBlock3 final : public DecoderModelBlock {
public:
    static constexpr uint16_t kFirst = 0x05C0, kLast = 0x05E3;
    static constexpr uint16_t kGroupEnable = 0x05C1, kFirstStatus = 0x05C2, kGroupPending = 0x05C3,
                              kSourceEnable = 0x05C9, kSourceStatus = 0x05CB, kHold = 0x05CC,
                              kGroup2Enable = 0x05D5, kGroup2Status = 0x05D6;
    static constexpr unsigned kLockBit = 0, kFieldBit = 2, kStandardBit = 6;
    static constexpr uint8_t kGroup1 = 0x01, kGroup2 = 0x08;

    explicit DecoderInterruptBlock3(DecoderChipModel& chip);
    DecoderInterruptBlock3(const DecoderInterruptBlock3&) = delete;
    DecoderInterruptBlock3& operator=(const DecoderInterruptBlock3&) = delete;

    // Latches status bits of a status register (0x05C2, 0x05CB, 0x05D6) as
    // their sources would, or sets any other register of the block.
    void Raise(uint16_t reg, uint8_t bits);
    void Set(uint16_t reg, uint8_t value);
    uint8_t Value(uint16_t reg);
    // Fields signalled since the block was made.
    uint64_t Fields();

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override;
    uint8_t Read(uint16_t reg, uint8_t stored) override;
    void Written(uint16_t reg, uint8_t value) override;
    void SignalChanged(const DecoderSignal& before, const DecoderSignal& after) override;
    bool InterruptPending() const override;

private:
    static bool IsStatus(uint16_t reg);
    uint8_t& At(uint16_t reg) { return registers_[reg - kFirst]; }
    uint8_t At(uint16_t reg) const { return registers_[reg - kFirst]; }
    void RaiseLocked(uint16_t reg, uint8_t bits);
    // Latches the group bits of 0x05C3 of the groups still pending.
    void Relatch();

    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    uint8_t registers_[kLast - kFirst + 1] = {};
    DecoderFieldClock fields_;
};

} // namespace ocq::sim
