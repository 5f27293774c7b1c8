// The video registers of the variant-1 decoder chip: the decoding core
// (0x0090..0x010B), the scaler (0x0180..0x01DC, 0x0200..0x0235,
// 0x0320..0x032D, 0x0401..0x040B, 0x0430..0x0447), the stream port (0x0018,
// 0x0570..0x057B) and the output unit with its formatter (0x0040..0x006C,
// 0x04B1..0x04D6, 0x04FC, 0x05B0). Their bytes are stored and every write is
// logged, as for any register of the chip; bits the chip only takes (the
// output strobe 0x0047 bit 0, the field-rate values 0x0056 bits 3..0 and
// 0x0057 bits 7..4, the output pin 0x04B1 bit 6) read 0.
//
// The lock mode (0x00E7 bit 0) switches where the chip reports the video
// status: with it off, the signal, standard and lock registers 0x00CC,
// 0x00CE and 0x00CF answer the signal and the lock-mode status 0x00EC reads
// 0; with it on, 0x00EC answers and the other three read 0.
//
// The chip decodes the input that its formatter's format code (0x0040 bits
// 5..0) selects. A board or test that wires the chip's connectors attaches
// a signal to each connector's code (SetInputSignal); the chip then carries
// the signal of the selected code, and none for a code nothing is attached
// to. Until a signal is attached that way, the chip carries the signal
// SetSignal gives whatever is selected.
//
// The core decodes the signal as its detection allows: automatically
// (0x00B0 bits 1..0 not 0, 1 out of reset) as it comes; with the standard forced, a line
// family (0x0091 bit 6: 1 for 525 lines, 60 fields) other than the signal's
// holds no field (sync pulses only: signal status 2, lock bits 0x02, no
// detection, no lock in 0x00EC), and a forced standard value (0x00A2 bits
// 6..4, the chip's numbering of the detected value in 0x00CE bits 4..2)
// other than the signal's finds no colour (0x00CE bits 1..0 read 0).
#pragma once

#include <cstdint>
#include <map>

#include "sim/decoder/DecoderChipModel.h"

namespace ocq::sim {

class DecoderVideoBlock1 final : public DecoderModelBlock {
public:
    static constexpr uint16_t kStrobe = 0x0047, kFieldRateLow = 0x0056, kFieldRateHigh = 0x0057;
    static constexpr uint16_t kOutputPins = 0x04B1;
    static constexpr uint8_t kLockModeActive = 0x01;
    static constexpr uint16_t kLineFamily = 0x0091, kForcedStandard = 0x00A2, kDetectionMode = 0x00B0;

    explicit DecoderVideoBlock1(DecoderChipModel& chip) : chip_(chip) {}

    static constexpr uint16_t kFormat = 0x0040;
    static constexpr uint8_t kFormatCodeMask = 0x3F;

    // True while the chip's lock mode is on.
    bool LockModeActive() const;
    // The signal at the connector the format code stands for.
    void SetInputSignal(uint8_t formatCode, const DecoderSignal& signal);

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override;
    uint8_t Read(uint16_t reg, uint8_t stored) override;
    void Written(uint16_t reg, uint8_t value) override;

private:
    enum class Forcing { Decoded, NoColour, NoField };
    // What the forced standard, if any, leaves of the chip's signal.
    Forcing ForcingOfSignal() const;
    uint8_t AsForced(uint16_t reg, uint8_t stored) const;

    // Hands the selected code's signal to the chip (under its lock).
    void ApplySelected();

    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    std::map<uint8_t, DecoderSignal> inputs_;
    int applied_ = -1; // the format code whose signal the chip carries
};

} // namespace ocq::sim
