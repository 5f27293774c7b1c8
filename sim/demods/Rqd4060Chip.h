// The RQD4060 DVB-T demodulator on the shared DSP demodulator model
// (DspDemodChip), with its boot EEPROM at 0xA2 behind its repeater.
//
// Registers by role:
//   0x01  bits 0-2 "not set" (the chip finds constellation and rates, guard,
//         mode itself), bit 6 start; 0x02/0x03 the parameters the driver
//         sets (0x02 bits 0-1 constellation, 2-3 guard, 4 mode; 0x03 bits
//         0-2 high-priority rate, 3-5 low-priority rate)
//   0x04/0x05 received parameters in the same places, with the offset code
//         (0x04 bit 7, 0x05 bits 7 and 6 from the high bit down)
//   0x06  bits 0-3 locked, bit 5 DSP running; 0x10 the search state
//   0x07  bit 0 power down, bit 1 repeater, bit 2 the EEPROM boot command,
//         bit 3 run the downloaded program; bits 6-7 the repeater speed
//   0x11  a write of 0x67 asks for the version, which 0x14 then reads while
//         the DSP runs (0 with the echo switch)
//   0x23-0x26 the VBER count BER x 10^7 (0x24 high byte ... 0x26 low byte)
//   0x31-0x35 bandwidth word A (bandwidth = A x 10.5 MHz / 2^26)
//   0x3B-0x42 output bits and lines (plain registers)
//   0x4D-0x4E the IF word, high byte first (IF = bits 0-14 x 6 MHz / 4096)
//   0x52  three times the carrier's level in dBuV (0 without a carrier, at
//         most 255); 0x55 a plain register
//   0x57  a write resets the download; 0x58 the download port (the pointer
//         stays on it)
#pragma once

#include "sim/demods/DspDemodChip.h"

namespace ocq::sim {

class Rqd4060Chip : public DspDemodChip {
public:
    static constexpr uint8_t kRegControl = 0x01;
    static constexpr uint8_t kRegTpsA = 0x02;
    static constexpr uint8_t kRegTpsB = 0x03;
    static constexpr uint8_t kRegRxA = 0x04;
    static constexpr uint8_t kRegRxB = 0x05;
    static constexpr uint8_t kRegStatus = 0x06;
    static constexpr uint8_t kRegHost = 0x07;
    static constexpr uint8_t kRegSearchState = 0x10;
    static constexpr uint8_t kRegVersionQuery = 0x11;
    static constexpr uint8_t kRegVersion = 0x14;
    static constexpr uint8_t kRegVber = 0x23;
    static constexpr uint8_t kRegVberHigh = 0x24;
    static constexpr uint8_t kRegVberMid = 0x25;
    static constexpr uint8_t kRegVberLow = 0x26;
    static constexpr uint8_t kRegBandwidth = 0x31;
    static constexpr uint8_t kRegOutputBits = 0x3B;
    static constexpr uint8_t kRegIfWord = 0x4D;
    static constexpr uint8_t kRegStrengthA = 0x52;
    static constexpr uint8_t kRegStrengthB = 0x55;
    static constexpr uint8_t kRegDownloadAddress = 0x57;
    static constexpr uint8_t kRegDownloadPort = 0x58;

    Rqd4060Chip();

protected:
    uint8_t PowerOnValue(uint16_t reg) const override;
    bool PoweredDown() const override;
    bool OffsetSearchOn() const override;
    std::optional<uint32_t> IfHz() const override;
    std::optional<uint32_t> BandwidthHz() const override;
    OfdmSetting Setting() const override;
    bool IsPort(uint16_t reg) const override { return reg == kRegDownloadPort; }
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;
};

} // namespace ocq::sim
