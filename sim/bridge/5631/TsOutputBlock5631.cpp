/*
 * Drains a ring in host memory through a chain of timed events: setting the enable bit schedules
 * ReadNext, which takes its share of bytes, updates the interrupt status and schedules itself
 * again. Register accesses and the reader share the stored words, read offset and status under one
 * mutex. Each start or stop gets a new generation number, so an event left from an earlier run
 * ends without continuing the chain. The interrupt callback is copied under the mutex but called
 * after its release, so it can access the block again without deadlock.
 */
#include "sim/bridge/5631/TsOutputBlock5631.h"

#include <utility>

#include "platform/device/PhysicalMemory.h"

namespace ocq::sim {

namespace {
constexpr uint32_t kEnable = 0x1;
constexpr uint32_t kRewind = 0x2;
} // namespace

TsOutputBlock5631::TsOutputBlock5631(PortCommonBlock5631& tables, uint64_t bytesPerSecond)
    : RegisterBlock("ts-output"), tables_(tables), bytesPerSecond_(bytesPerSecond) {}

void TsOutputBlock5631::SetOutput(std::function<void()> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
}

void TsOutputBlock5631::SetRate(uint64_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    bytesPerSecond_ = bytesPerSecond;
}

void TsOutputBlock5631::SetStalled(bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

void TsOutputBlock5631::SetClocked(std::function<bool()> clocked) {
    std::lock_guard lock(mutex_);
    clocked_ = std::move(clocked);
}

std::vector<uint8_t> TsOutputBlock5631::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

uint64_t TsOutputBlock5631::BytesRead() const {
    std::lock_guard lock(mutex_);
    return output_.size();
}

uint32_t TsOutputBlock5631::FillLevel() const {
    std::lock_guard lock(mutex_);
    return FillLocked();
}

bool TsOutputBlock5631::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Takes no lock itself; the caller must hold the mutex.
uint32_t TsOutputBlock5631::Stored(uint32_t offset) const {
    auto it = stored_.find(offset);
    return it == stored_.end() ? 0u : it->second;
}

uint32_t TsOutputBlock5631::RingSizeLocked() const {
    const uint32_t start = Stored(kRingStart), end = Stored(kRingEnd);
    return end > start ? end - start : 0;
}

uint32_t TsOutputBlock5631::FillLocked() const {
    const uint32_t size = RingSizeLocked();
    if (size == 0) return 0;
    const uint32_t write = (Stored(kWritePointer) - Stored(kRingStart)) % size;
    // Adding size keeps the unsigned difference from going below zero once the writer has wrapped.
    // In a ring of 0x400 bytes, write offset 0x10 and read offset 0x3F0 give 0x20. Equal offsets
    // count as empty, so a writer that fills the ring completely shows a level of 0.
    return (write + size - readOffset_ % size) % size;
}

uint32_t TsOutputBlock5631::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
    case kFillValid: return running_ ? 1u : 0u;
    case kFillLevel: return FillLocked();
    case kIrqStatus: return irqStatus_;
    case kIrqEnable: return irqEnable_;
    case kState058:
    case kState070:
    case kIrqEnableClear:
    case kIrqEnableSet:
    case kIrqStatusClear:
    case kIrqStatusSet: return 0;
    default: return Stored(offset);
    }
}

void TsOutputBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    std::function<void()> raise;
    {
        std::lock_guard lock(mutex_);
        const uint32_t bits = value & laneMask;
        switch (alignedOffset) {
        // Clearing bits cannot make a new interrupt pending, so the clear cases return at once.
        // The set cases go on to the check below, because enabling a status bit that is already
        // set must raise immediately.
        case kIrqEnableClear: irqEnable_ &= ~bits; return;
        case kIrqEnableSet: irqEnable_ |= bits; break;
        case kIrqStatusClear: irqStatus_ &= ~bits; return;
        case kIrqStatusSet: irqStatus_ |= bits; break;
        case kFillValid:
        case kFillLevel:
        case kIrqEnable:
        case kIrqStatus:
        case kState058:
        case kState070: return; // read-only
        default: {
            uint32_t& word = stored_[alignedOffset];
            const uint32_t old = word;
            word = (word & ~laneMask) | bits;
            if (alignedOffset != kControl) return;
            // The rewind is handled before the enable bit, so one write taking the control word
            // from 0 to 3 rewinds first and then starts the reader.
            if ((word & kRewind) && !(old & kRewind)) readOffset_ = 0;
            const bool enabled = (word & kEnable) != 0;
            if (enabled == running_) return;
            running_ = enabled;
            const uint64_t generation = ++generation_;
            if (enabled) work_.After(kPeriodNs, [this, generation] { ReadNext(generation); });
            return;
        }
        }
        if (irqStatus_ & irqEnable_) raise = raise_;
    }
    if (raise) raise();
}

void TsOutputBlock5631::ReadNext(uint64_t generation) {
    std::function<void()> raise;
    std::function<bool()> clocked;
    {
        std::lock_guard lock(mutex_);
        clocked = clocked_;
    }
    // Asked without the block's lock: it reads another block.
    const bool hasClock = !clocked || clocked();
    {
        std::lock_guard lock(mutex_);
        // The mutex was free while the clock was asked, so the reader may have been stopped or
        // restarted since. Without this check a stop and a quick start would leave two chains
        // running, doubling the rate.
        if (generation != generation_ || !running_) return;
        const uint32_t size = RingSizeLocked();
        const uint32_t fill = FillLocked();
        // 5,000,000 bytes per second give 5000 bytes a period. The division's remainder is not
        // carried over, so rates below 1000 take nothing.
        uint64_t want = bytesPerSecond_ * kPeriodNs / 1'000'000'000ull;
        if (stalled_ || !hasClock) want = 0;
        uint32_t take = fill < want ? fill : static_cast<uint32_t>(want);
        const uint32_t start = Stored(kRingStart);
        while (take > 0 && size > 0) {
            const uint32_t at = readOffset_ % size;
            // A take that crosses the ring end is split: with size 1000, position 900 and 300
            // bytes to take, the passes copy 100 and then 200.
            const uint32_t chunk = take < size - at ? take : size - at;
            const size_t base = output_.size();
            output_.resize(base + chunk);
            bool ok = tables_.Translate(start + at, chunk, [&](uint64_t physical, uint64_t offset, uint32_t length) {
                platform::PhysRead(physical, output_.data() + base + offset, length);
            });
            if (!ok) {
                // The output was grown before the copy, so a failed translation must shrink it
                // again. The read offset has not moved, and the same bytes are tried again next
                // period.
                output_.resize(base);
                break;
            }
            readOffset_ = (at + chunk) % size;
            take -= chunk;
            irqStatus_ |= kIrqTook;
        }
        if (!stalled_ && hasClock && FillLocked() == 0) irqStatus_ |= kIrqEmpty;
        if (irqStatus_ & irqEnable_) raise = raise_;
        work_.After(kPeriodNs, [this, generation] { ReadNext(generation); });
    }
    if (raise) raise();
}

} // namespace ocq::sim
