// The RQD4080 DVB-T demodulator (chip id 0x48) on the shared DSP demodulator
// model (DspDemodChip), with its boot EEPROM at 0xA2 behind its repeater.
//
// Registers by role:
//   0     chip id 0x48 (0x00 with the wrong-id switch)
//   14    download port (the pointer stays on it); 68 bit 0 going from 0
//         to 1 resets the download
//   16-18 the parameters the driver sets; 24 the automatic bits (bit 0
//         constellation and rates, bit 1 guard, bits 2 and 7 mode), bit 4
//         the offset search, bit 6 start (it reads back 0)
//   20-22 received parameters (20 bits 4-6 the offset class)
//   26    bit 4 locked, bit 6 DSP running; 28 the search state
//   30    bit 0 power down, bit 1 repeater, bit 2 boot from the EEPROM,
//         bit 3 run: bits 2 and 3 together are the EEPROM boot command,
//         bit 3 alone runs the downloaded program, neither stops the DSP
//   61    a write of 0x67 asks for the version: 62 then reads it and 63
//         echoes 0x67 while the DSP runs (no echo with the echo switch)
//   70    bit 0: the host holds the EEPROM's bus (an EEPROM boot then reads
//         nothing)
//   81-83 the PLL (fs = (M + 45) x crystal / (N + 1) / (P + 4)); 134-135
//         the IF rotation word (IF = word x fs / 2^15, fs added below 0);
//         136-137 bandwidth word B (bandwidth = fs x 224 / B)
//   162   the carrier's level in dBuV (0 without a carrier)
//   194   bits 2-3 the VBER period; 200-202 the VBER count, scaled so that
//         the driver's scaling of the period gives BER x 10^7; 214 bit 1
//         count valid (while locked)
#pragma once

#include "sim/demods/DspDemodChip.h"

namespace ocq::sim {

class Rqd4080Chip : public DspDemodChip {
public:
    static constexpr uint8_t kChipId = 0x48;
    static constexpr uint8_t kRegChipId = 0;
    static constexpr uint8_t kRegDownloadPort = 14;
    static constexpr uint8_t kRegTpsMode = 16;
    static constexpr uint8_t kRegTpsLp = 17;
    static constexpr uint8_t kRegTpsHp = 18;
    static constexpr uint8_t kRegRxMode = 20;
    static constexpr uint8_t kRegRxLp = 21;
    static constexpr uint8_t kRegRxHp = 22;
    static constexpr uint8_t kRegAcquisition = 24;
    static constexpr uint8_t kRegStatus = 26;
    static constexpr uint8_t kRegSearchState = 28;
    static constexpr uint8_t kRegControl = 30;
    static constexpr uint8_t kRegVersionQuery = 61;
    static constexpr uint8_t kRegVersion = 62;
    static constexpr uint8_t kRegVersionEcho = 63;
    static constexpr uint8_t kRegOutput = 68;
    static constexpr uint8_t kRegBootAccess = 70;
    static constexpr uint8_t kRegPllM = 82;
    static constexpr uint8_t kRegPllNp = 83;
    static constexpr uint8_t kRegIfWord = 134;
    static constexpr uint8_t kRegBandwidthB = 136;
    static constexpr uint8_t kRegLevel = 162;
    static constexpr uint8_t kRegVberPeriod = 194;
    static constexpr uint8_t kRegVberCount = 200;
    static constexpr uint8_t kRegVberStatus = 214;
    static constexpr uint32_t kDefaultCrystalHz = 16000000;

    explicit Rqd4080Chip(uint32_t crystalHz = kDefaultCrystalHz);

    // The sample clock and IF the registers set (0 while they set none).
    uint32_t SampleClockHz() const;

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

private:
    const uint32_t crystalHz_;
    std::atomic<uint8_t> lastOutput_{0};
};

} // namespace ocq::sim
