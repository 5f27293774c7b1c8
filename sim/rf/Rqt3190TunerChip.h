// The RQT3190 satellite PLL tuner: ten registers written as one block from
// sub-address 0 (a write of up to 11 bytes: the sub-address 0x00 and the
// values), and a plain two-byte status read.
//
//   r0: bits 2, 3, 6, 7 all set is the standby form (no output);
//   r1: bits 5-7 the step code (0 = 2 MHz, 1 = 1 MHz, 2 = 500 kHz,
//       3 = 250 kHz, 4 = 125 kHz, 5-7 = 1 MHz), bits 0-4 the band code;
//   r2, r3: the divider N = r2 << 7 | r3 >> 1; the first IF at the output
//       is N x step;
//   r4, r6-r9: the operating values 0xFF, 0x03, 0x80, 0x1A, 0xD4;
//   r5: bit 0 the RF attenuator, bits 1-7 the operating value 0x0E.
// The loop locks only when the band code names the VCO band that reaches
// the synthesised frequency (the chip's own band edges) and the fixed
// registers hold their operating values; otherwise there is no output.
// The status's first byte has bit 6 (phase lock) while the loop is locked;
// bits 5-6 of the second give the level (0-3) of the strongest DVB-S carrier
// of the scene within 10 MHz of the IF, one lower with the attenuator on.
// The tuner hands the IF to the demodulator behind it (an RfTunerOutput of
// the first IF). Every write transfer is logged.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqt3190TunerChip : public I2cDevice, public RfTunerOutput {
public:
    static constexpr size_t kRegisters = 10;
    static constexpr uint32_t kLevelWindowHz = 10000000;

    void SetRfInput(const RfScene* scene);

    // The IF the tuner stands on; none before a block or in standby.
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override { return TunedFrequencyHz(); }
    std::optional<uint32_t> FrequencyAtIfHz(uint32_t) const override { return TunedFrequencyHz(); }

    std::array<uint8_t, kRegisters> Registers() const;
    bool Standby() const;
    bool Attenuator() const;
    uint8_t Level() const;
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    bool PhaseLockedLocked() const;
    std::optional<uint32_t> IfHzLocked() const;
    uint8_t LevelLocked() const;

    mutable std::mutex mutex_;
    const RfScene* scene_ = nullptr;
    std::array<uint8_t, kRegisters> regs_{};
    bool programmed_ = false;
    bool writing_ = false;
    size_t readIndex_ = 0;
    std::vector<uint8_t> pending_;
    TransactionLog<std::vector<uint8_t>> transfers_;
};

} // namespace ocq::sim
