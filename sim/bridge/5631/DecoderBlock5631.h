// The analog decoder block of bridge model 5631 as far as its decoder chip
// object reaches it (BAR0 + 0xFF000): the control register 0x000, whose bits
// 1..4 power the block up (value 11) and down. Every access is logged by the
// block (Log()).
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class DecoderBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0xFF000;
    static constexpr uint32_t kControl = 0x000;
    static constexpr uint32_t kPowerShift = 1;
    static constexpr uint32_t kPowerMask = 0xF;
    static constexpr uint32_t kPowerUp = 11;

    DecoderBlock5631();

    uint32_t Control() const { return Reg(kControl).Value(); }
    // The value of bits 1..4 of the control register.
    uint32_t PowerField() const { return (Control() >> kPowerShift) & kPowerMask; }
};

} // namespace ocq::sim
