// The RQT6022 silicon tuner: 68 registers (0x00-0x43), written as
// {sub-address, data...} and read from any sub-address on.
//
//  - 0x00/0x01 read the identity 0x17/0x86, 0x02 the revision;
//  - 0x08 reads bit 5 (ready) always; after a calibration trigger written to
//    0x0A (bit 7 with the code in bits 0-4) it reads the code echo in bits
//    0-4 and done in bit 7 once the set calibration time has passed (fault
//    switch: a calibration that never completes shows neither, since an echo
//    alone ends the driver's wait). 0x0A itself reads back without the
//    one-shot trigger;
//  - 0x38-0x43 read the measurements a test sets (0 unless set);
//  - raw two-byte writes to 0x58 and 0x60 are accepted and logged; the reset
//    sequence 02, 03, 00 on 0x60 is counted.
//
// Its output: the channel centre written to 0x16-0x18 (kHz, 20 bits) while
// the power mode (0x06 bits 0-3) is 0; the oscillator lies that plus
// register 0x15 x 50 kHz above it. The channel filter (0x13 bits 0-2: 6, 7,
// 8, 8 MHz, 4 the narrow FM filter, 5-7 none) must be at least as wide as
// the channel of the scene's transmitter at the centre (within 1 MHz; a
// transmitter of no stated width fits every filter but none): a narrower
// one cuts the channel, and the chip gives no output.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqt6022TunerChip : public I2cRegisterChip, public RfTunerOutput {
public:
    static constexpr unsigned kRegisterCount = 68;
    static constexpr unsigned kMeasurementCount = 12;
    static constexpr uint8_t kMeasurementFirst = 0x38;
    static constexpr uint64_t kDefaultCalibrationNs = 20'000'000;

    struct Config {
        uint8_t idHigh = 0x17;
        uint8_t idLow = 0x86;
        uint8_t revision = 0x00;
        uint64_t calibrationNs = kDefaultCalibrationNs;
        bool calibrationNeverCompletes = false;   // fault switch
    };

    Rqt6022TunerChip();
    explicit Rqt6022TunerChip(Config config);

    // The measured value of a calibration point (0-11), as register 0x38 + i reads.
    void SetMeasurement(unsigned point, uint8_t value);
    void SetCalibrationNeverCompletes(bool never);
    // Completed reset sequences on register 0x60.
    uint32_t Resets() const;
    // Calibration triggers written to 0x0A.
    uint32_t Calibrations() const;
    // The channel centre of 0x16-0x18 in Hz (whatever the power mode).
    uint32_t ProgrammedCentreHz() const;

    // The scene whose channels the filter is checked against (none: not checked).
    void SetScene(const RfScene* scene);
    // Whether the channel filter passes the channel at the centre.
    bool FilterPasses(uint32_t centreHz) const;

    // RfTunerOutput
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override;

protected:
    bool AcceptsRegister(uint16_t reg) const override;
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    mutable std::mutex mutex_;
    Config config_;
    std::array<uint8_t, kMeasurementCount> measurements_{};
    std::optional<uint64_t> triggeredAtNs_;
    uint8_t triggeredCode_ = 0;
    uint32_t calibrations_ = 0;
    std::deque<uint8_t> resetSequence_;
    uint32_t resets_ = 0;
    const RfScene* scene_ = nullptr;
};

} // namespace ocq::sim
