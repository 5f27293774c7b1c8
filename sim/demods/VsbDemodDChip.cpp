/*
 * Models demodulator D with lock and noise values computed at each read, and supplies the settings
 * of its PLL tuner. Acquisition begins only when 1 is written to soft reset bit 0; until then
 * Lock() finds no start time and reports nothing. Status reads and the stream output all rest on
 * Lock().
 */
#include "sim/demods/VsbDemodDChip.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr double kNoiseScale = 65536.0;
constexpr uint16_t kNoiseFull = 0xFFFF;
} // namespace

PllTunerChip::Config VsbDemodDChip::PllConfig() {
    PllTunerChip::Config config;
    config.form = PllWriteForm::FourByte;
    config.ratios = {{0x00, 0x00, 62500, kPllIfHz}};
    config.auxiliaryMask = 0x38;
    config.auxiliaryValue = 0x18;
    // Neighbouring ranges overlap, so 150 MHz lies in both the 0x01 and the 0x02 row. The last
    // three rows repeat the ranges of the first three with 0x10 added to the band value.
    config.bands = {{0x01, 44000000, 170000000},
                    {0x02, 120000000, 470000000},
                    {0x04, 400000000, 870000000},
                    {0x08, 350000000, 870000000},
                    {0x11, 44000000, 170000000},
                    {0x12, 120000000, 470000000},
                    {0x14, 400000000, 870000000}};
    return config;
}

VsbDemodDChip::VsbDemodDChip() : I2cRegisterChip(1, true) {}

void VsbDemodDChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

// Each write with bit 0 set restarts the delay, even on a running chip, and one with it clear
// drops the lock. A mode write leaves the start time alone.
void VsbDemodDChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (reg == kRegSoftReset) {
        if (value & 1)
            acquiringSinceNs_ = platform::ClockNowNs();
        else
            acquiringSinceNs_.reset();
    }
}

// The sleep bit or a mode value outside the three known ones rules out a lock before the time is
// looked at; the carrier is then searched for on every call, so a lock ends as soon as the
// reception does.
std::optional<Reception> VsbDemodDChip::Lock() const {
    if (neverLocks_.load()) return std::nullopt;
    const uint8_t control = GetRegister(kRegMode);
    const uint8_t mode = control & kModeMask;
    if ((control & kSleep) || (mode != kMode8Vsb && mode != kMode64Qam && mode != kMode256Qam))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!acquiringSinceNs_) return std::nullopt;
    if (platform::ClockNowNs() - *acquiringSinceNs_ < kLockDelayNs) return std::nullopt;
    return rf_.LockVsbQam(mode == kMode8Vsb, mode == kMode64Qam ? kMod64Qam : kMod256Qam, kLockWindowHz);
}

bool VsbDemodDChip::Locked() const { return Lock().has_value(); }

uint8_t VsbDemodDChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegCarrier:
    case kRegSync:
    case kRegQamLock:
    case kRegVsbLock:
    case kRegQamFec:
    case kRegVsbErrorsA:
    case kRegVsbErrorsB:
    case kRegNoiseHigh:
    case kRegNoiseLow: break;
    default: return stored;
    }
    const std::optional<Reception> lock = Lock();
    const bool vsb = lock && (GetRegister(kRegMode) & kModeMask) == kMode8Vsb;
    const bool qam = lock && !vsb;
    uint16_t noise = kNoiseFull;
    // At 20 dB the quotient 655.36 becomes 655, read as 0x02 and 0x8F. At 0 dB it is 65,536, which
    // 16 bits cannot hold, so the clamp turns it into 0xFFFF.
    if (lock) noise = (uint16_t)std::clamp(std::floor(kNoiseScale / std::pow(10.0, lock->snrDb / 10.0)), 0.0,
                                           (double)kNoiseFull);
    switch (reg) {
    case kRegCarrier: return vsb ? 0x01 : qam ? 0x03 : 0x00;
    case kRegSync: return vsb ? 0x80 : qam ? 0x07 : 0x00;
    case kRegQamLock: return qam ? 0x04 : 0x00;
    // Without an 8VSB lock this reads 0x02 rather than 0, also while locked in QAM.
    case kRegVsbLock: return vsb ? 0x01 : 0x02;
    case kRegQamFec: return qam ? 0x0F : 0x00;
    case kRegVsbErrorsA:
    case kRegVsbErrorsB: return vsb ? 0x00 : 0xFF;
    case kRegNoiseHigh: return (uint8_t)(noise >> 8);
    default: return (uint8_t)noise;
    }
}

std::optional<Transmitter> VsbDemodDChip::StreamingCarrier() const {
    const std::optional<Reception> lock = Lock();
    return lock ? lock->carrier : std::nullopt;
}

} // namespace ocq::sim
