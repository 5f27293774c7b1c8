// The analog front end of the 5631's decoder block (BAR0 + 0x200000): the
// input multiplexer and three ADCs ahead of the video core.
//   0x000-0x07C  stored (sequence flags, channel settings, ADC enable and
//                power-down bits, multiplexer, detector, gains, ...);
//   0x0C0-0x0CC  read-only: calibration readings of measurement channels
//                0..3, in bits 0..9 while 0x034 bit 12 is 0 (phase A) and in
//                bits 16..25 while it is 1 (phase B);
//   0x0D8        read-only: the level detector, bits 0..9, measuring the
//                first (0x044 bit 4 = 0) or second connection of the
//                selected connection's channel (A: 1, 0x20; B: 2, 0x40);
//   0x0FC..0xFFC 0xFFC reads the block's identification.
// The selected connection is decoded from the multiplexer registers the
// connection sequences write (0x040, 0x044 bit 0, 0x004); it carries a
// signal only once its sequence completed (0x000 bit 0 set), the common ADC
// enable (0x014 bits 28..30) is on and the ADCs it needs are powered
// (0x020 bit 16 ADC 0, 0x020 bit 0 ADC 1, 0x024 bit 16 ADC 2).
// Fault switch: FailCalibrationAttempts(n) makes the next n measurements
// (each counted when 0x034 bit 12 goes from 0 to 1) read phase-B values of
// 0, which no calibration accepts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/bridge/5631/DecoderInputs5631.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class FrontEndBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x200000;
    static constexpr uint32_t kControl = 0x000;
    static constexpr uint32_t kChannel0 = 0x004;
    static constexpr uint32_t kAdcCommon = 0x014;
    static constexpr uint32_t kAdcPower01 = 0x020;
    static constexpr uint32_t kAdcPower2 = 0x024;
    static constexpr uint32_t kCalibration = 0x034;
    static constexpr uint32_t kInputSelect = 0x040;
    static constexpr uint32_t kDetector = 0x044;
    static constexpr uint32_t kConfiguration = 0x05C;
    static constexpr uint32_t kGain = 0x060;
    static constexpr uint32_t kReading0 = 0x0C0;
    static constexpr uint32_t kSignalLevel = 0x0D8;
    static constexpr uint32_t kIdentification = 0xFFC;
    static constexpr uint32_t kIdentificationValue = 0xA2000100;

    explicit FrontEndBlock5631(const DecoderInputs5631& inputs);

    // The connection the multiplexer is set to (0: none or mid-sequence).
    uint32_t SelectedConnection() const;
    // The selected connection when its ADCs are powered, else 0.
    uint32_t ActiveConnection() const;
    // The ADC mask (bit 0 ADC 0, bit 1 ADC 1, bit 2 ADC 2) a connection needs.
    static uint32_t AdcsOf(uint32_t connection);
    bool AdcPowered(unsigned adc) const;

    // Fault switch, see above.
    void FailCalibrationAttempts(unsigned count);
    // The phase-A and phase-B readings of a channel in a configuration.
    static uint32_t ReadingA(unsigned channel, unsigned configuration);
    static uint32_t ReadingB(unsigned channel, unsigned configuration);

    // Called after a write that may change the active connection.
    void SetOnChange(std::function<void()> onChange);

protected:
    uint32_t Read32(uint32_t offset) override;
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    uint32_t Reading(unsigned channel);
    uint32_t Level();

    const DecoderInputs5631& inputs_;
    mutable std::mutex mutex_;
    std::function<void()> onChange_;
    unsigned failuresLeft_ = 0;
    bool failingAttempt_ = false;
    bool phaseB_ = false;
};

} // namespace ocq::sim
