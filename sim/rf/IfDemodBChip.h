// A stand-alone analog IF demodulator chip on I2C with 8-bit registers (a
// sub-address byte, then data bytes; the address moves on after each byte)
// and a reset input on a GPIO line of the bridge.
//
//   0x00 standard code (1, 2, 4, 8, 16, 32, 64; 0x80 FM);
//   0x01 demodulator reset, held while bit 0 is set;
//   0x3E bit 0 set at power-on (the output is not selected);
//   status, read-only and computed at each read (IfDemodReadings.h):
//   0x24 video level, 20 and up for a picture;
//   0x25 AFC: the carrier offset in steps of 6,750/512 kHz as a 7-bit two's
//        complement value;
//   0x26 bits 0-2 all set while the vision carrier is locked;
//   0x27 IF level, 112 and below for a picture;
//   0x28 AGC level x 3 (the AGC level is the IF level / 3).
// While the reset line is low the chip is silent (it acknowledges nothing)
// and held in reset: its registers go back to their power-on values. It
// locks only while out of reset and programmed with the standard code of an
// analog transmitter (or FM) of the scene within 1 MHz of its tuner input's
// frequency. Every register write is logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class IfDemodBChip : public I2cRegisterChip {
public:
    static constexpr uint8_t kStandard = 0x00;
    static constexpr uint8_t kReset = 0x01;
    static constexpr uint8_t kVideoLevel = 0x24;
    static constexpr uint8_t kAfc = 0x25;
    static constexpr uint8_t kLockStatus = 0x26;
    static constexpr uint8_t kIfLevel = 0x27;
    static constexpr uint8_t kAgcLevel = 0x28;
    static constexpr uint8_t kOutputControl = 0x3E;
    static constexpr uint8_t kLockBits = 0x07;

    IfDemodBChip();

    // The scene and the tuner output the demodulator sees (not owned; null
    // unbinds).
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    // Wires the reset input to a GPIO pin (the pins outlive the chip's use).
    void SetResetLine(GpioPins& pins, unsigned pin);
    // Whether the reset line holds the chip now.
    bool HeldInReset() const;
    Reception Receiving() const;

    bool OnAddress(bool read) override;

protected:
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();

    mutable std::mutex mutex_;
    RfInput rf_;
    GpioPins* resetPins_ = nullptr;
    unsigned resetPin_ = 0;
};

} // namespace ocq::sim
