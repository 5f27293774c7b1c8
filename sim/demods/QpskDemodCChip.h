// QPSK satellite demodulator C: 8-bit registers behind a one-byte
// sub-address (auto-incrementing), on the RF scene behind the satellite
// tuner's output.
//
//   0x7E the identification byte;
//   0x15 bit 7 runs the demodulator (clear out of power-on): until it is
//        set the chip sees no carrier, so it reports no lock, level, rate
//        or errors;
//   0x54 bits 5-7 the index of the indirect register that 0x55 reads and
//        writes;
//   0x06 computed: bit 1 while a DVB-S carrier is at the tuned frequency,
//        bits 4-6 its code rate (0 1/2, 1 2/3, 2 3/4, 3 5/6, 4 6/7, 5 7/8);
//   0x13 and 0x6B the input level: a 12-bit AGC reading L (0x13 its bits
//        4-11, 0x6B bits 4-7 its bits 0-3) of 5 steps a dBuV of the carrier
//        at the tuned frequency (400, full scale, at 80 dBuV; 0 without a
//        carrier); 0x6B bit 0 set while a DVB-S carrier is there;
//   0x0E-0x10 the 24-bit error count (most significant first) since the
//        last restart (a write of 0x1B): BER x 2 bits a symbol x the
//        carrier's rate x the time since;
//   0x17/0x18 the carrier's symbol rate as 256 x 0x17 + 2 x 0x18 ksym/s;
//   0x14 bit 6 the I2C repeater (a gate for the chip at the tuner address);
//   0x16 DiSEqC control: bits 0-2 the band (non-zero: the 22 kHz tone on),
//        bit 6 the polarisation (horizontal: the higher LNB voltage); bit 2
//        written set starts the bytes in the FIFO at 0xA4 (a port), bits 3-5
//        + 1 of them, and reads back set while the transmitter is busy; a
//        start with an empty FIFO sends a tone burst (B when bits 3-5 are
//        not 0).
// Every register write and write transfer is logged.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/DiseqcTransmitter.h"
#include "sim/i2c/I2cGate.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class DishControl;

class QpskDemodCChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegStatus = 0x06,
        kRegErrorCount = 0x0E,
        kRegRepeater = 0x14,
        kRegDiseqcControl = 0x16,
        kRegLevel = 0x13,
        kRegRun = 0x15,
        kRegSymbolRate = 0x17,
        kRegRestart = 0x1B,
        kRegIndex = 0x54,
        kRegIndirect = 0x55,
        kRegLevelLow = 0x6B,
        kRegIdentification = 0x7E,
        kRegDiseqcFifo = 0xA4,
    };
    static constexpr uint8_t kIdentification = 0x21;
    static constexpr uint8_t kRepeaterBit = 0x40;
    static constexpr uint8_t kRunBit = 0x80;
    static constexpr uint32_t kLockWindowHz = 1000000;
    static constexpr int kLevelStepsPerDbuV = 5;
    static constexpr uint32_t kLevelMax = 0xFFF;

    QpskDemodCChip();

    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    I2cGate& Repeater() { return repeater_; }
    DiseqcTransmitter& Diseqc() { return diseqc_; }
    // The dish whose LNB voltage bit 6 of register 0x16 drives (the tone
    // and messages reach it through the transmitter's listener); null
    // detaches.
    void SetDish(DishControl* dish) { dish_.store(dish); }

    bool Locked() const;
    bool Running() const { return (GetRegister(kRegRun) & kRunBit) != 0; }
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    uint8_t Indirect(uint8_t index) const;
    uint8_t Band() const { return GetRegister(kRegDiseqcControl) & 0x07; }
    bool LnbVoltageHigh() const { return (GetRegister(kRegDiseqcControl) & 0x40) != 0; }

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;
    bool IsPort(uint16_t reg) const override { return reg == kRegDiseqcFifo; }

private:
    Reception Receive() const;
    uint32_t ErrorCount() const;
    // The 12-bit AGC reading.
    uint32_t Level() const;

    mutable std::mutex mutex_;
    RfInput rf_;
    uint64_t restartNs_ = 0;
    std::array<uint8_t, 8> indirect_{};
    std::vector<uint8_t> fifo_;
    I2cGate repeater_;
    DiseqcTransmitter diseqc_;
    std::atomic<DishControl*> dish_{nullptr};
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
