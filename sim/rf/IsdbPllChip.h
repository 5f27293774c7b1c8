// The PLL tuner of the ISDB-T front end, at a fixed I2C address (0xEE).
//
// It takes one 12-byte write: the header 02 01 C0 00, then the PLL bytes b1
// to b8, whose last two hold the 13-bit divider N (b7 = N bits 12-5, b8 bits
// 7-3 = N bits 4-0). Its oscillator then runs at N x 16 MHz / 56, and the
// channel it stands on is the oscillator minus 571 kHz. A write of another
// length or without the header is logged and ignored. The loop runs only
// with b1 to b6 at the chip's operating set-up (10 F1 DA 17 09 38: charge
// pump, reference divider, band and ports) and b8's low three bits clear;
// any other set-up leaves it unlocked, with no channel. A read returns 0x40
// (phase lock) while the loop runs, 0 otherwise.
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

class IsdbPllChip : public I2cDevice, public RfTunerOutput {
public:
    static constexpr uint8_t kAddress = 0xEE;
    static constexpr size_t kMessageSize = 12;
    static constexpr std::array<uint8_t, 4> kHeader = {0x02, 0x01, 0xC0, 0x00};
    static constexpr uint64_t kReferenceHz = 16000000;
    static constexpr uint32_t kReferenceDivider = 56;
    static constexpr uint32_t kChannelOffsetHz = 571000;
    static constexpr std::array<uint8_t, 6> kOperatingSetUp = {0x10, 0xF1, 0xDA, 0x17, 0x09, 0x38};

    // RfTunerOutput
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override;

    // The divider of the last accepted message.
    std::optional<uint16_t> Divider() const;
    // Whether the loop runs: a divider with the operating set-up.
    bool Locked() const;

    // Every write transfer as sent (accepted or not).
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    bool writing_ = false;
    std::optional<uint16_t> divider_;
    bool locked_ = false;
    TransactionLog<std::vector<uint8_t>> transfers_;
};

} // namespace ocq::sim
