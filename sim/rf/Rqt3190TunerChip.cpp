#include "sim/rf/Rqt3190TunerChip.h"

#include <iterator>

namespace ocq::sim {

namespace {
constexpr uint8_t kStandbyBits = 0xCC;
constexpr uint32_t kStepHz[8] = {2000000, 1000000, 500000, 250000, 125000, 1000000, 1000000, 1000000};

// The VCO bands of the synthesiser: the band code register 1 bits 0-4 must
// name for a synthesised frequency, as the lowest frequency (kHz) each band
// reaches; a band covers up to the next band's start. There is no band 5.
struct VcoBand {
    uint8_t code;
    uint32_t fromKhz;
};
constexpr VcoBand kVcoBands[] = {
    {0, 0},        {1, 825000},   {2, 885000},   {3, 945000},   {4, 1005000},  {6, 1095000},
    {7, 1155000},  {8, 1215000},  {9, 1275000},  {10, 1305000}, {11, 1335000}, {12, 1365000},
    {13, 1395000}, {14, 1425000}, {15, 1515000}, {16, 1635000}, {17, 1665000}, {18, 1695000},
    {19, 1755000}, {20, 1815000}, {21, 1905000}, {22, 1935000}, {23, 2025000}, {24, 2115000},
    {25, 2265000}, {26, 2355000},
};

// The band whose VCO synthesises a frequency.
uint8_t VcoBandOf(uint64_t khz) {
    uint8_t code = kVcoBands[0].code;
    for (const VcoBand& band : kVcoBands)
        if (khz >= band.fromKhz) code = band.code;
    return code;
}

// The operating values of the registers the driver never changes (4 and 6
// to 9), and of register 5 without its attenuator bit.
constexpr uint8_t kRegister4 = 0xFF;
constexpr uint8_t kRegister5Fixed = 0x0E;
constexpr uint8_t kRegisters6To9[] = {0x03, 0x80, 0x1A, 0xD4};
} // namespace

void Rqt3190TunerChip::SetRfInput(const RfScene* scene) {
    std::lock_guard lock(mutex_);
    scene_ = scene;
}

bool Rqt3190TunerChip::PhaseLockedLocked() const {
    if (!programmed_ || (regs_[0] & kStandbyBits) == kStandbyBits) return false;
    if (regs_[4] != kRegister4 || (regs_[5] & ~0x01) != kRegister5Fixed) return false;
    for (size_t i = 0; i < std::size(kRegisters6To9); ++i)
        if (regs_[6 + i] != kRegisters6To9[i]) return false;
    const uint32_t n = (uint32_t)regs_[2] << 7 | regs_[3] >> 1;
    const uint64_t hz = (uint64_t)n * kStepHz[regs_[1] >> 5];
    if (hz == 0 || hz > UINT32_MAX) return false;
    // A VCO band that does not reach the frequency leaves the loop unlocked.
    return VcoBandOf(hz / 1000) == (regs_[1] & 0x1F);
}

std::optional<uint32_t> Rqt3190TunerChip::IfHzLocked() const {
    if (!PhaseLockedLocked()) return std::nullopt;
    const uint32_t n = (uint32_t)regs_[2] << 7 | regs_[3] >> 1;
    return (uint32_t)((uint64_t)n * kStepHz[regs_[1] >> 5]);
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
    if (index == 0) return PhaseLockedLocked() ? 0x40 : 0x00;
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
