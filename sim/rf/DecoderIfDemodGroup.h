// The analog IF demodulator that lives in a video decoder chip's register
// space: a group of 8-bit registers at 16-bit addresses, reached over I2C
// with the register address high byte first, then data bytes (the address
// moves on after each byte).
//
// Registers of the group: 0x06B, 0x518-0x51B, 0x523, 0x580-0x5B4. Among them
//   0x580 standard code (1, 2, 4, 8, 16, 32, 64; 0x80 FM);
//   0x581 demodulator reset, held while bit 0 is set;
//   status, read-only and computed at each read (IfDemodReadings.h):
//   0x5A0 0 while a picture is locked, 1 otherwise;
//   0x5A1 the carrier offset as a signed byte in steps of 6,750/512 kHz;
//   0x5A2 the AGC (IF) level, 112 and below for a picture;
//   0x5A3 bit 0 vision carrier locked;
//   0x5A4 and 0x5B4 read-only, 0.
// Other addresses read 0. The group locks only while out of reset and
// programmed with the standard code of an analog transmitter (or FM) of the
// scene within 1 MHz of its tuner input's frequency; without an RF input it
// never locks. Every register write is logged.
//
// On its own it is an I2C chip (the demodulator bench places it on a bus);
// a decoder chip model embeds it by sending the accesses of the addresses
// the group holds to ReadRegister and WriteRegister.
#pragma once

#include <cstdint>

#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class DecoderIfDemodGroup : public I2cRegisterChip {
public:
    static constexpr uint16_t kStandard = 0x580;
    static constexpr uint16_t kReset = 0x581;
    static constexpr uint16_t kVideoStatus = 0x5A0;
    static constexpr uint16_t kAfc = 0x5A1;
    static constexpr uint16_t kAgcLevel = 0x5A2;
    static constexpr uint16_t kLockStatus = 0x5A3;
    static constexpr uint16_t kSetupC = 0x5AC;

    DecoderIfDemodGroup();

    // Whether the group holds a register address.
    static bool Holds(uint16_t reg);

    // The scene and the tuner output the demodulator sees (not owned; null
    // unbinds).
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    // What the demodulator receives now (nothing while in reset or unbound).
    Reception Receiving() const;

    // The register side for a decoder chip model that embeds the group.
    uint8_t ReadRegister(uint16_t reg);
    void WriteRegister(uint16_t reg, uint8_t value);

protected:
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    RfInput rf_;
};

} // namespace ocq::sim
