/*
 * Simulates a DMB-TH demodulator whose register writes load a microcode, start it and control its
 * error counters. The host fills the program memory through the loader, then raises the soft reset
 * bit, which checks the program and freezes the search setting. From then on lock and frame sync
 * are worked out from the RF scene at each read, while the counters hold what the last latch
 * computed. mutex_ guards the program and acquisition state and is not recursive, so methods that
 * take it must be called without holding it.
 */
#include "sim/demods/MicrocodeDemodChip.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Clock.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
constexpr uint8_t kSoftResetBit = 0x01;
constexpr uint8_t kLoaderOpen = 0x40;
constexpr uint8_t kLockBit = 0x80;
constexpr uint8_t kFrameSync = 0x80;
constexpr uint8_t kCounterClear = 0x08;
constexpr uint8_t kCounterRun = 0x10;
constexpr int kLevelFull = 100;
constexpr int kLevelMax = 255;
} // namespace

MicrocodeDemodChip::MicrocodeDemodChip() : I2cRegisterChip(1, true), lines_([this] { PowerOn(); }) {
    PowerOn();
}

void MicrocodeDemodChip::PowerOn() {
    ClearRegisters();
    std::lock_guard lock(mutex_);
    program_.assign(kProgramSize, 0);
    running_ = false;
    acquiring_ = false;
    // With the remembered value at 0, the first write that sets the soft reset bit counts as a
    // release.
    lastSoftReset_ = 0;
    lastCounter_ = 0;
    bits_ = errors_ = 0;
}

void MicrocodeDemodChip::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool MicrocodeDemodChip::OnAddress(bool read) {
    if (lines_.Held()) return false;
    return I2cRegisterChip::OnAddress(read);
}

std::vector<uint8_t> MicrocodeDemodChip::ProgramMemory() const {
    std::lock_guard lock(mutex_);
    return program_;
}

bool MicrocodeDemodChip::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

Reception MicrocodeDemodChip::Receive() const {
    return rf_.Receive(RfStandard::DmbTh, kLockWindowHz);
}

// Compares the carrier with the setting saved at the soft reset, not with the registers, so
// changing the search registers has no effect on lock until the next release.
bool MicrocodeDemodChip::Locked() const {
    uint8_t searchBits = 0;
    bool optionBit = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !acquiring_) return false;
        searchBits = searchBits_;
        optionBit = optionBit_;
    }
    const Reception r = Receive();
    return r.locked && r.carrier && r.carrier->dmbthFrameMode.setting == searchBits &&
           r.carrier->dmbthFrameMode.option == optionBit;
}

bool MicrocodeDemodChip::FrameSynced() const {
    if (!Locked()) return false;
    const Reception r = Receive();
    const bool inverted = r.carrier && r.carrier->spectralInversion == kInversionInverted;
    // The orientation is read live, unlike the search setting, so correcting it brings frame sync
    // without a new soft reset.
    return ((GetRegister(kRegOrientation) & 1) != 0) == inverted;
}

void MicrocodeDemodChip::Latch() {
    const Reception r = Receive();
    // Locked takes mutex_, so it has to run before the guard below or the thread would deadlock on
    // itself.
    const bool locked = Locked();
    std::lock_guard lock(mutex_);
    const double seconds = (platform::ClockNowNs() - countStartNs_) / 1e9;
    // The cap keeps the conversion to 32 bits in range and is reached after about 429 s. Two
    // seconds give 20,000,000 bits; at a BER of 0.0001 that is 2,000 errors, and without lock half
    // the bits, 10,000,000.
    const double bits = std::min(kBitRate * seconds, 4294967295.0);
    bits_ = (uint32_t)bits;
    errors_ = locked ? (uint32_t)std::llround(r.ber * bits) : bits_ / 2;
}

void MicrocodeDemodChip::OnRegisterWritten(uint16_t reg, uint8_t value) {
    switch (reg) {
    case kRegLoadData: {
        if (!(GetRegister(kRegLoader) & kLoaderOpen)) return;
        // The address registers are not advanced here, so the host sets them for each byte. The
        // last valid address is 0x0E5D (3677), and bytes beyond it are dropped.
        const size_t address = (size_t)GetRegister(kRegLoadAddressHigh) << 8 | GetRegister(kRegLoadAddressLow);
        std::lock_guard lock(mutex_);
        if (address < program_.size()) program_[address] = value;
        return;
    }
    case kRegSoftReset: {
        const uint8_t searchBits = GetRegister(kRegSearch) & 0x03;
        const bool optionBit = (GetRegister(kRegSearchOption) & 1) != 0;
        std::lock_guard lock(mutex_);
        const bool released = (value & kSoftResetBit) && !(lastSoftReset_ & kSoftResetBit);
        lastSoftReset_ = value;
        // Entering the reset ends the acquisition but leaves running_ as it was; the program is
        // judged again at the next release.
        if (!(value & kSoftResetBit)) {
            acquiring_ = false;
            return;
        }
        if (!released) return;
        // Leaving the soft reset: run the program memory if it checks out,
        // and acquire in the search setting of this moment.
        running_ = firmware::ProgramVersion(program_, firmware::kMicrocodeDemodFirmware.magic).has_value();
        // Set even when the program failed its check; Locked tests both flags, so such an
        // acquisition cannot lock.
        acquiring_ = true;
        searchBits_ = searchBits;
        optionBit_ = optionBit;
        return;
    }
    case kRegCounter: {
        bool latch = false;
        {
            std::lock_guard lock(mutex_);
            if (value & kCounterClear) {
                countStartNs_ = platform::ClockNowNs();
                bits_ = errors_ = 0;
            }
            // Latching leaves the start time alone, so a second latch without a clear counts from
            // the same start.
            latch = (lastCounter_ & kCounterRun) && !(value & kCounterRun);
            lastCounter_ = value;
        }
        // Called after the guard's scope ends because Latch takes mutex_ itself.
        if (latch) Latch();
        return;
    }
    default: return;
    }
}

uint8_t MicrocodeDemodChip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case kRegLock: return Locked() ? (uint8_t)(stored | kLockBit) : (uint8_t)(stored & ~kLockBit);
    case kRegFrame: return FrameSynced() ? (uint8_t)(kFrameSync | kFrameFigure) : 0;
    case kRegLevel: {
        const Reception r = Receive();
        const int level = r.carrier ? std::clamp(r.levelDbuV, 0, kLevelFull) : 0;
        // A level of 60 gives 255 x 40 / 100 = 102. The clamp keeps the result within 0 to 255.
        return (uint8_t)(kLevelMax * (kLevelFull - level) / kLevelFull);
    }
    default: break;
    }
    if (reg >= kRegBitCount && reg < kRegBitCount + 8) {
        std::lock_guard lock(mutex_);
        const uint32_t counter = reg < kRegErrorCount ? bits_ : errors_;
        // The offset modulo 4 picks the byte within either counter: 0x2D is offset 5, so it
        // returns bits 8-15 of the error count.
        return (uint8_t)(counter >> (8 * ((reg - kRegBitCount) % 4)));
    }
    return stored;
}

std::optional<Transmitter> MicrocodeDemodChip::StreamingCarrier() const {
    if (!Locked()) return std::nullopt;
    return Receive().carrier;
}

} // namespace ocq::sim
