/*
 * Models a tuner through its register file: the base class handles the bytes, while hooks here
 * react to certain writes and compute certain reads. The driver must first send the start
 * sequence, without which there is no oscillator output. Calibration then runs either as a search,
 * read back as a level, or as a triggered measurement that leaves its result in a register. Tuning
 * combines the selected synthesiser's oscillator with the IF filter that the standard field picks,
 * and lacking either gives no frequency.
 */
#include "sim/rf/Rqt6021TunerChip.h"

#include <algorithm>
#include <cstdlib>

#include "sim/rf/Rqt6021ChipTables.h"

namespace ocq::sim {

namespace {

// The registers the model gives a behaviour.
enum : uint8_t {
    REG_ID = 0x00,
    REG_THERMOMETER = 0x01,
    REG_BAND = 0x03,
    REG_POWER_STANDARD = 0x05,
    REG_IF_LEVEL = 0x06,
    REG_CAL_PLL_BAND = 0x08,
    REG_CAL_PLL_N2 = 0x09,
    REG_CAL_PLL_N1 = 0x0A,
    REG_CAL_PLL_N0 = 0x0B,
    REG_MAIN_PLL_BAND = 0x0C,
    REG_MAIN_PLL_N2 = 0x0D,
    REG_MAIN_PLL_N1 = 0x0E,
    REG_MAIN_PLL_N0 = 0x0F,
    REG_SYNTH_SELECT = 0x10,
    REG_CAL_LEVEL = 0x19,
    REG_RF_CAL = 0x1D,
    REG_START = 0x20,
    REG_CAL_CONTROL = 0x21,
    REG_CAL_TRIGGER = 0x23,
};

constexpr uint8_t kStartSequence[] = {0x00, 0x03, 0x43, 0x4C};
constexpr uint8_t kThermoHighRange = 0x20;
constexpr uint8_t kSearchModeMask = 0x03, kSearchMode = 0x01;
constexpr uint8_t kMeasureEnable = 0x03;
constexpr uint8_t kMeasureTrigger = 0x20;
constexpr uint8_t kMainSynth = 0x04;
constexpr uint32_t kPointCatchHz = 4000000;   // a measurement belongs to a point within 4 MHz

// The first grid point of the tracking measurement at or above a frequency
// (the last one above the grid).
uint32_t TrackingGridPoint(uint32_t hz) {
    constexpr uint32_t MHz = 1000000;
    const uint32_t mhz = hz / MHz + (hz % MHz ? 1 : 0);
    if (mhz <= 41) return 41 * MHz;
    if (mhz <= 250) return mhz * MHz;
    if (mhz <= 255) return 255 * MHz;
    // Rounds up to the 5 MHz grid counted from 255: 300.2 MHz becomes 301 above, then (301 - 255 +
    // 4) / 5 = 10 steps, which is 305 MHz.
    if (mhz <= 735) return ((mhz - 255 + 4) / 5 * 5 + 255) * MHz;
    if (mhz <= 865) return mhz * MHz;
    return 865 * MHz;
}

// The RF tracking value at a frequency: linear between the two points around
// it, truncated.
int TrackingValue(uint32_t hz) {
    // At 305 MHz the points 204 MHz (25) and 457 MHz (175) apply: 25 + 150 x 101 / 253 = 84 after
    // truncation. The arithmetic is signed because the value drops where a new calibration band
    // begins.
    const auto& p = rqt6021::kTrackingPoints;
    if (hz <= p[0].hz) return p[0].value;
    for (size_t i = 1; i < std::size(p); ++i) {
        if (hz <= p[i].hz)
            return p[i - 1].value + (int)((int64_t)(p[i].value - p[i - 1].value) * (int64_t)(hz - p[i - 1].hz) /
                                          (int64_t)(p[i].hz - p[i - 1].hz));
    }
    return p[std::size(p) - 1].value;
}

} // namespace

Rqt6021TunerChip::Config Rqt6021TunerChip::RevisionA() {
    Config config;
    for (const rqt6021::StandardField& s : rqt6021::kRevisionAStandards)
        config.standards.push_back({s.field, s.ifHz, s.passLowHz, s.passHighHz, s.digital});
    return config;
}

Rqt6021TunerChip::Config Rqt6021TunerChip::RevisionB() {
    Config config;
    config.id = kRevisionBId;
    config.setupBits = 0x18;
    for (const rqt6021::StandardField& s : rqt6021::kRevisionBStandards)
        config.standards.push_back({s.field, s.ifHz, s.passLowHz, s.passHighHz, s.digital});
    return config;
}

// temperature_ is read from config_, not from the moved-from parameter, so config_ has to be
// declared before temperature_.
Rqt6021TunerChip::Rqt6021TunerChip(Config config)
    : I2cRegisterChip(1, true), config_(std::move(config)), temperature_(config_.temperature) {
    SetRegister(REG_ID, config_.id);
}

// Forgets the start sequence as well as the registers, so the driver has to send the whole
// sequence again before there is output. The id goes back in after the zeroing loop, which would
// otherwise wipe it. The simulated temperature and the measurement count survive.
void Rqt6021TunerChip::InjectPowerLoss() {
    {
        std::lock_guard lock(mutex_);
        setup_ = false;
        startSequence_.clear();
    }
    for (uint16_t reg = 0; reg < kRegisterCount; ++reg) SetRegister(reg, 0);
    SetRegister(REG_ID, config_.id);
}

void Rqt6021TunerChip::SetTemperature(int degrees) {
    std::lock_guard lock(mutex_);
    temperature_ = degrees;
}

bool Rqt6021TunerChip::SetupPresent() const {
    std::lock_guard lock(mutex_);
    return setup_;
}

uint32_t Rqt6021TunerChip::Measurements() const {
    std::lock_guard lock(mutex_);
    return measurements_;
}

// --- the bus side ---------------------------------------------------------------------

bool Rqt6021TunerChip::OnAddress(bool read) {
    const bool ack = I2cRegisterChip::OnAddress(read);
    {
        std::lock_guard lock(mutex_);
        writeBytes_ = 0;
    }
    // The chip has no read pointer: every read starts at register 0x00.
    if (read) SetPointer(REG_ID);
    return ack;
}

bool Rqt6021TunerChip::OnWriteByte(uint8_t value) {
    {
        std::lock_guard lock(mutex_);
        const unsigned index = writeBytes_++;
        // The first byte names the start register, so byte number index lands in writeFirst_ +
        // index - 1. The kMaxWrite limit counts this first byte too. A refused byte does not reach
        // the base class, and the registers written before it keep their new values.
        if (index == 0) {
            writeFirst_ = value;
        } else if (index >= kMaxWrite || writeFirst_ + index - 1 >= kRegisterCount) {
            return false;   // past the register file
        }
    }
    return I2cRegisterChip::OnWriteByte(value);
}

bool Rqt6021TunerChip::AcceptsRegister(uint16_t reg) const { return reg < kRegisterCount; }

void Rqt6021TunerChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg == REG_START) {
        std::lock_guard lock(mutex_);
        // Keeps a sliding window of the last four values written to this register, so extra values
        // before the sequence do no harm and writes to other registers in between are not seen.
        // The four-iterator std::equal also compares lengths, so a shorter history does not match.
        // Once set, setup_ stays until a power loss.
        startSequence_.push_back(value);
        if (startSequence_.size() > std::size(kStartSequence)) startSequence_.pop_front();
        if (std::equal(startSequence_.begin(), startSequence_.end(), std::begin(kStartSequence),
                       std::end(kStartSequence)))
            setup_ = true;
    } else if (reg == REG_CAL_TRIGGER && (value & kMeasureTrigger)) {
        Measure();
    }
}

uint8_t Rqt6021TunerChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    if (reg >= kRegisterCount) return 0;
    switch (reg) {
    case REG_ID:
        return config_.id;
    case REG_THERMOMETER: {
        std::lock_guard lock(mutex_);
        // The low nibble is computed and the high nibble, with the range bit, is what the driver
        // wrote. ThermometerCode reads temperature_ without locking, so the lock must be held
        // here.
        return (uint8_t)((stored & 0xF0) | ThermometerCode((stored & kThermoHighRange) != 0));
    }
    case REG_BAND: {
        std::lock_guard lock(mutex_);
        // The set-up bits show whether the start sequence was seen, whatever the driver stored in
        // them.
        return (uint8_t)((stored & ~config_.setupBits) | (setup_ ? config_.setupBits : 0));
    }
    case REG_CAL_LEVEL:
        return CalibrationLevel();
    default:
        return stored;
    }
}

// --- behaviour ------------------------------------------------------------------------

uint8_t Rqt6021TunerChip::ThermometerCode(bool highRange) const {
    int best = -1;
    int bestDegrees = 0;
    int lowest = 0;
    int lowestDegrees = 0x7FFFFFFF;
    for (const rqt6021::ThermoCode& row : rqt6021::kThermometer) {
        const int degrees = highRange ? row.highRangeDegrees : row.lowRangeDegrees;
        if (degrees <= temperature_ && (best < 0 || degrees > bestDegrees)) {
            best = row.code;
            bestDegrees = degrees;
        }
        if (degrees < lowestDegrees) {
            lowest = row.code;
            lowestDegrees = degrees;
        }
    }
    return (uint8_t)(best >= 0 ? best : lowest);
}

// Answers only in search mode. The main synthesiser runs kCalPointOffsetHz above the point
// searched for, so that offset is taken off first, and the level reports a hit when a calibration
// point, moved by the configured shift, lies within the window.
uint8_t Rqt6021TunerChip::CalibrationLevel() {
    if ((GetRegister(REG_IF_LEVEL) & kSearchModeMask) != kSearchMode) return 0;
    const std::optional<uint32_t> oscillator =
        Oscillator(GetRegister(REG_MAIN_PLL_BAND) & 0x77, GetRegister(REG_MAIN_PLL_N2),
                   GetRegister(REG_MAIN_PLL_N1), GetRegister(REG_MAIN_PLL_N0), true);
    if (!oscillator || *oscillator < kCalPointOffsetHz) return 0;
    const int64_t searched = (int64_t)*oscillator - kCalPointOffsetHz;
    for (const uint32_t point : rqt6021::kCalPointsHz) {
        const int64_t actual = (int64_t)point + config_.calPointShiftHz;
        if (std::llabs(searched - actual) <= (int64_t)kCalWindowHz) return kCalLevelFound;
    }
    return 0;
}

void Rqt6021TunerChip::Measure() {
    // Without both enable bits or a valid calibration synthesiser setting, the old result and the
    // count stay as they are.
    if ((GetRegister(REG_CAL_CONTROL) & kMeasureEnable) != kMeasureEnable) return;
    const std::optional<uint32_t> frequency =
        Oscillator(GetRegister(REG_CAL_PLL_BAND), GetRegister(REG_CAL_PLL_N2),
                   GetRegister(REG_CAL_PLL_N1), GetRegister(REG_CAL_PLL_N0), false);
    if (!frequency) return;
    int value = TrackingValue(TrackingGridPoint(*frequency));
    for (size_t i = 0; i < std::size(rqt6021::kCalPointsHz); ++i) {
        const int64_t distance = (int64_t)*frequency - rqt6021::kCalPointsHz[i];
        // The catch ranges of 46 and 52.2 MHz overlap, and table order decides: 49 MHz takes the
        // offset of 46 MHz. Points beyond the end of pointOffsets add nothing.
        if (std::llabs(distance) < (int64_t)kPointCatchHz) {
            if (i < config_.pointOffsets.size()) value += config_.pointOffsets[i];
            break;
        }
    }
    SetRegister(REG_RF_CAL, (uint8_t)std::clamp(value, 0, 255));
    std::lock_guard lock(mutex_);
    ++measurements_;
}

std::optional<uint32_t> Rqt6021TunerChip::Oscillator(uint8_t band, uint8_t n2, uint8_t n1,
                                                     uint8_t n0, bool main) const {
    uint32_t multiplier = 0;
    if (main) {
        // The caller masks the band with 0x77, so the table rows are masked alike. Bit 7 of that
        // register is the digital flag that CurrentFilter reads. The calibration band below must
        // match as a whole byte.
        for (const rqt6021::SynthBand& row : rqt6021::kMainSynthBands)
            if ((row.band & 0x77) == band) multiplier = row.multiplier;
    } else {
        for (const rqt6021::SynthBand& row : rqt6021::kCalSynthBands)
            if (row.band == band) multiplier = row.multiplier;
    }
    const uint64_t n = ((uint64_t)(n2 & 0x7F) << 16) | ((uint64_t)n1 << 8) | n0;
    if (multiplier == 0 || n == 0) return std::nullopt;
    // Main band 0x18 (multiplier 8) with N = 0x400000 gives 4194304 x 125000 / 1024 = 512 MHz. The
    // product needs 64 bits, but the quotient fits 32 even at the smallest multiplier, 7.
    return (uint32_t)(n * 125000 / (multiplier * 128));
}

std::optional<uint32_t> Rqt6021TunerChip::LocalOscillatorHz() const {
    if (!SetupPresent()) return std::nullopt;
    if (GetRegister(REG_POWER_STANDARD) & 0xE0) return std::nullopt;   // a standby mode
    if (GetRegister(REG_SYNTH_SELECT) & kMainSynth)
        return Oscillator(GetRegister(REG_MAIN_PLL_BAND) & 0x77, GetRegister(REG_MAIN_PLL_N2),
                          GetRegister(REG_MAIN_PLL_N1), GetRegister(REG_MAIN_PLL_N0), true);
    return Oscillator(GetRegister(REG_CAL_PLL_BAND), GetRegister(REG_CAL_PLL_N2),
                      GetRegister(REG_CAL_PLL_N1), GetRegister(REG_CAL_PLL_N0), false);
}

// The first matching row wins, and a row with digital -1 matches either flag. In revision B, field
// 0x1D means 4 MHz with the flag set and 5.75 MHz with it clear. The pointer leads into
// config_.standards, or is null for an unknown field.
const Rqt6021TunerChip::StandardIf* Rqt6021TunerChip::CurrentFilter() const {
    const uint8_t field = GetRegister(REG_POWER_STANDARD) & 0x1F;
    const int digital = (GetRegister(REG_MAIN_PLL_BAND) & 0x80) ? 1 : 0;
    for (const StandardIf& s : config_.standards)
        if (s.field == field && (s.digital < 0 || s.digital == digital)) return &s;
    return nullptr;
}

std::optional<uint32_t> Rqt6021TunerChip::StandardIfHz() const {
    const StandardIf* filter = CurrentFilter();
    if (!filter) return std::nullopt;
    return filter->ifHz;
}

std::optional<uint32_t> Rqt6021TunerChip::FrequencyAtIfHz(uint32_t ifHz) const {
    const StandardIf* filter = CurrentFilter();
    // An IF outside the filter gets nothing even with the oscillator running: revision A's field
    // 0x1D passes 3 to 4.8 MHz, so a demodulator at 5 MHz receives no carrier.
    if (!filter || ifHz < filter->passLowHz || ifHz > filter->passHighHz) return std::nullopt;
    return RfTunerOutput::FrequencyAtIfHz(ifHz);
}

std::optional<uint32_t> Rqt6021TunerChip::TunedFrequencyHz() const {
    const std::optional<uint32_t> ifHz = StandardIfHz();
    if (!ifHz) return std::nullopt;
    // Going through FrequencyAtIfHz applies the same filter check to the nominal IF.
    return FrequencyAtIfHz(*ifHz);
}

} // namespace ocq::sim
