/*
 * Models a sound decoder whose detections and periodic captures run later as deferred work. Reset,
 * power and hold changes meet in FollowRunning, which starts a detection when the block begins to
 * run; Detect then writes the status word and reports through SetPending, which raises the enabled
 * events at the bridge. A delayed job carries a generation number and does nothing once that
 * number has moved on. mutex_ guards the plain fields and is released before callbacks run or
 * methods that lock it again are called.
 */
#include "sim/bridge/5631/AudioBlock5631.h"

#include <cmath>
#include <vector>

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kReadOnly[] = {0x004, 0x01C, 0x020, 0x028, 0x030, 0x034, 0x03C, 0x190, 0x1D8, 0x1DC};
constexpr uint32_t kIdentificationValue = 0x5631A000;
constexpr uint32_t kRestartBit = 1u << 7;
constexpr uint32_t kPoweredValue = 7;
constexpr uint32_t kPowerDownBit = 1u << 1;
constexpr uint32_t kHoldBits = 3u << 29;
constexpr double kFmOffsetUnitsPerHz = 16777216.0 / 384000.0;
constexpr uint32_t kBits24 = 0xFFFFFF;

bool IsReadOnly(uint32_t offset) {
    for (uint32_t r : kReadOnly)
        if (r == offset) return true;
    return false;
}

} // namespace

AudioBlock5631::AudioBlock5631() : RegisterMapBlock("decoder-audio-5631") {
    for (uint32_t offset = 0x000; offset <= 0x1FC; offset += 4) {
        if (IsReadOnly(offset)) Add<ReadOnlyRegister>(offset);
        else Add<StorageRegister>(offset);
    }
    Add<ReadOnlyRegister>(kInterruptStatus);
    Add<StorageRegister>(kInterruptEnable);
    Add<StorageRegister>(kInterruptClear);
    Add<ReadOnlyRegister>(kRevision, kRevisionValue);
    Reg(0x030).Set(kIdentificationValue);
}

unsigned AudioBlock5631::SourceOfBit(unsigned bit) {
    if (bit == 0) return 71;
    if (bit == 5 || bit == 6) return 67 + bit;
    if (bit >= 8 && bit <= 21) return 67 + bit;
    if (bit >= 24 && bit <= 26) return 65 + bit;
    if (bit == 31) return 92;
    return 0;
}

void AudioBlock5631::SetRaise(std::function<void(unsigned source)> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
}

bool AudioBlock5631::HeldInReset() const {
    std::lock_guard lock(mutex_);
    return held_;
}

bool AudioBlock5631::Running() const {
    // HeldInReset takes mutex_, which is not recursive, so Running must be called without that
    // lock.
    if (HeldInReset()) return false;
    return Reg(kPower).Value() == kPoweredValue && !(Reg(kPowerDown).Value() & kPowerDownBit) &&
           !(Reg(kProcessing).Value() & kHoldBits);
}

void AudioBlock5631::SetHeldInReset(bool held) {
    bool entering;
    {
        std::lock_guard lock(mutex_);
        entering = held && !held_;
        held_ = held;
    }
    // held_ is already set here, so new driver writes are dropped while the registers are cleared.
    // The clear leaves kPower at 0, so releasing the reset does not start the block until the
    // driver powers it again.
    if (entering) ClearBlock();
    FollowRunning();
}

void AudioBlock5631::ClearBlock() {
    // Of the read-only words in this range, only the detected status and the two captured words
    // are cleared; the identification and the pilot value, for example, survive a reset.
    for (uint32_t offset = 0x000; offset <= 0x1FC; offset += 4)
        if (!IsReadOnly(offset) || offset == kStatus || offset == kCaptureFirst || offset == kCaptureSecond)
            Reg(offset).Set(0);
    Reg(kInterruptStatus).Set(0);
    Reg(kInterruptEnable).Set(0);
    std::lock_guard lock(mutex_);
    ++detection_; // a pending detection is gone with the reset
    // Lets the next FollowRunning see a fresh start and begin a detection.
    running_ = false;
}

void AudioBlock5631::SetSound(const std::optional<TvSound>& sound) {
    {
        std::lock_guard lock(mutex_);
        sound_ = sound;
    }
    // The pilot value changes at once, while the status word waits for the detection to finish.
    Reg(kPilot).Set(sound ? sound->pilot & 0x1Fu : 0u);
    if (Running()) StartDetection();
}

void AudioBlock5631::SetFmInput(std::function<std::optional<FmCarrier>()> input) {
    std::lock_guard lock(mutex_);
    fmInput_ = std::move(input);
}

void AudioBlock5631::SetSampleRate(uint32_t samplesPerSecond) {
    std::lock_guard lock(mutex_);
    sampleRate_ = samplesPerSecond;
}

void AudioBlock5631::Capture(uint32_t first, uint32_t second) {
    Reg(kCaptureFirst).Set(first);
    Reg(kCaptureSecond).Set(second);
    SetPending(kCapturePending);
}

void AudioBlock5631::SetCaptureRate(uint64_t periodNs) {
    {
        std::lock_guard lock(mutex_);
        capturePeriodNs_ = periodNs;
        // Forgetting the capturing state makes FollowCaptureEnable start again with the new period
        // if the event is enabled; the new generation retires a tick still queued at the old rate.
        capturing_ = false;
        ++captureGeneration_;
    }
    FollowCaptureEnable();
}

uint32_t AudioBlock5631::Captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

void AudioBlock5631::FollowCaptureEnable() {
    const bool enabled = (Reg(kInterruptEnable).Value() & kCapturePending) != 0;
    uint64_t generation = 0, period = 0;
    {
        std::lock_guard lock(mutex_);
        // An unchanged enable bit returns here, so rewriting the enable register does not restart
        // the period.
        if (capturePeriodNs_ == 0 || enabled == capturing_) return;
        capturing_ = enabled;
        ++captureGeneration_;
        if (!enabled) return;
        generation = captureGeneration_;
        period = capturePeriodNs_;
    }
    work_.After(period, [this, generation] { CaptureTick(generation); });
}

void AudioBlock5631::CaptureTick(uint64_t generation) {
    uint32_t n = 0;
    uint64_t period = 0;
    {
        std::lock_guard lock(mutex_);
        // A stale tick ends its chain here because it returns without queuing a successor.
        if (!capturing_ || generation != captureGeneration_) return;
        n = ++captures_;
        period = capturePeriodNs_;
    }
    Capture(n, ~n);
    work_.After(period, [this, generation] { CaptureTick(generation); });
}

void AudioBlock5631::SetPending(uint32_t bits) {
    if (HeldInReset()) return;
    Reg(kInterruptStatus).SetBits(bits);
    RaiseEnabled(bits);
}

void AudioBlock5631::RaiseEnabled(uint32_t bits) {
    // An event that is pending but not enabled raises nothing now; it stays in the status register
    // until an enable write brings its bit back here.
    const uint32_t firing = bits & Reg(kInterruptStatus).Value() & Reg(kInterruptEnable).Value();
    std::function<void(unsigned)> raise;
    {
        std::lock_guard lock(mutex_);
        raise = raise_;
    }
    if (!raise) return;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned source = SourceOfBit(bit);
        if ((firing & (1u << bit)) && source) raise(source);
    }
}

void AudioBlock5631::StartDetection() {
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // A newer generation cancels the detection already queued, so several restarts within 30
        // ms lead to one detection, timed from the last of them.
        generation = ++detection_;
    }
    work_.After(kDetectionNs, [this, generation] {
        {
            std::lock_guard lock(mutex_);
            if (generation != detection_) return;
        }
        Detect();
    });
}

void AudioBlock5631::Detect() {
    // Powering down or holding the block does not change the generation, so a detection queued
    // before that still arrives and must be stopped here.
    if (!Running()) return;
    std::optional<TvSound> sound;
    {
        std::lock_guard lock(mutex_);
        sound = sound_;
    }
    Reg(kStatus).Set(sound ? sound->status : 0u);
    if (sound) SetPending(kStandardDetected);
}

void AudioBlock5631::FollowRunning() {
    const bool running = Running();
    bool started;
    {
        std::lock_guard lock(mutex_);
        started = running && !running_;
        running_ = running;
    }
    if (started) StartDetection();
}

uint32_t AudioBlock5631::Read32(uint32_t offset) {
    if (HeldInReset()) return 0;
    if (offset == kSampleCount) {
        uint32_t rate;
        {
            std::lock_guard lock(mutex_);
            rate = sampleRate_;
        }
        // At 48000 samples a second this is 480 per 10 ms, stored as 0x1E0 << 12 = 0x1E0000.
        Reg(kSampleCount).Set(((rate / 100) & 0xFFFu) << 12);
    }
    if (offset == kFmOffset || offset == kFmNoise) {
        std::function<std::optional<FmCarrier>()> input;
        {
            std::lock_guard lock(mutex_);
            input = fmInput_;
        }
        const std::optional<FmCarrier> carrier = input ? input() : std::nullopt;
        uint32_t noise = kFmNoiseFullScale, word = 0;
        if (carrier) {
            // 20 dB of C/N leaves a tenth of full scale, 419430. A negative C/N would exceed full
            // scale, hence the limit on the next line.
            noise = (uint32_t)std::lround(kFmNoiseFullScale * std::pow(10.0, -carrier->cnDb / 20.0));
            if (noise > kFmNoiseFullScale) noise = kFmNoiseFullScale;
            // The mask keeps a negative offset in 24-bit two's complement: +1000 Hz gives 43691
            // (0x00AAAB) and -1000 Hz gives 0xFF5555.
            word = (uint32_t)(int32_t)std::lround((double)carrier->offsetHz * kFmOffsetUnitsPerHz) & kBits24;
        }
        Reg(kFmOffset).Set(word);
        Reg(kFmNoise).Set(noise << 2);
    }
    return RegisterMapBlock::Read32(offset);
}

void AudioBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    if (HeldInReset()) return;
    // The old value must be taken before the base class stores the new one, because a restart is
    // bit 7 going from 1 to 0, as in 0x85 followed by 0x05.
    const uint32_t before = At(alignedOffset) ? Reg(alignedOffset).Value() : 0;
    RegisterMapBlock::WriteMasked(alignedOffset, value, laneMask);
    if (alignedOffset == kStandard && (before & kRestartBit) && !(Reg(kStandard).Value() & kRestartBit) && Running())
        StartDetection();
}

void AudioBlock5631::OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) {
    if (offset == kInterruptClear) {
        // Only ones in the written lanes clear events, and the clear register itself goes back to
        // 0.
        Reg(kInterruptStatus).ClearBits(value & laneMask);
        Reg(kInterruptClear).Set(0);
        return;
    }
    if (offset == kInterruptEnable) {
        // Passing the written ones raises events that became pending while disabled; a bit written
        // as 1 again raises again while it is still pending.
        RaiseEnabled(value & laneMask);
        FollowCaptureEnable();
        return;
    }
    if (offset == kPower || offset == kPowerDown || offset == kProcessing) FollowRunning();
}

PcieCoreBlock5631::PcieCoreBlock5631() : RegisterMapBlock("pcie-core-5631") {
    // Covers the whole 4 KB page with 0x1000 / 4 = 1024 registers, one of them read-only.
    for (uint32_t offset = 0x000; offset <= 0xFFC; offset += 4) {
        if (offset == kIdentification) Add<ReadOnlyRegister>(offset, kDefaultIdentification);
        else Add<StorageRegister>(offset);
    }
}

} // namespace ocq::sim
