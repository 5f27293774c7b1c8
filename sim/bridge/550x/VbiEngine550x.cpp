/*
 * Turns the VBI run bits of the control word into a self-renewing chain of timed field captures. A
 * control write reaches OnControl, which starts the chain through Schedule; CaptureField then
 * writes one field by DMA, completes the buffer and schedules the next. The mutex guards only the
 * run state and field counter, and is released before DMA and clock calls.
 */
#include "sim/bridge/550x/VbiEngine550x.h"

#include <cstring>
#include <vector>

namespace ocq::sim {

VbiEngine550x::VbiEngine550x(VideoInputBlock550x& block, unsigned index, PortDma550x::Raise raise,
                             BufferAddressBlock550x& sets, PageTableBlock550x& tables)
    : block_(block), dma_(kPorts[index & 1], sets, tables, std::move(raise)) {
    block_.SetControlObserver(VideoInputBlock550x::Path::Vbi, [this](uint32_t control) { OnControl(control); });
}

VbiEngine550x::~VbiEngine550x() {
    block_.SetControlObserver(VideoInputBlock550x::Path::Vbi, nullptr);
    std::lock_guard lock(mutex_);
    running_ = false;
    ++generation_;
}

bool VbiEngine550x::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

uint64_t VbiEngine550x::Fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

void VbiEngine550x::OnControl(uint32_t control) {
    const bool run = (control & kRunBits) != 0;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A rewrite that leaves the run state unchanged must not start a second chain.
        if (run == running_) return;
        running_ = run;
        generation = ++generation_;
    }
    if (run) Schedule(generation);
}

// Called without the engine's lock: the clock's event thread takes it in
// CaptureField, so it is never held across a call into the clock.
void VbiEngine550x::Schedule(uint64_t generation) {
    work_.After(kFieldPeriodNs, [this, generation] { CaptureField(generation); });
}

void VbiEngine550x::CaptureField(uint64_t generation) {
    uint64_t field = 0;
    {
        std::lock_guard lock(mutex_);
        // After a stop and restart within one period, running_ is true again, so only the old
        // generation number ends the stale callback.
        if (!running_ || generation != generation_) return;
        field = fields_++;
    }
    const uint32_t first = block_.Value(VideoInputBlock550x::kVbiStart) & 0xFFFF;
    const uint32_t last = block_.Value(VideoInputBlock550x::kVbiEnd) & 0xFFFF;
    const uint32_t base = block_.Value(VideoInputBlock550x::kVbiBase);
    const uint32_t pitch = block_.Value(VideoInputBlock550x::kVbiPitch);
    // An empty window or zero pitch writes no lines, but the field still completes.
    if (pitch != 0 && last >= first) {
        if (ramp_.size() != (size_t)pitch + 256) {
            ramp_.resize((size_t)pitch + 256);
            for (size_t k = 0; k < ramp_.size(); ++k) ramp_[k] = Sample(0, (uint32_t)k);
        }
        struct Window {
            const std::vector<uint8_t>* ramp;
            uint32_t first, pitch;
        } window{&ramp_, first, pitch};
        const LineDmaWriter::MakeLine make = [](void* context, uint32_t n, uint8_t* bytes) {
            const auto* w = static_cast<const Window*>(context);
            std::memcpy(bytes, w->ramp->data() + Sample(w->first + n, 0), w->pitch);
        };
        LineDmaWriter writer({last - first + 1, pitch, pitch}, line_, make, &window);
        dma_.WriteLines(base, writer);
    }
    // Parity follows fields_, which restarts do not reset. The bit is set before Complete raises
    // the vector.
    if (field & 1) {
        block_.RaiseStatus(kFieldBit);
    } else {
        block_.DropStatus(kFieldBit);
    }
    dma_.Complete();
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = running_ && generation == generation_;
    }
    if (again) Schedule(generation);
}

} // namespace ocq::sim
