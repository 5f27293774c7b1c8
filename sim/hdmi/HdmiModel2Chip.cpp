/*
 * Presents a plugged-in source through the receiver's registers and signal interfaces, and sends a
 * pulse on the interrupt wire for each field. Plugging, a source change and a new wire all go
 * through RestartPulses, which starts a new train under a new generation number; Pulse then
 * reschedules itself while that number is current. mutex_ guards the source pointer, wire,
 * generation and count, and is released before calls to the source or the wire, because those may
 * call back into this object.
 */
#include "sim/hdmi/HdmiModel2Chip.h"

#include "sim/hdmi/Edid.h"

namespace ocq::sim {

HdmiModel2Chip::HdmiModel2Chip(std::vector<uint8_t> edid)
    : I2cRegisterChip(1, true), edid_(std::move(edid)) {}

HdmiModel2Chip::~HdmiModel2Chip() {
    {
        std::lock_guard lock(mutex_);
        ++generation_; // no pulse after this
    }
    // Source() takes the lock itself, and a callback into OnPlug would take it too, so the block
    // above has to end first.
    HdmiSource* source = Source();
    if (source) source->Unplug();
}

std::vector<uint8_t> HdmiModel2Chip::DefaultEdid() {
    return MakeEdid(*HdmiTimingOf(HdmiVideoMode::k1080i60));
}

// An empty function takes the wire away: RestartPulses then ends the old train and starts none.
void HdmiModel2Chip::SetInterruptPin(std::function<void()> pulse) {
    {
        std::lock_guard lock(mutex_);
        pin_ = std::move(pulse);
    }
    RestartPulses();
}

uint64_t HdmiModel2Chip::Pulses() const {
    std::lock_guard lock(mutex_);
    return pulses_;
}

bool HdmiModel2Chip::OutputDriven() const {
    return (GetRegister(kOutputControl) & kOutputDriven) != 0;
}

HdmiSource* HdmiModel2Chip::Source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

// Both registers are computed at the time of the read, and their stored bytes are ignored. A count
// of 562 is 0x232, which reads as 0x23 high and 0x20 low.
uint8_t HdmiModel2Chip::OnRegisterRead(uint16_t reg, uint8_t stored) {
    if (reg != kLinesHigh && reg != kLinesLow) return stored;
    HdmiSource* source = Source();
    const std::optional<HdmiTiming> timing = source ? source->Timing() : std::nullopt;
    const uint32_t lines = timing ? timing->LinesPerField() & 0xFFF : 0;
    return reg == kLinesHigh ? (uint8_t)(lines >> 4) : (uint8_t)((lines & 0x0F) << 4);
}

bool HdmiModel2Chip::ReadEdid(std::vector<uint8_t>& edid) {
    edid = edid_;
    // An empty EDID is reported as a failed read.
    return !edid.empty();
}

// The hot-plug line is tied high: a source reads the EDID as it is plugged in.
void HdmiModel2Chip::OnPlug(HdmiSource* source) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before SetHotPlug, so that a callback made by the source already finds it here.
        // A null source clears the pointer and ends the pulse train.
        source_ = source;
    }
    if (source) source->SetHotPlug(true);
    RestartPulses();
}

void HdmiModel2Chip::OnSourceChanged() { RestartPulses(); }

std::optional<VideoFieldTiming> HdmiModel2Chip::FieldTiming() const {
    HdmiSource* source = Source();
    // Without the output bit there is no picture, even when a source is sending one.
    if (!source || !OutputDriven()) return std::nullopt;
    return source->FieldTiming();
}

std::optional<uint32_t> HdmiModel2Chip::SampleRate() const {
    HdmiSource* source = Source();
    if (!source || !OutputDriven()) return std::nullopt;
    return source->SampleRate();
}

// One pulse per field of the source's current timing; a change of source or
// timing starts a new train.
void HdmiModel2Chip::RestartPulses() {
    uint64_t generation = 0;
    HdmiSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Raised before the wire is checked, so that a pulse already queued goes stale even if no
        // new train follows.
        generation = ++generation_;
        if (!pin_) return;
        source = source_;
    }
    const std::optional<HdmiTiming> timing = source ? source->Timing() : std::nullopt;
    if (!timing) return;
    // The first pulse comes one full field period after the restart.
    work_.After(timing->FieldPeriodNs(), [this, generation] { Pulse(generation); });
}

void HdmiModel2Chip::Pulse(uint64_t generation) {
    std::function<void()> pin;
    HdmiSource* source = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Drops a pulse queued by an earlier train, which keeps two trains from running at once.
        if (generation != generation_ || !pin_) return;
        ++pulses_;
        // The copy lets the wire be called without the lock, even if SetInterruptPin replaces pin_
        // meanwhile.
        pin = pin_;
        source = source_;
    }
    pin();
    const std::optional<HdmiTiming> timing = source ? source->Timing() : std::nullopt;
    // The period is read anew for each pulse. Without a timing the train ends, and only
    // RestartPulses starts another; if the wire's function caused a restart, this pulse carries
    // the old generation and is dropped.
    if (timing) work_.After(timing->FieldPeriodNs(), [this, generation] { Pulse(generation); });
}

} // namespace ocq::sim
