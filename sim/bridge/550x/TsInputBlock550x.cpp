#include "sim/bridge/550x/TsInputBlock550x.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/reg/BitActionRegister.h"
#include "sim/source/ColourBarPattern.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

TsInputBlock550x::TsInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                                   PageTableBlock550x& tables)
    : RegisterMapBlock("ts-input-" + std::to_string(index)),
      index_(index),
      source_((uint16_t)(0x100 + index)),
      sets_(sets),
      dma_(kFirstPort + index, sets, tables, std::move(raise)) {
    for (uint32_t offset : {0x00u, 0x04u, 0x08u, 0x0Cu, 0x10u, 0x14u, 0x20u, 0x24u, 0x28u, 0x2Cu}) {
        Add<StorageRegister>(offset);
    }
    Add<ReadOnlyRegister>(0x18);
    Add<ReadOnlyRegister>(0x1C);
    auto& status = Add<StatusW1cRegister>(0xFE0);
    Add<StorageRegister>(0xFE4);
    Add<BitActionRegister>(0xFE8, status, BitActionRegister::Action::ClearBits);
    for (uint32_t offset : {0xFECu, 0xFF0u, 0xFF4u}) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(0xFF8);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

TsInputBlock550x::~TsInputBlock550x() {
    std::lock_guard lock(mutex_);
    running_ = false;
    moving_ = false;
    ++generation_;
}

bool TsInputBlock550x::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void TsInputBlock550x::SetBitRate(uint64_t bitsPerSecond) {
    std::lock_guard lock(mutex_);
    bitRate_ = std::max<uint64_t>(bitsPerSecond, 1);
}

void TsInputBlock550x::SetFeed(StreamFeed* feed) {
    std::lock_guard lock(mutex_);
    feed_ = feed;
}

void TsInputBlock550x::RaiseStatus(uint32_t bits) { Reg(0xFE0).SetBits(bits); }

void TsInputBlock550x::SetVideoSignal(const VideoSignal* signal) {
    std::lock_guard lock(mutex_);
    signal_ = signal;
}

void TsInputBlock550x::SetSecondFieldFirst(bool secondFirst) {
    std::lock_guard lock(mutex_);
    secondFirst_ = secondFirst;
}

void TsInputBlock550x::SetInputMask(std::function<uint32_t()> mask) {
    std::lock_guard lock(mutex_);
    mask_ = std::move(mask);
}

uint64_t TsInputBlock550x::Fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

void TsInputBlock550x::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset != 0x00) return;
    controlLog_.Append({platform::ClockNowNs(), value});
    const bool run = (value & kRunBits) != 0;
    const bool video = run && (value & kModeBits) == kVideoMode;
    const bool moves =
        video || (run && (value & kModeBits) == kStreamMode && Reg(0x0C).Value() != 0 && Reg(0x10).Value() != 0);
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        running_ = run;
        if (moves == moving_ && video == video_) return;
        moving_ = moves;
        video_ = video;
        generation = ++generation_;
        sinceStart_ = 0;
    }
    if (video) {
        ScheduleField(generation);
    } else if (moves) {
        StartStream(generation);
    }
}

bool TsInputBlock550x::Moving(uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return moving_ && generation == generation_;
}

// One field period of the source later (a field period of 60 Hz video
// while none is wired, to look again).
void TsInputBlock550x::ScheduleField(uint64_t generation) {
    const VideoSignal* signal = nullptr;
    {
        std::lock_guard lock(mutex_);
        signal = signal_;
    }
    const std::optional<VideoFieldTiming> timing = signal ? signal->FieldTiming() : std::nullopt;
    const uint64_t period = timing ? timing->fieldPeriodNs : 16'683'333;
    work_.After(period, [this, generation] { CaptureField(generation); });
}

void TsInputBlock550x::CaptureField(uint64_t generation) {
    const VideoSignal* signal = nullptr;
    std::function<uint32_t()> mask;
    {
        std::lock_guard lock(mutex_);
        if (!moving_ || generation != generation_) return;
        signal = signal_;
        mask = mask_;
    }
    const std::optional<VideoFieldTiming> timing = signal ? signal->FieldTiming() : std::nullopt;
    const uint32_t bits = kMaskBits << index_;
    // No source, no signal, or the input not let through by the mask: the
    // field does not arrive.
    if (!timing || !mask || (mask() & bits) != bits) {
        ScheduleField(generation);
        return;
    }
    uint64_t counter = 0;
    bool second = false;
    {
        std::lock_guard lock(mutex_);
        counter = fields_++;
        second = ((sinceStart_++ & 1) != 0) != secondFirst_;
    }
    const uint32_t lines = std::min<uint32_t>(Reg(0x0C).Value(), timing->linesPerField);
    const uint32_t lineBytes = std::min<uint32_t>(Reg(0x10).Value(), timing->width * 2);
    const uint32_t pitch = Reg(0x14).Value();
    // The base by the buffer's parity: the driver exchanges the two bases
    // when it finds its field order the other way round.
    const bool oddBuffer = (sets_.CurrentBuffer(kFirstPort + index_) & 1) != 0;
    const uint32_t base = Reg(oddBuffer ? 0x08 : 0x04).Value();
    if (lines && lineBytes && pitch) {
        // The bars are made once per line length; only counter and line
        // number are stamped as each line is written.
        if (fieldLine_.size() != lineBytes) {
            fieldLine_.resize(lineBytes);
            ColourBarPattern::MakeLine((uint32_t)counter, 0, fieldLine_.data(), fieldLine_.size());
        }
        ColourBarStamp stamp{(uint32_t)counter, fieldLine_.size()};
        LineDmaWriter writer({lines, lineBytes, pitch}, fieldLine_, &ColourBarStamp::Make, &stamp);
        dma_.WriteLines(base, writer);
    }
    if (!Moving(generation)) return; // stopped while capturing
    Reg(0xFE0).ClearBits(kFirstFieldId | kSecondFieldId);
    Reg(0xFE0).SetBits(kFieldEvent | (second ? kSecondFieldId : kFirstFieldId));
    dma_.Complete();
    ScheduleField(generation);
}

uint64_t TsInputBlock550x::ArrivalRate() {
    uint64_t rate = 0;
    StreamFeed* feed = nullptr;
    {
        std::lock_guard lock(mutex_);
        rate = bitRate_;
        feed = feed_;
    }
    // The feed is asked without the block's lock: it reaches into the chip
    // model behind it.
    if (feed) rate = feed->BitRate();
    return dma_.ClockRunning() ? rate : 0;
}

TsInputBlock550x::BitNs TsInputBlock550x::BufferBitNs() const {
    const uint64_t packets = std::max<uint32_t>(Reg(0x0C).Value(), 1);
    const uint64_t bytes = std::max<uint32_t>(Reg(0x10).Value(), 1);
    return (BitNs)packets * bytes * 8 * 1'000'000'000ull;
}

void TsInputBlock550x::StartStream(uint64_t generation) {
    const uint64_t rate = ArrivalRate();
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        arrived_ = 0;
        rate_ = rate;
    }
    ScheduleStream(generation);
}

// Called without the block's lock: the clock's event thread takes that lock
// in StreamTick, so it is never held across a call into the clock.
void TsInputBlock550x::ScheduleStream(uint64_t generation) {
    uint64_t delay = kSilentPollNs;
    {
        std::lock_guard lock(mutex_);
        const BitNs need = BufferBitNs();
        if (rate_) {
            const BitNs missing = need > arrived_ ? need - arrived_ : 0;
            delay = (uint64_t)std::min<BitNs>((missing + rate_ - 1) / rate_, kSilentPollNs * 1000);
        }
        delay = std::max<uint64_t>(delay, kMinimumStepNs);
        step_ = delay;
    }
    work_.After(delay, [this, generation] { StreamTick(generation); });
}

void TsInputBlock550x::StreamTick(uint64_t generation) {
    bool full = false;
    {
        std::lock_guard lock(mutex_);
        if (!moving_ || generation != generation_) return;
        // What came in since the last step, at the rate it came at.
        arrived_ += (BitNs)step_ * rate_;
        const BitNs need = BufferBitNs();
        full = arrived_ >= need;
        if (full) arrived_ -= need;
    }
    if (full) {
        const uint32_t packets = Reg(0x0C).Value();
        const uint32_t lineBytes = Reg(0x10).Value();
        const uint32_t pitch = Reg(0x14).Value();
        const uint32_t base = Reg(0x04).Value();
        size_t stride = 0;
        if (Fetch(packets, lineBytes, &stride)) {
            WriteBuffer(base, {packets, lineBytes, pitch}, stride);
            dma_.Complete();
        } else {
            // The feed had nothing after all: nothing is owed.
            std::lock_guard lock(mutex_);
            arrived_ = 0;
        }
    }
    const uint64_t rate = ArrivalRate();
    {
        std::lock_guard lock(mutex_);
        if (!moving_ || generation != generation_) return;
        rate_ = rate;
    }
    ScheduleStream(generation);
}

bool TsInputBlock550x::Fetch(uint32_t lines, uint32_t lineBytes, size_t* stride) {
    StreamFeed* feed = nullptr;
    {
        std::lock_guard lock(mutex_);
        feed = feed_;
    }
    if (feed) {
        // The chip's bytes fill the lines one after another.
        *stride = lineBytes;
        block_.clear();
        return feed->Produce((size_t)lines * lineBytes, block_) && block_.size() >= (size_t)lines * lineBytes;
    }
    // The packet source: each line holds one packet (cut or padded to the
    // line when writing it), written over what the last buffer held.
    *stride = TsPacketSource::kPacketSize;
    block_.resize((size_t)lines * TsPacketSource::kPacketSize);
    source_.Write(lines, block_.data());
    return true;
}

// Line n of the buffer is the n-th `stride` bytes of what arrived, cut to the
// line or padded with zeros, at n x pitch. Lines that follow each other
// without a gap, as they arrived, are one run of bytes: it goes into the
// pages as it stands, a page at a time. Otherwise each line is made once,
// straight into the writer's line buffer, and streamed into its pages.
void TsInputBlock550x::WriteBuffer(uint32_t deviceBase, const LineDmaWriter::Geometry& geometry, size_t stride) {
    if (stride == geometry.bytesPerLine && geometry.pitch == geometry.bytesPerLine) {
        block_.resize(size_t{geometry.lines} * geometry.bytesPerLine);
        dma_.WriteBytes(deviceBase, block_);
        return;
    }
    struct Arrived {
        const uint8_t* data;
        size_t stride;
        size_t copy;
        size_t bytes;
    } arrived{block_.data(), stride, std::min<size_t>(stride, geometry.bytesPerLine), geometry.bytesPerLine};
    const LineDmaWriter::MakeLine make = [](void* context, uint32_t n, uint8_t* bytes) {
        const auto* a = static_cast<const Arrived*>(context);
        std::memcpy(bytes, a->data + n * a->stride, a->copy);
        if (a->copy < a->bytes) std::memset(bytes + a->copy, 0, a->bytes - a->copy);
    };
    LineDmaWriter writer(geometry, packetLine_, make, &arrived);
    dma_.WriteLines(deviceBase, writer);
}

} // namespace ocq::sim
