#include "sim/rf/PllTunerChip.h"

#include <algorithm>

namespace ocq::sim {

namespace {
constexpr uint8_t kStatusPowerOnReset = 0x80;
constexpr uint8_t kStatusLocked = 0x40;
constexpr uint32_t kLevelWindowHz = 3000000;
} // namespace

PllTunerChip::PllTunerChip(const RfScene& scene, Config config)
    : scene_(scene), config_(std::move(config)) {}

std::optional<uint32_t> PllTunerChip::TunedLocked() const {
    if (!divider_ || !band_) return std::nullopt;
    const uint64_t oscillator = (uint64_t)*divider_ * config_.stepHz;
    if (oscillator <= config_.pictureIfHz) return std::nullopt;
    const uint64_t rf = oscillator - config_.pictureIfHz;
    for (const PllBand& b : config_.bands) {
        if (b.bandByte == *band_ && rf >= b.minHz && rf <= b.maxHz) return (uint32_t)rf;
    }
    return std::nullopt;
}

std::optional<uint32_t> PllTunerChip::TunedFrequencyHz() const {
    std::lock_guard lock(mutex_);
    return TunedLocked();
}

std::optional<PllProgramming> PllTunerChip::Programming() const {
    std::lock_guard lock(mutex_);
    if (!divider_ || !control_ || !band_) return std::nullopt;
    return PllProgramming{*divider_, *control_, *band_};
}

void PllTunerChip::Apply(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        if (bytes[i] & 0x80) {
            control_ = bytes[i];
            band_ = bytes[i + 1];
        } else {
            divider_ = (uint16_t)(((bytes[i] & 0x7F) << 8) | bytes[i + 1]);
        }
        i += 2;
    }
    if (divider_ && control_ && band_) programmings_.Append({*divider_, *control_, *band_});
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
    const std::optional<uint32_t> tuned = TunedLocked();
    if (tuned) {
        status |= kStatusLocked;
        // Level figure 0..7 of whatever analog or digital signal lies nearby.
        for (RfStandard s : {RfStandard::AnalogTv, RfStandard::Atsc8Vsb, RfStandard::Qam,
                             RfStandard::DvbT, RfStandard::DvbC, RfStandard::IsdbT,
                             RfStandard::DmbTh, RfStandard::FmRadio}) {
            if (auto t = scene_.Find(*tuned, s, kLevelWindowHz)) {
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
        transfers_.Append(pending_);
        Apply(pending_);
    }
    pending_.clear();
    writing_ = false;
}

} // namespace ocq::sim
