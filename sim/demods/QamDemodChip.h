// The DVB-C channel demodulator of the multi-standard boards: 8-bit
// registers behind a one-byte sub-address (auto-incrementing), on the RF
// scene behind a tuner output.
//
//   0x00 bit 0 the acquisition start: set after being clear it starts an
//        acquisition; bits 2-4 the modulation row (0 16QAM, 1 32QAM, 2 64QAM,
//        3 128QAM, 4 256QAM);
//   0x03 bits 6-7 the decimation D, 0x0A-0x0C the rate word W (low byte
//        first): the chip runs at W x 58,666,666 / 2^(24 + D) symbol/s;
//   0x11 computed: bits 0-3 all set (lock) while a DVB-C carrier is at the
//        tuned frequency whose modulation is the row's and whose symbol rate
//        is within 1 % of the chip's, as they were when the last
//        acquisition started;
//   0x14-0x16 the error count BER x 10^7 (24 bits, low byte first) while
//        locked;
//   0x18 100 - the carrier's level in dBuV (100 without a carrier);
//   0x2C bit 1 transport stream off, 0x2E bit 7 outputs released.
// A reset line holds the chip silent and clears its registers. Every
// register write and write transfer is logged.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/CarrierFeed.h"
#include "sim/demods/ChipLines.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/Reception.h"
#include "sim/rf/RfInput.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class QamDemodChip : public I2cRegisterChip {
public:
    enum : uint8_t {
        kRegControl = 0x00,
        kRegDecimation = 0x03,
        kRegRateWord = 0x0A,
        kRegLock = 0x11,
        kRegErrorCount = 0x14,
        kRegLevel = 0x18,
        kRegTsOutput = 0x2C,
        kRegOutput = 0x2E,
    };
    static constexpr uint32_t kSampleClockHz = 58666666;
    static constexpr uint32_t kLockWindowHz = 1000000;

    QamDemodChip();

    void SetRfInput(const RfScene* scene, const RfTunerOutput* tuner);
    ChipLines& Lines() { return lines_; }

    // The rate the chip runs at (symbol/s); none while the word is 0.
    std::optional<uint32_t> DecodedSymbolRate() const;
    // The BDA modulation of the row in 0x00; none for a row without one.
    std::optional<uint32_t> RowModulation() const;
    bool Locked() const;
    // The carrier whose stream the chip sends now: the one it is locked to
    // (while its stream output is on, where it has a switch for that);
    // none otherwise.
    std::optional<Transmitter> StreamingCarrier() const;
    // The chip's transport-stream output: the locked carrier's stream, for
    // the bridge input the board wires it to.
    StreamFeed& TsOutput() { return tsOutput_; }
    bool TsOutputOn() const { return (GetRegister(kRegTsOutput) & 0x02) == 0; }
    bool OutputEnabled() const { return (GetRegister(kRegOutput) & 0x80) == 0; }

    bool OnAddress(bool read) override;

protected:
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    void PowerOn();
    Reception Receive() const;

    mutable std::mutex mutex_;
    RfInput rf_;
    bool started_ = false;
    uint8_t lastControl_ = 0;
    // The modulation and rate an acquisition started with.
    std::optional<uint32_t> startModulation_;
    std::optional<uint32_t> startRate_;
    ChipLines lines_;
    // Last: goes first, before the state its lock query reads.
    CarrierFeed tsOutput_{[this] { return StreamingCarrier(); }};
};

} // namespace ocq::sim
