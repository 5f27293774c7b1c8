/*
 * Models a double-conversion tuner as a register chip whose output is worked out from the stored
 * registers on demand. Bus writes set the two synthesisers, mode and band; SynthesisersLocked
 * judges them together, and the oscillator, tuned frequency, lock bits and level all depend on its
 * verdict. mutex_ guards the calibration value, start time and write position. It is not
 * recursive, so code holding it must not call BandEdgeHz or anything that leads there.
 */
#include "sim/rf/Rqt2131TunerChip.h"

#include <algorithm>

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {
constexpr uint32_t kFractionFull = 8191;
constexpr uint32_t kFractionDivisor = 31;   // 16 MHz / 524,287 + 1
constexpr uint32_t kLo1MinHz = 1225000000, kLo1MaxHz = 2270000000u;
constexpr uint32_t kLo2MinHz = 1140000000, kLo2MaxHz = 1220000000;
constexpr int kLevelUnitsPerDb = 2;
constexpr uint8_t kModeBits = 0x18;
constexpr uint8_t kBandMask = 0x1F;
constexpr int64_t kBandEdgeBaseHz = 82500000;
constexpr int64_t kBandEdgeStepHz = 55000000;
constexpr int64_t kBandSlackHz = 1000000;
} // namespace

Rqt2131TunerChip::Rqt2131TunerChip(const RfScene& scene, Config config)
    : I2cRegisterChip(1, true), scene_(scene), config_(config), calibration_(config.calibration) {
    SetRegister(kRegId, config_.id);
}

void Rqt2131TunerChip::SetCalibration(uint8_t value) {
    std::lock_guard lock(mutex_);
    calibration_ = value;
}

uint32_t Rqt2131TunerChip::SynthesiserHz(uint32_t fraction, uint32_t integer) {
    const uint64_t fractional =
        ((uint64_t)(kReferenceHz / kFractionDivisor) * fraction / kFractionFull) * kFractionDivisor;
    return (uint32_t)(fractional + (uint64_t)integer * kReferenceHz);
}

std::optional<uint32_t> Rqt2131TunerChip::Synthesiser(uint8_t first) const {
    const uint8_t high = GetRegister(first), low = GetRegister(first + 1), integer = GetRegister(first + 2);
    if (high == 0 && low == 0 && integer == 0) return std::nullopt;
    // Eight high bits and five low bits give at most 8191, a full fraction.
    return SynthesiserHz(((uint32_t)high << 5) | (low & 0x1F), integer);
}

std::optional<uint32_t> Rqt2131TunerChip::Lo1Hz() const { return Synthesiser(kRegLo1FracHigh); }
std::optional<uint32_t> Rqt2131TunerChip::Lo2Hz() const { return Synthesiser(kRegLo2FracHigh); }

int64_t Rqt2131TunerChip::BandEdgeHz(unsigned k) const {
    uint8_t c;
    {
        std::lock_guard lock(mutex_);
        c = calibration_;
    }
    const int64_t edge = kBandEdgeBaseHz + (int64_t)k * kBandEdgeStepHz;
    if (c < 100 || c > 160) return edge;
    // A value of 128 moves nothing. For edge 0 and c = 144 the shift is 16 x 644531 Hz, which puts
    // the edge at 92812496 Hz.
    return edge + ((int64_t)c - 128) * (edge / 128);
}

bool Rqt2131TunerChip::BandServes(unsigned band, int64_t inputHz) const {
    if (band > kBandEdges) return false;
    // Uncalibrated, band 3 serves inputs above 191.5 MHz up to and including 303.5 MHz. Band 0 has
    // no lower limit, and bands 18 and 19 have no upper one, since there is no edge 19.
    const int64_t low = band == 0 ? INT64_MIN / 2 : BandEdgeHz(band - 1) - kBandSlackHz;
    const int64_t high = band + 1 >= kBandEdges ? INT64_MAX / 2 : BandEdgeHz(band + 1) + kBandSlackHz;
    return inputHz > low && inputHz <= high;
}

bool Rqt2131TunerChip::SynthesisersLocked() const {
    if ((GetRegister(kRegMode) & kModeBits) == 0) return false;   // standby
    const std::optional<uint32_t> lo1 = Lo1Hz(), lo2 = Lo2Hz();
    if (!lo1 || !lo2 || *lo1 < kLo1MinHz || *lo1 > kLo1MaxHz || *lo2 < kLo2MinHz || *lo2 > kLo2MaxHz)
        return false;
    // Signed, because the input can fall below zero: LO1 at 1225 MHz and LO2 at 1220 MHz give
    // -40.75 MHz. Band 0 still locks there, but TunedFrequencyHz then returns none.
    const int64_t input = (int64_t)*lo1 - *lo2 - kOutputIfHz;
    return BandServes(GetRegister(kRegBand) & kBandMask, input);
}

std::optional<uint32_t> Rqt2131TunerChip::LocalOscillatorHz() const {
    if (!SynthesisersLocked()) return std::nullopt;
    // The ranges checked for lock keep LO1 at least 5 MHz above LO2, so the unsigned difference
    // does not wrap.
    return *Lo1Hz() - *Lo2Hz();
}

std::optional<uint32_t> Rqt2131TunerChip::TunedFrequencyHz() const {
    return FrequencyAtIfHz(kOutputIfHz);
}

uint8_t Rqt2131TunerChip::Level() const {
    const std::optional<uint32_t> tuned = TunedFrequencyHz();
    if (!tuned) return 0;
    int best = -1;
    for (const Transmitter& t : scene_.Transmitters()) {
        // Transmitters of every standard count here, with no minimum sensitivity.
        const int64_t distance = (int64_t)t.frequencyHz - *tuned;
        if (distance < -(int64_t)kLevelWindowHz || distance > (int64_t)kLevelWindowHz) continue;
        best = std::max(best, t.levelDbuV);
    }
    // 60 dBuV reads as 120; from 128 dBuV on the byte stays at 255.
    return best < 0 ? 0 : (uint8_t)std::min(255, best * kLevelUnitsPerDb);
}

// --- the bus side ---------------------------------------------------------------------

bool Rqt2131TunerChip::OnAddress(bool read) {
    const bool ack = I2cRegisterChip::OnAddress(read);
    std::lock_guard lock(mutex_);
    // Each addressing starts a new transfer, so the next written byte is taken as a sub-address
    // again.
    writeBytes_ = 0;
    return ack;
}

bool Rqt2131TunerChip::OnWriteByte(uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        const unsigned index = writeBytes_++;
        if (index == 0)
            writeFirst_ = value;
        else if (writeFirst_ + index - 1 >= kRegisterCount)
            return false;   // past register 0x1F
    }
    // Called after the lock is released, as OnRegisterWritten takes the same mutex.
    return I2cRegisterChip::OnWriteByte(value);
}

bool Rqt2131TunerChip::AcceptsRegister(uint16_t reg) const { return reg < kRegisterCount; }

void Rqt2131TunerChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg == kRegControl && (value & kStartBit)) {
        std::lock_guard lock(mutex_);
        // A repeated start restarts the delay, so the ready bit drops until it has run out again.
        startedNs_ = platform::ClockNowNs();
    }
}

uint8_t Rqt2131TunerChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegId: return config_.id;
    case kRegLock:
        // Lock bits written by the host are masked out, so they cannot pass for a lock.
        return SynthesisersLocked() ? (uint8_t)(stored | kLockBits) : (uint8_t)(stored & ~kLockBits);
    case kRegReady: {
        std::lock_guard lock(mutex_);
        const bool ready = !neverReady_.load() && startedNs_ &&
                           platform::ClockNowNs() - *startedNs_ >= config_.readyDelayNs;
        return ready ? (uint8_t)(stored | kReadyBit) : (uint8_t)(stored & ~kReadyBit);
    }
    case kRegLevel: return Level();
    case kRegCalibration: {
        std::lock_guard lock(mutex_);
        return calibration_;
    }
    default: return reg < kRegisterCount ? stored : 0;
    }
}

} // namespace ocq::sim
