/*
 * Models a PLL tuner whose write transfers are gathered byte by byte and applied at the stop.
 * Applying them updates the divider, control and band values, which stay empty until first
 * written. The oscillator and RF are not stored: OutputLocked derives them from those values on
 * each query, and the lock bit of the status byte means that it found a valid output. One mutex
 * guards all of this.
 */
#include "sim/rf/PllTunerChip.h"

#include <algorithm>

namespace ocq::sim {

namespace {
constexpr uint8_t kStatusPowerOnReset = 0x80;
constexpr uint8_t kStatusLocked = 0x40;
constexpr uint32_t kLevelWindowHz = 3000000;
} // namespace

PllTunerChip::Config PllTunerChip::ModuleConfig() {
    Config config;
    config.form = PllWriteForm::SixByte;
    config.ratios = {{0x06, 0x04, 166700, 36130000}, {0x06, 0x06, 62500, 38900000}};
    config.bandMask = 0x07;
    // The module's band filters overlap, so that either band plan of its
    // front end reaches every channel.
    config.bands = {{0x01, 40000000, 160000000},
                    {0x02, 110000000, 445000000},
                    {0x04, 400000000, 870000000}};
    return config;
}

PllTunerChip::PllTunerChip(const RfScene& scene, Config config)
    : scene_(scene), config_(std::move(config)) {}

// With the default configuration, divider 8272 and band byte 0x08 give an oscillator of 8272 x
// 62,500 = 517 MHz and an RF of 471.25 MHz, inside the 469 to 864 MHz band. A missing value, an
// unmatched control byte or a frequency outside the selected band gives no output.
std::optional<PllTunerChip::Output> PllTunerChip::OutputLocked() const {
    if (!divider_ || !control_ || !band_) return std::nullopt;
    const PllRatio* ratio = nullptr;
    for (const PllRatio& r : config_.ratios) {
        // The first match wins, so the order of the configured ratios matters where their masks
        // overlap.
        if ((*control_ & r.controlMask) == r.controlValue) {
            ratio = &r;
            break;
        }
    }
    if (!ratio) return std::nullopt;
    const uint64_t oscillator = (uint64_t)*divider_ * ratio->stepHz;
    // Keeps the subtraction from wrapping and the result within 32 bits: the largest divider,
    // 32767, at 166,700 Hz steps would come to about 5.46 GHz.
    if (oscillator <= ratio->ifHz || oscillator > UINT32_MAX) return std::nullopt;
    const uint64_t rf = oscillator - ratio->ifHz;
    const uint8_t band = *band_ & config_.bandMask;
    for (const PllBand& b : config_.bands) {
        if (b.bandByte == band && rf >= b.minHz && rf <= b.maxHz)
            return Output{(uint32_t)oscillator, (uint32_t)rf};
    }
    return std::nullopt;
}

std::optional<uint32_t> PllTunerChip::TunedFrequencyHz() const {
    std::lock_guard lock(mutex_);
    const std::optional<Output> output = OutputLocked();
    if (!output) return std::nullopt;
    return output->rfHz;
}

std::optional<uint32_t> PllTunerChip::LocalOscillatorHz() const {
    std::lock_guard lock(mutex_);
    const std::optional<Output> output = OutputLocked();
    if (!output) return std::nullopt;
    return output->oscillatorHz;
}

std::optional<PllProgramming> PllTunerChip::Programming() const {
    std::lock_guard lock(mutex_);
    // Reports the raw values even when they yield no valid output, unlike the frequency queries.
    if (!divider_ || !control_ || !band_) return std::nullopt;
    return PllProgramming{*divider_, *control_, *band_, control2_, auxiliary_};
}

void PllTunerChip::ApplyFourByte(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    // Takes the bytes in pairs, bit 7 of the first telling what the pair is, so either order works
    // and values not sent keep their state. 20 50 sets the divider to 0x2050 = 8272. An odd last
    // byte is ignored.
    while (i + 1 < bytes.size()) {
        // Without the test for a zero mask, a configuration with no auxiliary byte would take
        // every control byte as an announcement, since both sides would be 0.
        const bool announcesAuxiliary =
            config_.auxiliaryMask != 0 && (bytes[i] & config_.auxiliaryMask) == config_.auxiliaryValue;
        if ((bytes[i] & 0x80) && announcesAuxiliary) {
            auxiliary_ = bytes[i + 1];
        } else if (bytes[i] & 0x80) {
            control_ = bytes[i];
            band_ = bytes[i + 1];
        } else {
            divider_ = (uint16_t)(((bytes[i] & 0x7F) << 8) | bytes[i + 1]);
        }
        i += 2;
    }
}

void PllTunerChip::ApplySixByte(const std::vector<uint8_t>& bytes) {
    // Relies on Apply having checked for six bytes. Bit 7 is masked off, leaving a 15-bit divider.
    divider_ = (uint16_t)(((bytes[0] & 0x7F) << 8) | bytes[1]);
    control_ = bytes[2];
    band_ = bytes[3];
    control2_ = bytes[4];
    auxiliary_ = bytes[5];
}

void PllTunerChip::Apply(const std::vector<uint8_t>& bytes) {
    if (config_.form == PllWriteForm::SixByte) {
        // Only the whole six-byte record programs the module's tuner.
        if (bytes.size() != 6) return;
        ApplySixByte(bytes);
    } else {
        ApplyFourByte(bytes);
    }
    // Once all three values are known, a transfer that updates only some of them also logs the
    // full set.
    if (divider_ && control_ && band_)
        programmings_.Append({*divider_, *control_, *band_, control2_, auxiliary_});
}

bool PllTunerChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    pending_.clear();
    return true;
}

bool PllTunerChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    pending_.push_back(value);
    return true;
}

uint8_t PllTunerChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    uint8_t status = powerOnReset_ ? kStatusPowerOnReset : 0;
    powerOnReset_ = false;
    const std::optional<Output> output = OutputLocked();
    if (output) {
        const uint32_t tuned = output->rfHz;
        status |= kStatusLocked;
        // Level figure 0..7 of whatever analog or digital signal lies nearby.
        for (RfStandard s : {RfStandard::AnalogTv, RfStandard::Atsc8Vsb, RfStandard::Qam,
                             RfStandard::DvbT, RfStandard::DvbC, RfStandard::IsdbT,
                             RfStandard::DmbTh, RfStandard::FmRadio}) {
            // The first standard in this order with a transmitter in the window decides the
            // figure, even if a later one is stronger.
            if (auto t = scene_.Find(tuned, s, kLevelWindowHz)) {
                // One step per 8 dB above the sensitivity: 20 dB above gives 2, and 56 dB or more
                // gives 7.
                const int level = (t->levelDbuV - RfScene::kDefaultSensitivityDbuV) / 8;
                status |= (uint8_t)std::min(7, std::max(0, level));
                break;
            }
        }
    }
    return status;
}

void PllTunerChip::OnStop() {
    std::lock_guard lock(mutex_);
    if (writing_ && !pending_.empty()) {
        // Logged before decoding, so transfers that Apply ignores are recorded too.
        transfers_.Append(pending_);
        Apply(pending_);
    }
    pending_.clear();
    writing_ = false;
}

} // namespace ocq::sim
