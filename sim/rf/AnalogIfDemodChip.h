// A separate analog IF demodulator chip on I2C (the kind that sits beside a
// four-byte PLL tuner): three 8-bit control registers B, C and E at
// sub-addresses 0, 1 and 2, written with a sub-address byte and auto-
// incrementing data bytes; a read without sub-address returns its status
// byte.
//
// Status byte: bit 0 power-on reset (cleared by the read), bits 1..4 the AFC
// field, bit 5 (on a chip configured to report it) a carrier is present, bit
// 6 vision IF level (a carrier is locked), bit 7 the carrier lies inside the
// AFC window. The AFC field is the carrier offset (transmitter
// minus tuned frequency) in steps of afcStepHz as a signed 4-bit value
// (-8..7), saturated at the window's edges.
//
// The chip locks only after register B has been written and while the tuner
// in front of it stands within lockWindowHz of an analog transmitter of the
// scene that is strong enough. Where the tuner stands is its tuned frequency,
// or, for a chip configured with its own IF (behind a tuner that serves
// demodulators of different IFs), the tuner's oscillator minus that IF.
//
// A chip configured to decode its vision IF takes it from register E instead:
// bits 2-4 select 58.75, 45.75, 38.9, 38.0, 33.9 or 33.4 MHz (6 and 7 are the
// radio modes, which lock no picture carrier); it locks only once register E
// has been written, and only where the tuner's oscillator minus that IF
// meets a carrier. A driver that programs an IF its tuner does not deliver
// gets no lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/core/TransactionLog.h"
#include "sim/i2c/I2cDevice.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class AnalogIfDemodChip : public I2cDevice {
public:
    enum : uint8_t { kRegB = 0, kRegC = 1, kRegE = 2, kRegisterCount = 3 };
    enum : uint8_t {
        kStatusPowerOnReset = 0x01,
        kStatusCarrier = 0x20,
        kStatusVifLevel = 0x40,
        kStatusAfcWindow = 0x80,
    };

    struct Config {
        uint32_t lockWindowHz = 1000000;
        uint32_t afcStepHz = 25000;
        std::optional<uint32_t> ifHz;   // the vision IF the chip listens on
        bool reportsCarrier = false;    // status bit 5
        bool visionIfFromRegisterE = false;
    };

    // The vision IF that register E selects; 0 for the radio modes.
    static uint32_t VisionIfHz(uint8_t registerE);

    AnalogIfDemodChip(const RfScene& scene, const RfTunerOutput& tuner, Config config);
    AnalogIfDemodChip(const RfScene& scene, const RfTunerOutput& tuner)
        : AnalogIfDemodChip(scene, tuner, Config{}) {}

    uint8_t Register(uint8_t reg) const;
    // The status byte as the next read would return it (without clearing).
    uint8_t PeekStatus() const;

    TransactionLog<std::vector<uint8_t>>& Transfers() { return transfers_; }
    TransactionLog<RegisterWrite>& Writes() { return writes_; }

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    uint8_t StatusLocked() const;   // under mutex_

    const RfScene& scene_;
    const RfTunerOutput& tuner_;
    const Config config_;
    mutable std::mutex mutex_;
    std::array<uint8_t, kRegisterCount> registers_{};
    bool programmed_ = false;
    bool registerEWritten_ = false;
    bool powerOnReset_ = true;
    bool writing_ = false;
    bool subAddressSeen_ = false;
    uint8_t pointer_ = 0;
    std::vector<uint8_t> pending_;
    TransactionLog<std::vector<uint8_t>> transfers_;
    TransactionLog<RegisterWrite> writes_;
};

} // namespace ocq::sim
