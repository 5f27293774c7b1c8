// 8VSB/QAM demodulator A: the shared register model (VsbQamChip) with two
// register files, at the chip's address (base, port 0) and at base + 2
// (port 1), a power-down input (high holds the chip off) and a reset input
// (low holds it in reset); no I2C repeater.
//
// Registers at base, by role: 0xF6 mode (0 8VSB, 1 QAM); 0xF0 status (bit 0
// 256QAM, bit 8 QAM lock); 0x5E bit 0 8VSB lock; 0xF2 SNR (bit 15 valid,
// bits 0-9 the 8VSB SNR code); 0xF1 the QAM equaliser error (16 bits);
// 0xBE error-counter set-up, 0xCB error count; 0xF7 soft reset; 0xF4
// power-down (1 standby); 0x38:0x39 the IF word (the IF x 2^32 / 49.38 MHz).
#pragma once

#include "sim/demods/VsbQamChip.h"

namespace ocq::sim {

class VsbDemodAChip : public VsbQamChip {
public:
    static constexpr unsigned kBasePort = 0;
    static constexpr unsigned kSecondPort = 1;   // at the address + 2
    static constexpr uint8_t kSecondAddressOffset = 2;

    static constexpr uint8_t kRegVsbLock = 0x5E;
    static constexpr uint8_t kRegIfHigh = 0x38;
    static constexpr uint8_t kRegIfLow = 0x39;
    static constexpr uint8_t kRegCounterSetup = 0xBE;
    static constexpr uint8_t kRegCount = 0xCB;
    static constexpr uint8_t kRegStatus = 0xF0;
    static constexpr uint8_t kRegEqualizerError = 0xF1;
    static constexpr uint8_t kRegSnr = 0xF2;
    static constexpr uint8_t kRegPowerDown = 0xF4;
    static constexpr uint8_t kRegMode = 0xF6;
    static constexpr uint8_t kRegSoftReset = 0xF7;
    static constexpr uint16_t kStatus256Qam = 0x0001;
    static constexpr uint16_t kStatusQamLock = 0x0100;

    VsbDemodAChip();
};

} // namespace ocq::sim
