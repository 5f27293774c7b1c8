// 8VSB/QAM demodulator B: the shared register model (VsbQamChip) with one
// register file, a reset input (low holds the chip in reset) and an I2C
// repeater: register 0xF3 bit 0 opens the gate of the devices behind it.
//
// Registers by role: 0xF4 mode (0 8VSB, else QAM); 0x85 QAM order control
// (0x0110 the chip finds the order, 0x0100 64QAM, 0x0101 256QAM); 0xF0
// status (bits 0-7 the QAM equaliser error, bit 8 256QAM, bit 13 QAM lock);
// 0x40 bit 0 8VSB lock; 0xF1 SNR (bit 15 valid, bits 0-9 the 8VSB SNR
// code); 0xAC error-counter set-up, 0xB7 error count; 0xF5 soft reset; 0xF2
// power-down (1 standby); 0x87 and 0x88 bits 0-11 the upper and lower half
// of a 24-bit IF word (the IF x 2^24 / 49.38 MHz, the clock of A).
#pragma once

#include "sim/demods/VsbQamChip.h"
#include "sim/i2c/I2cGate.h"

namespace ocq::sim {

class VsbDemodBChip : public VsbQamChip {
public:
    static constexpr uint8_t kRegVsbLock = 0x40;
    static constexpr uint8_t kRegOrderControl = 0x85;
    static constexpr uint8_t kRegIfHigh = 0x87;
    static constexpr uint8_t kRegIfLow = 0x88;
    static constexpr uint8_t kRegCounterSetup = 0xAC;
    static constexpr uint8_t kRegCount = 0xB7;
    static constexpr uint8_t kRegStatus = 0xF0;
    static constexpr uint8_t kRegSnr = 0xF1;
    static constexpr uint8_t kRegPowerDown = 0xF2;
    static constexpr uint8_t kRegRepeater = 0xF3;
    static constexpr uint8_t kRegMode = 0xF4;
    static constexpr uint8_t kRegSoftReset = 0xF5;
    static constexpr uint16_t kStatus256Qam = 0x0100;
    static constexpr uint16_t kStatusQamLock = 0x2000;

    VsbDemodBChip();

    // The gate to attach a tuner behind (open while 0xF3 bit 0 is set).
    const I2cGate& Repeater() const { return repeater_; }

protected:
    void OnRegisterWritten(unsigned port, uint8_t reg, uint16_t value) override;
    void OnPowerOn() override { repeater_.Close(); }

private:
    I2cGate repeater_;
};

} // namespace ocq::sim
