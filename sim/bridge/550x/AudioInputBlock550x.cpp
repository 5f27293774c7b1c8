/*
 * Models one audio capture port of the bridge as a register block with a timed buffer loop. A
 * write to the control or length register starts or stops the run; while it lasts, a delayed event
 * produces a buffer of sound, writes it out by DMA, signals completion and schedules the next. The
 * mutex guards the running flag, the generation and the signal pointer, and is released before
 * calls into the signal, the DMA port or the scheduler.
 */
#include "sim/bridge/550x/AudioInputBlock550x.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

AudioInputBlock550x::AudioInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                                         PageTableBlock550x& tables)
    : RegisterMapBlock("audio-input-" + std::to_string(index)), dma_(kFirstPort + index, sets, tables, std::move(raise)) {
    Add<ReadOnlyRegister>(0x00);
    for (uint32_t offset : {0x04u, 0x08u, 0x0Cu, 0x14u, 0x18u, 0x1Cu, 0x20u, 0xFF4u}) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

AudioInputBlock550x::~AudioInputBlock550x() {
    std::lock_guard lock(mutex_);
    running_ = false;
    ++generation_;
}

bool AudioInputBlock550x::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void AudioInputBlock550x::SetSignal(const AudioSignal* signal) {
    std::lock_guard lock(mutex_);
    signal_ = signal;
}

// Without a signal the rate is the built-in one and digital is false. An empty result means that a
// signal is set but carries no audio. The signal is queried after the lock is released, so it must
// stay alive until that call ends.
std::optional<uint32_t> AudioInputBlock550x::Rate(bool* digital) const {
    const AudioSignal* signal = nullptr;
    {
        std::lock_guard lock(mutex_);
        signal = signal_;
    }
    *digital = signal != nullptr;
    return signal ? signal->SampleRate() : std::optional<uint32_t>(kSampleRate);
}

void AudioInputBlock550x::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    if (offset == 0x04 || offset == 0x1C) Update();
}

// The capture runs while bit 30 is set and a length is armed.
void AudioInputBlock550x::Update() {
    const bool run = (Reg(0x04).Value() & kRunBit) != 0 && Reg(0x1C).Value() != 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Rewriting a register during a run does not restart it; a new length is picked up by the
        // next event.
        if (run == running_) return;
        running_ = run;
        // Counts stops as well as starts. After start (1), stop (2) and restart (3), the event
        // left over from run 1 no longer matches and ends, so two buffer loops never run side by
        // side.
        generation = ++generation_;
    }
    if (run) Schedule(generation);
}

// Called without the block's lock (the event thread takes it in FillBuffer).
void AudioInputBlock550x::Schedule(uint64_t generation) {
    // The lower limits of 1 avoid a zero delay and a division by zero. 480 frames at 48000 Hz give
    // 10,000,000 ns, or 10 ms.
    const uint64_t frames = std::max<uint32_t>(Reg(0x1C).Value(), 1);
    bool digital = false;
    const uint64_t rate = std::max<uint32_t>(Rate(&digital).value_or(kSampleRate), 1);
    work_.After(frames * 1'000'000'000ull / rate, [this, generation] { FillBuffer(generation); });
}

void AudioInputBlock550x::FillBuffer(uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_) return;
    }
    bool digital = false;
    if (Rate(&digital)) { // without audio nothing arrives; look again a buffer later
        const uint32_t frames = Reg(0x1C).Value();
        buffer_.clear();
        source_.Produce(frames, buffer_);
        dma_.WriteBytes(Reg(0x14).Value(), buffer_);
        // Completion comes after the write, so the buffer holds its data when it is reported.
        dma_.Complete();
    }
    // The lock was free during the transfer, so the run may have been stopped or replaced
    // meanwhile; a replacement has its own event.
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = running_ && generation == generation_;
    }
    if (again) Schedule(generation);
}

} // namespace ocq::sim
