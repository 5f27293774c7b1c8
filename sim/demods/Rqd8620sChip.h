// The RQD8620S ISDB-T channel demodulator: 8-bit registers behind a
// one-byte sub-address (auto-incrementing), three files of sub-registers
// reached through index/data pairs, and 24-bit sub-registers; on the RF
// scene behind a tuner output.
//
//   0x04/0x05, 0x50/0x51, 0x6D/0x6E: the first of a pair selects a
//        sub-register of its file, the second reads or writes it;
//   0x28 selects a 24-bit sub-register, 0x29-0x2B its bits 16-23, 8-15 and
//        0-7: the write of 0x2B stores it;
//   0x70 and 0x08: a write restarts the acquisition; 0x0A (sync) climbs
//        from 0 to 9 over 200 ms after the last restart while an ISDB-T
//        carrier is received (2 without one); out of power-on, before the
//        first restart, it reads 0;
//   TMCC through 0x6D/0x6E once synchronised: 0x86, 0x8A, 0x8E the layers'
//        carrier modulation in bits 4-6 (0 DQPSK, 1 QPSK, 2 16QAM, 3 64QAM),
//        0x89, 0x8D, 0x91 their segment counts in bits 4-7;
//   0x5F: a layer's counter is held in reset while its bit is clear; 0x60
//        bit L: layer L's count ready, 100 ms after its counter was
//        released while synchronised; 0x64 + 3L .. 0x66 + 3L the count, most
//        significant first: the layer's BER x 816,000;
//   level through 0x04/0x05: sub 0x25 bits 0-3 and sub 0x26 the 12-bit word
//        level (dBuV) x 4,096 / 100, at most 0xFFF (0 without a carrier);
//   0xD0 bit 4 outputs released.
// A reset line holds the chip silent and clears its registers. Fault switch:
// the error counters never get ready. Every register write and write
// transfer is logged.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqd8620sChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegIndex04 = 0x04,
        kRegData05 = 0x05,
        kRegAcquisition = 0x08,
        kRegSync = 0x0A,
        kRegIndex28 = 0x28,
        kRegValue2B = 0x2B,
        kRegIndex50 = 0x50,
        kRegData51 = 0x51,
        kRegBerReset = 0x5F,
        kRegBerReady = 0x60,
        kRegBerCount = 0x64,
        kRegIndex6D = 0x6D,
        kRegData6E = 0x6E,
        kRegReset = 0x70,
        kRegOutput = 0xD0,
    };
    static constexpr uint32_t kLockWindowHz = 500000;
    static constexpr uint64_t kSyncNs = 200000000;
    static constexpr uint64_t kBerPeriodNs = 100000000;
    static constexpr double kBerPeriodBits = 816000.0;

    Rqd8620sChip();

    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    ChipLines& Lines() { return lines_; }
    void SetBerNeverReady(bool never) { berNeverReady_.store(never); }

    // A sub-register of a pair's file (0x04, 0x50, 0x6D) and a 24-bit one.
    uint8_t Sub(uint8_t indexRegister, uint8_t sub) const;
    uint32_t Sub24(uint8_t sub) const;
    uint8_t Sync() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    bool OutputEnabled() const { return (GetRegister(kRegOutput) & 0x10) == 0; }

    bool OnAddress(bool read) override;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();
    Reception Receive() const;
    uint8_t Tmcc(uint8_t sub) const;
    uint32_t BerCount(unsigned layer) const;
    uint16_t LevelWord() const;

    mutable std::mutex mutex_;
    RfInput rf_;
    std::optional<uint64_t> restartNs_;
    std::map<uint8_t, std::array<uint8_t, 256>> files_;
    std::array<uint32_t, 256> sub24_{};
    uint8_t lastBerReset_ = 0;
    std::array<uint64_t, 3> counterSinceNs_{};
    std::atomic<bool> berNeverReady_{false};
    ChipLines lines_;
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
