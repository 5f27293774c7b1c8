// The RQT3340A hybrid tuner: 13 write-only registers at the sub-addresses
// 0x00, 0x10 ... 0xC0, each written as a two-byte message {sub-address,
// value} (a longer message writes only its first value; a sub-address that
// is not a multiple of 0x10 or lies above 0xC0 is logged and ignored), and
// a plain three-byte status read.
//
//  - reset values 00 00 00 1C 04 AB 0C 04 22 FF E0 00 39 (register 0x00 first);
//  - the status read gives b0 = 0x40 (phase lock) while the oscillator runs,
//    b1 = the AGC reading in its high nibble: the level of the strongest
//    transmitter within 4 MHz of the tuned frequency, one step per 6 dBuV
//    above 30 dBuV (0-15), b2 = 0;
//  - the oscillator LO = W x 62,500 / M with W = reg 0x00 << 8 | reg 0x10
//    and M = 2^B from reg 0x40 bits 5-7 (16 for B > 3); a demodulator
//    behind it receives LO minus its own IF; no output while reg 0x30 bits
//    6-7 are set (standby) or while W is 0;
//  - the VCO (W x 62,500 Hz) runs in the sub-band reg 0x40 bits 3-4 name:
//    0 up to 538 MHz, 1 538-650, 2 650-780, 3 780-911 MHz (2 MHz of slack
//    at each edge); on another sub-band the loop does not lock: no phase
//    lock, no output;
//  - the input filter reg 0x40 bits 0-2 names passes oscillator frequencies
//    of 0 up to 97.5 MHz, 1 97.5-183, 2 181-325, 3 290-554, 4 from 550 MHz
//    (1 MHz of slack); outside it nothing reaches the mixer: no output and
//    an AGC reading of 0.
//
// The chip sits behind a gate: the board attaches it to the repeater's
// secondary bus, so it sees traffic only while the repeater is open.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqt3340ATunerChip : public I2cDevice, public RfTunerOutput {
public:
    static constexpr unsigned kRegisterCount = 13;
    static constexpr uint32_t kStepHz = 62500;
    static constexpr uint32_t kLevelWindowHz = 4000000;
    static constexpr uint8_t kStandbyBits = 0xC0;
    static constexpr uint8_t kPhaseLock = 0x40;

    struct Write {
        uint8_t subAddress;
        uint8_t value;
        bool operator==(const Write&) const = default;
    };

    explicit Rqt3340ATunerChip(const RfScene* scene = nullptr);

    uint8_t Register(uint8_t subAddress) const;
    bool Standby() const;
    // Whether the loop locks (the VCO on the sub-band it needs) and whether
    // the input filter passes the oscillator's frequency.
    bool PhaseLocked() const;
    bool FilterPasses() const;
    // The oscillator; a demodulator behind the chip receives LO minus its IF
    // (FrequencyAtIfHz).
    std::optional<uint32_t> LocalOscillatorHz() const override;
    // The chip has no IF of its own: the oscillator.
    std::optional<uint32_t> TunedFrequencyHz() const override;
    TransactionLog<Write>& Writes() { return writes_; }
    uint32_t StatusReads() const;

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    uint8_t AgcReading() const;
    // The oscillator the registers ask for, whatever the loop does.
    std::optional<uint32_t> ProgrammedOscillatorHz() const;

    const RfScene* scene_;
    mutable std::mutex mutex_;
    std::array<uint8_t, kRegisterCount> registers_;
    unsigned writeBytes_ = 0;
    uint8_t subAddress_ = 0;
    unsigned readBytes_ = 0;
    uint8_t status_[3] = {};
    uint32_t statusReads_ = 0;
    TransactionLog<Write> writes_;
};

} // namespace ocq::sim
