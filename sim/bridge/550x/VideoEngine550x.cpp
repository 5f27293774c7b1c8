#include "sim/bridge/550x/VideoEngine550x.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/source/ColourBarPattern.h"

namespace ocq::sim {

VideoEngine550x::VideoEngine550x(VideoInputBlock550x& block, unsigned index, PortDma550x::Raise raise,
                                 BufferAddressBlock550x& sets, PageTableBlock550x& tables)
    : block_(block), dma_(kPorts[index & 1], sets, tables, std::move(raise)) {
    block_.SetControlObserver(VideoInputBlock550x::Path::Video, [this](uint32_t) { OnControl(); });
}

VideoEngine550x::~VideoEngine550x() {
    block_.SetControlObserver(VideoInputBlock550x::Path::Video, nullptr);
    std::lock_guard lock(mutex_);
    running_ = false;
    ++generation_;
}

bool VideoEngine550x::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

uint64_t VideoEngine550x::Fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

uint64_t VideoEngine550x::Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void VideoEngine550x::SetSignal(const VideoSignal* signal) {
    std::lock_guard lock(mutex_);
    signal_ = signal;
}

// The timing of the input's signal; hasSignal tells whether a chip sits in
// front of the input at all, picture whether its fields carry a picture.
std::optional<VideoFieldTiming> VideoEngine550x::SignalTiming(bool* hasSignal, bool* picture) const {
    const VideoSignal* signal = nullptr;
    {
        std::lock_guard lock(mutex_);
        signal = signal_;
    }
    *hasSignal = signal != nullptr;
    if (picture) *picture = !signal || signal->CarriesPicture();
    return signal ? signal->FieldTiming() : std::nullopt;
}

void VideoEngine550x::SetSecondFieldFirst(bool secondFirst) {
    std::lock_guard lock(mutex_);
    secondFirst_ = secondFirst;
}

// The running bits drop under the engine's lock, so that a driver write of
// the run bits is seen either before the stop (and lost with it, as on the
// chip) or after it (and starts the path again).
void VideoEngine550x::StopByItself() {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++generation_;
    block_.DropControl(kRunBits);
}

// The control word is read under the engine's lock (see StopByItself).
void VideoEngine550x::OnControl() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        const bool run = (block_.Value(VideoInputBlock550x::kControl) & kRunBits) != 0;
        if (run == running_) return;
        running_ = run;
        generation = ++generation_;
        if (!run) return;
        ++starts_;
        sinceStart_ = 0;
    }
    Schedule(generation);
}

// Called without the engine's lock: the clock's event thread takes it in
// CaptureField, so it is never held across a call into the clock.
void VideoEngine550x::Schedule(uint64_t generation) {
    bool digital = false;
    const std::optional<VideoFieldTiming> timing = SignalTiming(&digital);
    const uint64_t period = timing ? timing->fieldPeriodNs : kFieldPeriodNs;
    work_.After(period, [this, generation] { CaptureField(generation); });
}

void VideoEngine550x::CaptureField(uint64_t generation) {
    bool digital = false, picture = true;
    const std::optional<VideoFieldTiming> timing = SignalTiming(&digital, &picture);
    if (digital && !timing) {
        // No signal: nothing arrives; look again a field later.
        {
            std::lock_guard lock(mutex_);
            if (!running_ || generation != generation_) return;
        }
        Schedule(generation);
        return;
    }
    uint64_t counter = 0;
    bool second = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_) return;
        counter = fields_++;
        second = ((sinceStart_++ & 1) != 0) != secondFirst_;
    }
    const uint32_t size = block_.Value(VideoInputBlock550x::kVideoSize);
    uint32_t width = size >> 16;
    uint32_t lines = size & 0xFFFF;
    if (timing) {
        width = std::min(width, timing->width);
        lines = std::min(lines, timing->linesPerField);
    }
    const uint32_t base = block_.Value(second ? VideoInputBlock550x::kSecondBase : VideoInputBlock550x::kVideoBase);
    const uint32_t pitch = block_.Value(VideoInputBlock550x::kVideoPitch);
    if (width != 0 && lines != 0 && pitch != 0) {
        // The bars are the same on every line of every field: made once for
        // the line length and kind (bars or black), then only counter and
        // line are stamped as each line is written.
        std::vector<uint8_t>& line = line_;
        if (line.size() != (size_t)width * kBytesPerPixel || linePicture_ != picture) {
            line.resize((size_t)width * kBytesPerPixel);
            linePicture_ = picture;
            if (picture) {
                ColourBarPattern::MakeLine((uint32_t)counter, 0, line.data(), line.size());
            } else {
                for (size_t i = 0; i < line.size(); ++i) line[i] = (i & 1) ? kBlackChroma : kBlackLuma;
            }
        }
        ColourBarStamp stamp{(uint32_t)counter, line.size()};
        const LineDmaWriter::MakeLine blackLine = [](void*, uint32_t, uint8_t*) {};
        LineDmaWriter writer({lines, (uint32_t)line.size(), pitch}, line,
                             picture ? &ColourBarStamp::Make : blackLine, &stamp);
        dma_.WriteLines(base, writer);
    }
    {
        std::lock_guard lock(mutex_);
        if (!running_ || generation != generation_) return; // stopped while capturing
    }
    if (second) {
        block_.RaiseStatus(kFieldBit);
    } else {
        block_.DropStatus(kFieldBit);
    }
    dma_.Complete();
    Schedule(generation);
}

} // namespace ocq::sim
