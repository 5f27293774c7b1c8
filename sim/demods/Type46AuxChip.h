// The satellite tuner chip of front-end type 46, behind demodulator C's I2C
// repeater at the path's tuner address: 8-bit registers 0x00-0x08 and 0x0F
// behind a one-byte sub-address (others are refused). Registers 0-1 (high
// byte first) hold the frequency word; the chip places word x 1011 kHz at
// its output (nothing while the word is 0). 0x0F bit 7 holds the chip in
// standby, set out of power-on: nothing reaches the output until it is
// cleared. Every write is logged.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Type46AuxChip : public I2cRegisterChip, public RfTunerOutput {
public:
    static constexpr uint32_t kStepHz = 1011000;
    static constexpr uint8_t kRegLast = 0x08;
    static constexpr uint8_t kRegControl = 0x0F;

    static constexpr uint8_t kStandbyBit = 0x80;

    Type46AuxChip() : I2cRegisterChip(1, true) { SetRegister(kRegControl, kStandbyBit); }

    std::optional<uint32_t> TunedFrequencyHz() const override {
        if (GetRegister(kRegControl) & kStandbyBit) return std::nullopt;
        const uint32_t word = (GetRegister(0) << 8) | GetRegister(1);
        const uint64_t hz = (uint64_t)word * kStepHz;
        if (word == 0 || hz > UINT32_MAX) return std::nullopt;
        return (uint32_t)hz;
    }
    // A direct-conversion tuner: the RF it stands on is what every
    // demodulator behind it sees.
    std::optional<uint32_t> LocalOscillatorHz() const override { return TunedFrequencyHz(); }
    std::optional<uint32_t> FrequencyAtIfHz(uint32_t) const override { return TunedFrequencyHz(); }

protected:
    bool AcceptsRegister(uint16_t reg) const override { return reg <= kRegLast || reg == kRegControl; }
};

} // namespace ocq::sim
