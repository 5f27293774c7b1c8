// QPSK satellite demodulators A (chip id 0xE1) and B (0xE0): 8-bit registers
// behind a one-byte sub-address (auto-incrementing), on the RF scene behind
// the satellite tuner's output.
//
//   0x00 bit 3 standby, bit 4 the I2C repeater (a gate for the tuner and the
//        LNB regulator models);
//   0x06-0x08 the symbol-rate word W, 0x21 bits 0-2 the decimation d: the
//        chip runs at W x sample clock / 2^(21 + d) symbol/s;
//   0x0C bit 7 fixes the spectral inversion (bit 6 inverted), else the chip
//        finds it; 0x0D bit 3 (set out of reset) finds the code rate, else
//        bits 0-2 fix it (0 1/2, 1 2/3, 2 3/4, 4 5/6, 6 7/8; others none);
//   0x0E status, computed: bit 0 while a DVB-S carrier is at the tuned
//        frequency; bits 3 and 4 (lock) some 40 ms after an acquisition
//        restart (0x3D bit 7) while awake, while that rate is within 1 %
//        of the carrier's and while a fixed code rate or inversion is the
//        carrier's;
//   0x15-0x17 (bits 0-3) the error count, BER x 10^8, while locked, and
//        0x1A bits 4-5 = 10b then (00b otherwise);
//   0x11 bit 5 the LNB supply line (active low), 0x1F bit 4 the voltage
//        line: observable;
//   0x1E the chip id (a switch sets another);
//   0x36 DiSEqC control: bit 0 the tone; bit 3 starts a message of bits 4-6
//        + 1 bytes from the buffer at 0x48, followed by a burst when bit 2
//        is set (B with bit 1); the start bit reads back clear;
//   0x50 bit 0 the transmitter idle.
// A reset line (either polarity) holds the chip and clears its registers.
// In register mode 1 the chip takes sub-addresses with bit 7 set (and
// refuses the others). Every register write and write transfer is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/demods/DiseqcTransmitter.h"
#include "sim/i2c/I2cGate.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class QpskDemodChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegControl = 0x00,
        kRegSymbolRate = 0x06,
        kRegInversion = 0x0C,
        kRegCodeRate = 0x0D,
        kRegStatus = 0x0E,
        kRegLines = 0x11,
        kRegErrorCount = 0x15,
        kRegErrorState = 0x1A,
        kRegChipId = 0x1E,
        kRegLinesB = 0x1F,
        kRegDecimation = 0x21,
        kRegDiseqcControl = 0x36,
        kRegRestart = 0x3D,
        kRegDiseqcBuffer = 0x48,
        kRegDiseqcStatus = 0x50,
    };
    static constexpr uint8_t kChipIdA = 0xE1;
    static constexpr uint8_t kChipIdB = 0xE0;
    static constexpr uint32_t kSampleClockHz = 96000000;
    static constexpr uint64_t kLockDelayNs = 40000000;
    static constexpr uint32_t kLockWindowHz = 1000000;

    explicit QpskDemodChip(uint8_t chipId, uint32_t sampleClockHz = kSampleClockHz);

    // The scene and the tuner output the chip sees; null unbinds.
    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    ChipLines& Lines() { return lines_; }
    I2cGate& Repeater() { return repeater_; }
    DiseqcTransmitter& Diseqc() { return diseqc_; }
    // The wrong-id switch: the id register reads this value from now on.
    void SetChipId(uint8_t id);
    void SetRegisterMode1(bool on) { registerMode1_.store(on); }

    // The rate the chip runs at (symbol/s); none before a word was written.
    std::optional<uint32_t> DecodedSymbolRate() const;
    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    bool Standby() const { return (GetRegister(kRegControl) & 0x08) != 0; }
    bool LnbSupplyOn() const { return (GetRegister(kRegLines) & 0x20) == 0; }
    bool LnbVoltageHigh() const { return (GetRegister(kRegLinesB) & 0x10) != 0; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();
    Reception Receive() const;
    bool FindsCodeRate(const Transmitter& carrier) const;
    bool FindsInversion(const Transmitter& carrier) const;
    uint32_t ErrorCount() const;

    mutable std::mutex mutex_;
    const uint32_t sampleClockHz_;
    std::atomic<uint8_t> chipId_;
    std::atomic<bool> registerMode1_{false};
    RfInput rf_;
    std::optional<uint64_t> acquiringSinceNs_;
    bool subAddressNext_ = false;
    I2cGate repeater_;
    DiseqcTransmitter diseqc_;
    ChipLines lines_;
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
