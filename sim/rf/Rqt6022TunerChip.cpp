/*
 * Answers register traffic from a few stored and computed values and derives the tuner's RF output
 * from the register contents. Writes start calibrations and count resets; reads replace the stored
 * byte with the identity, a time-dependent status or a test's measurement. The output side does
 * not depend on calibration: it joins three registers into the centre, then checks power mode and
 * channel filter, and the oscillator builds on that result. mutex_ guards the state kept beside
 * the registers, while GetRegister and SetRegister are called outside it.
 */
#include "sim/rf/Rqt6022TunerChip.h"

#include <algorithm>
#include <iterator>

#include "platform/device/Clock.h"

namespace ocq::sim {

namespace {

enum : uint8_t {
    REG_ID_HIGH = 0x00,
    REG_ID_LOW = 0x01,
    REG_REVISION = 0x02,
    REG_POWER = 0x06,
    REG_STATUS = 0x08,
    REG_CAL_TRIGGER = 0x0A,
    REG_FILTER = 0x13,
    REG_IF = 0x15,
    REG_FREQ_HIGH = 0x16,
    REG_FREQ_MID = 0x17,
    REG_FREQ_LOW = 0x18,
    REG_RAW_MEASURE = 0x58,
    REG_RAW_RESET = 0x60,
};

constexpr uint8_t kReady = 0x20;
constexpr uint8_t kDone = 0x80;
constexpr uint8_t kTrigger = 0x80;
constexpr uint8_t kCodeMask = 0x1F;
constexpr uint8_t kResetSequence[] = {0x02, 0x03, 0x00};
constexpr uint32_t kIfStepHz = 50000;
constexpr uint8_t kFilterMask = 0x07;
// Channel filter widths (MHz) by code; 0 the FM filter, past the table none.
constexpr uint32_t kFilterWidthMhz[] = {6, 7, 8, 8, 0};
constexpr int64_t kChannelWindowHz = 1000000;

} // namespace

Rqt6022TunerChip::Rqt6022TunerChip() : Rqt6022TunerChip(Config{}) {}

Rqt6022TunerChip::Rqt6022TunerChip(Config config) : I2cRegisterChip(1, true), config_(config) {}

void Rqt6022TunerChip::SetMeasurement(unsigned point, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (point < kMeasurementCount) measurements_[point] = value;
}

void Rqt6022TunerChip::SetCalibrationNeverCompletes(bool never) {
    std::lock_guard lock(mutex_);
    config_.calibrationNeverCompletes = never;
}

uint32_t Rqt6022TunerChip::Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

uint32_t Rqt6022TunerChip::Calibrations() const {
    std::lock_guard lock(mutex_);
    return calibrations_;
}

bool Rqt6022TunerChip::AcceptsRegister(uint16_t reg) const {
    return reg < kRegisterCount || reg == REG_RAW_MEASURE || reg == REG_RAW_RESET;
}

void Rqt6022TunerChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg == REG_CAL_TRIGGER && (value & kTrigger)) {
        {
            std::lock_guard lock(mutex_);
            // A trigger during a running calibration overwrites time and code, so the wait starts
            // again. Writing 0xE5 stores code 5 and leaves 0x60 in the register. The scope ends
            // the lock before SetRegister is called.
            triggeredAtNs_ = platform::ClockNowNs();
            triggeredCode_ = value & kCodeMask;
            ++calibrations_;
        }
        // A one-shot command: the register keeps only its other bits.
        SetRegister(REG_CAL_TRIGGER, (uint8_t)(value & ~(kTrigger | kCodeMask)));
    } else if (reg == REG_RAW_RESET) {
        std::lock_guard lock(mutex_);
        resetSequence_.push_back(value);
        // The deque holds the last three bytes, so 02 02 03 00 still matches once the oldest 02
        // drops out. A shorter deque never matches, because this form of std::equal compares
        // lengths too.
        if (resetSequence_.size() > std::size(kResetSequence)) resetSequence_.pop_front();
        if (std::equal(resetSequence_.begin(), resetSequence_.end(), std::begin(kResetSequence),
                       std::end(kResetSequence))) {
            ++resets_;
            // Starts afresh, so no byte counts towards two resets.
            resetSequence_.clear();
        }
    }
}

uint8_t Rqt6022TunerChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    std::lock_guard lock(mutex_);
    switch (reg) {
    case REG_ID_HIGH: return config_.idHigh;
    case REG_ID_LOW: return config_.idLow;
    case REG_REVISION: return config_.revision;
    case REG_STATUS: {
        // Computed on each read, with no timer: for code 5 it is 0x20 until calibrationNs has
        // passed, then 0xA5. Reading does not clear it.
        uint8_t status = kReady;
        if (triggeredAtNs_ && !config_.calibrationNeverCompletes &&
            platform::ClockNowNs() - *triggeredAtNs_ >= config_.calibrationNs)
            status |= kDone | triggeredCode_;
        return status;
    }
    default:
        if (reg >= kMeasurementFirst && reg < kMeasurementFirst + kMeasurementCount)
            return measurements_[reg - kMeasurementFirst];
        return stored;
    }
}

uint32_t Rqt6022TunerChip::ProgrammedCentreHz() const {
    // The bytes 0x0A, 0x29, 0x90 give 0xA2990 = 666000 kHz. Twenty bits of kHz times 1000 still
    // fit in 32 bits.
    const uint32_t khz = ((uint32_t)(GetRegister(REG_FREQ_HIGH) & 0x0F) << 16) |
                         ((uint32_t)GetRegister(REG_FREQ_MID) << 8) | GetRegister(REG_FREQ_LOW);
    return khz * 1000;
}

void Rqt6022TunerChip::SetScene(const RfScene* scene) {
    std::lock_guard lock(mutex_);
    // The scene is not owned and must stay alive while it is set.
    scene_ = scene;
}

bool Rqt6022TunerChip::FilterPasses(uint32_t centreHz) const {
    const unsigned code = GetRegister(REG_FILTER) & kFilterMask;
    // Codes 5-7 are refused even when no scene is set.
    if (code >= std::size(kFilterWidthMhz)) return false;
    const RfScene* scene;
    {
        std::lock_guard lock(mutex_);
        scene = scene_;
    }
    if (!scene) return true;
    for (const Transmitter& t : scene->Transmitters()) {
        // Signed 64-bit arithmetic keeps the distance negative for a transmitter below the centre,
        // where an unsigned difference would wrap.
        const int64_t distance = (int64_t)t.frequencyHz - centreHz;
        if (distance < -kChannelWindowHz || distance > kChannelWindowHz) continue;
        // One channel that is too wide within the window is enough to refuse: 8 MHz fails against
        // code 1 (7 MHz). With no transmitter in the window the filter passes.
        if (t.bandwidthMhz > kFilterWidthMhz[code]) return false;
    }
    return true;
}

std::optional<uint32_t> Rqt6022TunerChip::TunedFrequencyHz() const {
    if (GetRegister(REG_POWER) & 0x0F) return std::nullopt;   // not in power mode 0
    const uint32_t centre = ProgrammedCentreHz();
    if (centre == 0 || !FilterPasses(centre)) return std::nullopt;
    return centre;
}

std::optional<uint32_t> Rqt6022TunerChip::LocalOscillatorHz() const {
    const std::optional<uint32_t> tuned = TunedFrequencyHz();
    if (!tuned) return std::nullopt;
    // With 100 in the register the oscillator lies 5 MHz up, so a 666 MHz centre gives 671 MHz.
    return *tuned + GetRegister(REG_IF) * kIfStepHz;
}

} // namespace ocq::sim
