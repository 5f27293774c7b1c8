#include "sim/rf/Rqt3190TunerChip.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kStandbyBits = 0xCC;
constexpr uint32_t kStepHz[8] = {2000000, 1000000, 500000, 250000, 125000, 1000000, 1000000, 1000000};
} // namespace

void Rqt3190TunerChip::SetRfInput(const RfScene* scene) {
    std::lock_guard lock(mutex_);
    scene_ = scene;
}

std::optional<uint32_t> Rqt3190TunerChip::IfHzLocked() const {
    if (!programmed_ || (regs_[0] & kStandbyBits) == kStandbyBits) return std::nullopt;
    const uint32_t n = (uint32_t)regs_[2] << 7 | regs_[3] >> 1;
    const uint64_t hz = (uint64_t)n * kStepHz[regs_[1] >> 5];
    if (hz == 0 || hz > UINT32_MAX) return std::nullopt;
    return (uint32_t)hz;
}

std::optional<uint32_t> Rqt3190TunerChip::TunedFrequencyHz() const {
    std::lock_guard lock(mutex_);
    return IfHzLocked();
}

std::array<uint8_t, Rqt3190TunerChip::kRegisters> Rqt3190TunerChip::Registers() const {
    std::lock_guard lock(mutex_);
    return regs_;
}

bool Rqt3190TunerChip::Standby() const {
    std::lock_guard lock(mutex_);
    return (regs_[0] & kStandbyBits) == kStandbyBits;
}

bool Rqt3190TunerChip::Attenuator() const {
    std::lock_guard lock(mutex_);
    return regs_[5] & 0x01;
}

uint8_t Rqt3190TunerChip::Level() const {
    std::lock_guard lock(mutex_);
    return LevelLocked();
}

uint8_t Rqt3190TunerChip::LevelLocked() const {
    const std::optional<uint32_t> ifHz = IfHzLocked();
    if (!scene_ || !ifHz) return 0;
    const std::optional<Transmitter> t = scene_->Find(*ifHz, RfStandard::DvbS, kLevelWindowHz, 0);
    if (!t) return 0;
    uint8_t level = t->levelDbuV >= 70 ? 3 : t->levelDbuV >= 55 ? 2 : t->levelDbuV >= 40 ? 1 : 0;
    if ((regs_[5] & 0x01) && level > 0) --level;
    return level;
}

bool Rqt3190TunerChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    readIndex_ = 0;
    pending_.clear();
    return true;
}

bool Rqt3190TunerChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    // The sub-address and ten registers; a longer write is refused.
    if (pending_.size() > kRegisters) return false;
    pending_.push_back(value);
    return true;
}

uint8_t Rqt3190TunerChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    const size_t index = readIndex_++;
    if (index == 0) return programmed_ ? 0x40 : 0x00;
    return (uint8_t)(LevelLocked() << 5);
}

void Rqt3190TunerChip::OnStop() {
    std::lock_guard lock(mutex_);
    if (writing_ && !pending_.empty()) {
        transfers_.Append(pending_);
        const uint8_t first = pending_[0];
        for (size_t i = 1; i < pending_.size() && first + i - 1 < kRegisters; ++i)
            regs_[first + i - 1] = pending_[i];
        if (pending_.size() > 1) programmed_ = true;
    }
    pending_.clear();
    writing_ = false;
}

} // namespace ocq::sim
