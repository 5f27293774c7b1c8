// The OFDM demodulator of the ISDB-T front end: a file of 8-bit registers
// behind a one-byte sub-address (auto-incrementing), behind the ISDB-T PLL.
//
// The chip runs its acquisition once its set-up is complete, that is once
// the last register of its set-up list (0xC5) has been written. From then
// on it is locked while the reception model locks it to an ISDB-T
// transmitter within 250 kHz of where the tuner in front of it stands:
//   0x32  bits 0-3 the acquisition state: 0x3 searching, 0xB locked (bit 3);
//   0x36  level figure s = 100 - level (dBuV), 0..255, of an ISDB-T carrier
//         within 3 MHz; 0xFF without one;
//   0x60  readout control: while it holds 1, 0x61-0x65 show the latched
//         measurement (0x64/0x65 a 16-bit word whose upper six bits are the
//         quality, 1.5 x the carrier's C/N in dB, at most 63); otherwise,
//         and without lock, they read 0.
// Every register write and every write transfer is logged (the set-up pairs
// among them). Fault switches: never lock; NAK on a register (NakRegister).
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/rf/CarrierFeed.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class IsdbOfdmDemodChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegLock = 0x32,
        kRegLevel = 0x36,
        kRegReadout = 0x60,
        kRegQualityHigh = 0x64,
        kRegQualityLow = 0x65,
        kRegLastSetUp = 0xC5,
    };
    static constexpr uint8_t kStateSearching = 0x03;
    static constexpr uint8_t kStateLocked = 0x0B;
    static constexpr uint32_t kLockWindowHz = 250000;
    static constexpr uint32_t kLevelWindowHz = 3000000;

    IsdbOfdmDemodChip(const RfScene& scene, const RfTunerOutput& tuner);

    bool SetUp() const { return setUp_.load(); }
    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    void SetNeverLocks(bool never) { neverLocks_.store(never); }

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    Reception Receiving(uint32_t windowHz) const;

    const RfScene& scene_;
    const RfTunerOutput& tuner_;
    std::atomic<bool> setUp_{false};
    std::atomic<bool> neverLocks_{false};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
