// The RQT2131 double-conversion tuner: 32 registers (0x00-0x1F) behind a
// one-byte sub-address, written as {sub-address, data...} (a data byte past
// register 0x1F is refused) and read from the sub-address on.
//
//  - 0x00 reads the chip id;
//  - 0x01-0x03 hold LO1 and 0x04-0x06 LO2: fraction F = (high << 5) | (low
//    & 0x1F) of 8191 and integer N of the 16 MHz reference; the synthesiser
//    produces ((16 MHz / 31) x F / 8191) x 31 + N x 16 MHz;
//  - 0x07 bits 3-4 the set-up mode; with both clear (standby) nothing runs;
//  - 0x0B bits 0-4 the VCO band: band b serves the inputs between the band
//    edges b - 1 and b + 1 (edge k = 82.5 MHz + k x 55 MHz, moved by the
//    calibration value c in 100..160 by (c - 128) x (edge / 128); 1 MHz of
//    slack at each end; band 19 everything above edge 18): the band below
//    the input's own still reaches it, any other does not;
//  - 0x08 reads bits 3 and 7 (locked) while the chip runs, LO1 lies in
//    1225..2270 MHz, LO2 in 1140..1220 MHz and the VCO band serves the input
//    they place at the output IF; else the stored value without them;
//  - 0x09 reads bit 7 (ready) from a set time after a write of register
//    0x15 with bit 6 (start) on, until the next such write; its other bits
//    are stored;
//  - 0x0D reads the level of the strongest transmitter within 3 MHz of the
//    tuned frequency, two units per dBuV (0 without one);
//  - 0x1F reads the calibration value the test sets (writes do not change it).
//
// Its output: with both synthesisers locked the chip stands at LO1 - LO2 -
// 45.75 MHz (the oscillator, as an IF demodulator behind it sees it, is
// LO1 - LO2). Fault switch: never ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class Rqt2131TunerChip : public I2cRegisterChip, public RfTunerOutput {
public:
    enum : uint8_t {
        kRegId = 0x00,
        kRegLo1FracHigh = 0x01,
        kRegLo1FracLow = 0x02,
        kRegLo1Int = 0x03,
        kRegLo2FracHigh = 0x04,
        kRegLo2FracLow = 0x05,
        kRegLo2Int = 0x06,
        kRegMode = 0x07,
        kRegLock = 0x08,
        kRegReady = 0x09,
        kRegBand = 0x0B,
        kRegLevel = 0x0D,
        kRegControl = 0x15,
        kRegCalibration = 0x1F,
    };
    static constexpr unsigned kRegisterCount = 32;
    static constexpr uint8_t kLockBits = 0x88;
    static constexpr uint8_t kReadyBit = 0x80;
    static constexpr uint8_t kStartBit = 0x40;
    static constexpr uint32_t kReferenceHz = 16000000;
    static constexpr uint32_t kOutputIfHz = 45750000;
    static constexpr uint32_t kLevelWindowHz = 3000000;
    static constexpr unsigned kBandEdges = 19;

    struct Config {
        uint8_t id = 0x3D;
        uint8_t calibration = 0;            // outside 100..160: the default band edges
        uint64_t readyDelayNs = 20000000;   // 20 ms after the start
    };

    Rqt2131TunerChip(const RfScene& scene, Config config);
    explicit Rqt2131TunerChip(const RfScene& scene) : Rqt2131TunerChip(scene, Config{}) {}

    void SetCalibration(uint8_t value);
    void SetNeverReady(bool never) { neverReady_.store(never); }

    // What a synthesiser's registers produce; none while both are 0.
    std::optional<uint32_t> Lo1Hz() const;
    std::optional<uint32_t> Lo2Hz() const;
    bool SynthesisersLocked() const;
    // The chip's VCO band edge k (Hz) under its calibration value.
    int64_t BandEdgeHz(unsigned k) const;

    // RfTunerOutput
    std::optional<uint32_t> TunedFrequencyHz() const override;
    std::optional<uint32_t> LocalOscillatorHz() const override;

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;

    // The synthesiser frequency of a fraction and an integer.
    static uint32_t SynthesiserHz(uint32_t fraction, uint32_t integer);

protected:
    bool AcceptsRegister(uint16_t reg) const override;
    void OnRegisterWritten(uint16_t reg, uint8_t value) override;
    uint8_t OnRegisterRead(uint16_t reg, uint8_t stored) override;

private:
    std::optional<uint32_t> Synthesiser(uint8_t first) const;
    bool BandServes(unsigned band, int64_t inputHz) const;
    uint8_t Level() const;

    const RfScene& scene_;
    const Config config_;
    mutable std::mutex mutex_;
    uint8_t calibration_;
    std::optional<uint64_t> startedNs_;
    std::atomic<bool> neverReady_{false};
    // The write transfer in progress: bytes so far and its first register.
    unsigned writeBytes_ = 0;
    unsigned writeFirst_ = 0;
};

} // namespace ocq::sim
