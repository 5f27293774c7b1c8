/*
 * Computes demodulator C's lock and error words afresh at each status read instead of storing
 * them. Register writes only move the start time of the acquisition; Lock() weighs that time, the
 * mode and the lines against the RF input, and both the status registers and the stream output
 * follow its answer. The mutex guards the start time.
 */
#include "sim/demods/VsbDemodCChip.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr double kVsbErrorScale = 25600.0;
constexpr double kQamErrorScale = 65536.0;
constexpr uint32_t kVsbErrorFull = 0xFFFFF;
constexpr uint32_t kQamErrorFull = 0xFFFF;

// scale / 10^(C/N / 10), at least 1 and below the all-ones word.
uint32_t ErrorWord(double scale, double cnDb, uint32_t full) {
    // For 8VSB at 20 dB this is 25,600 / 100 = 256; at 50 dB it floors to 0 and is raised to 1.
    // The upper limit of full - 1 keeps the all-ones word for the unlocked case.
    const double word = std::floor(scale / std::pow(10.0, cnDb / 10.0));
    return (uint32_t)std::clamp(word, 1.0, (double)(full - 1));
}
} // namespace

VsbDemodCChip::VsbDemodCChip() : I2cRegisterChip(2, true), lines_([this] { PowerOn(); }) { PowerOn(); }

// Also the callback given to lines_. The soft-reset register is set to 1 after the clearing
// because 0 there means held in reset, and acquisition starts at once.
void VsbDemodCChip::PowerOn() {
    ClearRegisters();
    SetRegister(kRegSoftReset, 0x01);
    std::lock_guard lock(mutex_);
    acquiringSinceNs_ = platform::ClockNowNs();
}

void VsbDemodCChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool VsbDemodCChip::OnAddress(bool read) {
    if (lines_.Held()) return false;
    return I2cRegisterChip::OnAddress(read);
}

void VsbDemodCChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    if (reg != kRegMode && reg != kRegSoftReset) return;
    std::lock_guard lock(mutex_);
    // Writing 1 to a chip already running keeps the old start time, so a lock survives it; a mode
    // write starts the delay again.
    if (reg == kRegSoftReset && (value & 1) == 0)
        acquiringSinceNs_.reset();
    else if (reg == kRegMode || !acquiringSinceNs_)
        acquiringSinceNs_ = platform::ClockNowNs();
}

std::optional<Reception> VsbDemodCChip::Lock() const {
    if (neverLocks_.load() || lines_.Held()) return std::nullopt;
    const uint8_t mode = GetRegister(kRegMode) & kModeMask;
    if (mode != kMode8Vsb && mode != kMode64Qam && mode != kMode256Qam) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!acquiringSinceNs_) return std::nullopt;
    if (platform::ClockNowNs() - *acquiringSinceNs_ < kLockDelayNs) return std::nullopt;
    // The modulation argument is kMod256Qam for 8VSB too; the first argument tells the two apart.
    return rf_.LockVsbQam(mode == kMode8Vsb, mode == kMode64Qam ? kMod64Qam : kMod256Qam, kLockWindowHz);
}

bool VsbDemodCChip::Locked() const { return Lock().has_value(); }

uint8_t VsbDemodCChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    // Plain registers return here, before the reception is worked out.
    switch (reg) {
    case kRegVsbStatus:
    case kRegQamStatus:
    case kRegVsbErrorHigh:
    case kRegVsbErrorMid:
    case kRegVsbErrorLow:
    case kRegQamErrorHigh:
    case kRegQamErrorLow: break;
    default: return stored;
    }
    const std::optional<Reception> lock = Lock();
    const uint8_t mode = GetRegister(kRegMode) & kModeMask;
    const bool vsb = lock && mode == kMode8Vsb;
    const bool qam = lock && mode != kMode8Vsb;
    const uint32_t vsbWord = vsb ? ErrorWord(kVsbErrorScale, lock->snrDb, kVsbErrorFull) : kVsbErrorFull;
    // A 64QAM lock leaves this word at 0xFFFF; only 256QAM yields a figure.
    const uint32_t qamWord = qam && mode == kMode256Qam ? ErrorWord(kQamErrorScale, lock->snrDb, kQamErrorFull)
                                                        : kQamErrorFull;
    switch (reg) {
    case kRegVsbStatus: return vsb ? (uint8_t)(stored & ~kVsbUnlocked) : (uint8_t)(stored | kVsbUnlocked);
    case kRegQamStatus: return qam ? (uint8_t)(stored | kQamLocked) : (uint8_t)(stored & ~kQamLocked);
    case kRegVsbErrorHigh: return (uint8_t)((vsbWord >> 16) & 0x0F);
    case kRegVsbErrorMid: return (uint8_t)(vsbWord >> 8);
    case kRegVsbErrorLow: return (uint8_t)vsbWord;
    case kRegQamErrorHigh: return (uint8_t)(qamWord >> 8);
    default: return (uint8_t)qamWord;
    }
}

std::optional<Transmitter> VsbDemodCChip::StreamingCarrier() const {
    const std::optional<Reception> lock = Lock();
    return lock ? lock->carrier : std::nullopt;
}

} // namespace ocq::sim
