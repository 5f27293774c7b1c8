// A classic four-byte PLL television tuner on I2C.
//
// A write transfer carries the divider bytes DB1 (bit 7 clear, divider bits
// 14..8) and DB2 (bits 7..0), the control byte CB (bit 7 set) and the band
// switch byte BB, in the order DB1 DB2 CB BB or CB BB DB1 DB2 (the first
// byte's bit 7 tells which); a transfer of only the two divider bytes or
// only CB BB updates those. The oscillator runs at divider x step, which
// places RF = divider x step - picture IF at the IF output, provided the band
// byte selects the band that holds the frequency.
//
// A read returns the status byte: bit 7 power-on reset (cleared by the
// read), bit 6 phase lock, bits 0..2 a level figure of the strongest
// transmitter near the tuned frequency.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

struct PllBand {
    uint8_t bandByte;
    uint32_t minHz;   // inclusive
    uint32_t maxHz;   // inclusive
};

struct PllProgramming {
    uint16_t divider;
    uint8_t control;
    uint8_t band;
    bool operator==(const PllProgramming&) const = default;
};

class PllTunerChip : public I2cDevice, public RfTunerOutput {
public:
    struct Config {
        uint32_t pictureIfHz = 45750000;
        uint32_t stepHz = 62500;
        // Low VHF up to 170 MHz, high VHF up to 469 MHz, UHF above.
        std::vector<PllBand> bands = {{0x01, 44000000, 170000000},
                                      {0x02, 170000001, 468999999},
                                      {0x08, 469000000, 864000000}};
    };

    PllTunerChip(const RfScene& scene, Config config);
    explicit PllTunerChip(const RfScene& scene) : PllTunerChip(scene, Config{}) {}

    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<PllProgramming> Programming() const;

    // Every write transfer as sent, and every complete programming applied.
    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }
    TransactionLog<PllProgramming>& Programmings() { return programmings_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    std::optional<uint32_t> TunedLocked() const;   // under mutex_
    void Apply(const std::vector<uint8_t>& bytes); // under mutex_

    const RfScene& scene_;
    const Config config_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> pending_;
    bool writing_ = false;
    bool powerOnReset_ = true;
    std::optional<uint16_t> divider_;
    std::optional<uint8_t> control_;
    std::optional<uint8_t> band_;
    TransactionLog<std::vector<uint8_t>> transfers_;
    TransactionLog<PllProgramming> programmings_;
};

} // namespace ocq::sim
