// The interrupt unit of the variant-1 decoder chip: a first level of 14
// status bits (0x0502, 16 bits, least significant byte first) with its
// enable register (0x0500), and four groups whose pending, enabled bits are
// summarised in first-level bits 3 (HD: enable 0x0506, status 0x0507),
// 4 (SD: 0x0509 and 0x050B, 16 bits each), 5 (DC: 0x050F, 0x0510) and
// 13 (errors: 0x0512, 0x0513).
//
// A status bit latches whether or not it is enabled; writing a 1 into a
// status bit clears it (each byte clears the bits set in it). A summary bit
// latches when its group has an enabled bit pending and a write clears it
// only once the group has none left. The chip's interrupt line is asserted
// while an enabled first-level bit is pending.
//
// The chip's own sources, from the input signal the test sets:
//  - SD bit 6 when the detected field rate changes: a signal appears (with
//    its rate of 50 or 60 fields a second) or a present signal's rate
//    changes; the fields of a steady signal raise nothing;
//  - SD bits 1 and 5 when the lock changes (the signal comes or goes, or its
//    lock bit changes);
//  - HD bit 1 when a component signal's timing is found (a present signal
//    gets a component standard, or another one).
// Raise latches any bit, for the board's other sources (first-level bits 10
// and 11 are the infrared area's).
#pragma once

#include <cstdint>

#include "sim/decoder/DecoderChipModel.h"

namespace ocq::sim {

class DecoderInterruptBlock1 final : public DecoderModelBlock {
public:
    enum Group : unsigned { kFirstLevel, kHd, kSd, kDc, kErrors, kGroupCount };

    static constexpr uint16_t kFirstEnable = 0x0500, kFirstStatus = 0x0502;
    static constexpr uint16_t kHdEnable = 0x0506, kHdStatus = 0x0507;
    static constexpr uint16_t kSdEnable = 0x0509, kSdStatus = 0x050B;
    static constexpr uint16_t kDcEnable = 0x050F, kDcStatus = 0x0510;
    static constexpr uint16_t kErrorEnable = 0x0512, kErrorStatus = 0x0513;
    // The chip's own sources.
    static constexpr unsigned kSdFieldRateBit = 6, kSdLockBit = 1, kSdLevelBit = 5, kHdTimingBit = 1;
    static constexpr unsigned kIrOutBit = 10, kIrInBit = 11;

    explicit DecoderInterruptBlock1(DecoderChipModel& chip);
    DecoderInterruptBlock1(const DecoderInterruptBlock1&) = delete;
    DecoderInterruptBlock1& operator=(const DecoderInterruptBlock1&) = delete;

    // Latches a status bit as its source would (bits beyond the group's are
    // ignored).
    void Raise(Group group, unsigned bit);
    uint16_t Status(Group group);
    uint16_t Enable(Group group);

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override;
    uint8_t Read(uint16_t reg, uint8_t stored) override;
    void Written(uint16_t reg, uint8_t value) override;
    void SignalChanged(const DecoderSignal& before, const DecoderSignal& after) override;
    bool InterruptPending() const override;

private:
    struct Place {
        Group group;
        bool status;   // the status register (else the enable register)
        unsigned byte; // 0 low, 1 high
    };
    static bool Locate(uint16_t reg, Place* place);

    void RaiseLocked(Group group, unsigned bit);
    // Latches the summary bit of every group with an enabled bit pending.
    void Relatch();

    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    uint16_t enable_[kGroupCount] = {};
    uint16_t status_[kGroupCount] = {};
};

} // namespace ocq::sim
