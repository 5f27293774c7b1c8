#include "sim/bridge/5631/DmaChannelBlock5631.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/bridge/LineDmaWriter.h"
#include "sim/source/ColourBarPattern.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kDescriptor0 = DmaChannelBlock5631::kChannel0 + 0x10;
constexpr uint32_t kDescriptor1 = DmaChannelBlock5631::kChannel0 + 0x30;
// Descriptor words after the control word: +4 address, +8 size, +12 pitch,
// +16 bytes per line, +20 lines.
// Block +0x008: the number of hardware buffers in turn, minus one.
constexpr uint32_t kBlockControl8 = 0x008;
constexpr uint32_t kPitch = 12, kBytesPerLine = 16, kLines = 20;

} // namespace

DmaChannelBlock5631::DmaChannelBlock5631(std::string name, Content content, PortCommonBlock5631& tables,
                                         uint64_t periodNs)
    : RegisterBlock(std::move(name)), content_(content), tables_(tables), periodNs_(periodNs) {}

void DmaChannelBlock5631::SetOutput(std::function<void()> raise) {
    std::lock_guard lock(mutex_);
    raise_ = std::move(raise);
}

void DmaChannelBlock5631::SetPeriodNs(uint64_t periodNs) {
    std::lock_guard lock(mutex_);
    periodNs_ = periodNs;
}

void DmaChannelBlock5631::SetInputSelected(std::function<bool()> selected) {
    std::lock_guard lock(mutex_);
    selected_ = std::move(selected);
}

void DmaChannelBlock5631::SetFeed(StreamFeed* feed) {
    std::lock_guard lock(mutex_);
    feed_ = feed;
}

uint64_t DmaChannelBlock5631::BuffersCompleted() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

uint64_t DmaChannelBlock5631::BufferFaults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

bool DmaChannelBlock5631::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

uint32_t DmaChannelBlock5631::Stored(uint32_t offset) const {
    auto it = stored_.find(offset);
    return it == stored_.end() ? 0u : it->second;
}

uint32_t DmaChannelBlock5631::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
    case kChannel0 + kChannelStatus: return static_cast<uint32_t>(current_) << 26;
    case kIrqStatus: return irqStatus_;
    case kIrqEnable: return irqEnable_;
    case kModuleId: return kModuleIdValue;
    case kPosition:
    case kState400:
    case kState410:
    case kStateFF8:
    case kIrqEnableClear:
    case kIrqEnableSet:
    case kIrqStatusClear:
    case kIrqStatusSet: return 0;
    default: return Stored(offset);
    }
}

void DmaChannelBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    std::function<void()> raise;
    {
        std::lock_guard lock(mutex_);
        const uint32_t bits = value & laneMask;
        switch (alignedOffset) {
        case kIrqEnableClear: irqEnable_ &= ~bits; return;
        case kIrqEnableSet: irqEnable_ |= bits; break;
        case kIrqStatusClear: irqStatus_ &= ~bits; return;
        case kIrqStatusSet: irqStatus_ |= bits; break;
        case kChannel0 + kChannelStatus:
        case kIrqStatus:
        case kIrqEnable:
        case kModuleId:
        case kPosition:
        case kState400:
        case kState410:
        case kStateFF8: return; // read-only
        default: {
            uint32_t& word = stored_[alignedOffset];
            word = (word & ~laneMask) | bits;
            if (alignedOffset == kEngineReset && (bits & 1)) {
                // The reset disables block and channel 0 and rewinds the turn.
                stored_[kBlockControl] &= ~1u;
                stored_[kChannel0] &= ~1u;
                running_ = false;
                ++generation_;
                current_ = 0;
            }
            if (alignedOffset == kBlockControl || alignedOffset == kChannel0 || alignedOffset == kEngineReset) {
                UpdateEngineLocked();
            }
            return;
        }
        }
        if (irqStatus_ & irqEnable_) raise = raise_;
    }
    if (raise) raise();
}

void DmaChannelBlock5631::UpdateEngineLocked() {
    const bool enabled = (Stored(kBlockControl) & 1) && (Stored(kChannel0) & 1);
    if (enabled == running_) return;
    running_ = enabled;
    const uint64_t generation = ++generation_;
    if (!enabled) return;
    current_ = 0;
    work_.After(periodNs_, [this, generation] { FillNext(generation); });
}

uint64_t DmaChannelBlock5631::PeriodOf(const Geometry& g, uint64_t bitRate) const {
    if (!bitRate && content_ == Content::Video) {
        // The decoder sends a field per period, as many lines as the driver
        // set its output window to: a buffer of one field (every other line
        // of a woven frame, or no more lines than a field has) completes
        // with each field, a buffer of a whole frame's lines one after
        // another takes both fields.
        const bool wholeFrame = g.pitch < 2 * g.bytesPerLine && g.lines > kVideoFieldLines;
        return wholeFrame ? 2 * periodNs_ : periodNs_;
    }
    if (!bitRate) return periodNs_;
    const uint64_t bits = (uint64_t)g.lines * g.bytesPerLine * 8;
    return std::max<uint64_t>(bits * 1'000'000'000ull / bitRate, 1000);
}

void DmaChannelBlock5631::FillNext(uint64_t generation) {
    Geometry g{};
    unsigned k;
    StreamFeed* feed = nullptr;
    std::function<bool()> selected;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !running_) return;
        k = current_;
        feed = feed_;
        selected = selected_;
        const uint32_t descriptor = (k & 1) ? kDescriptor1 : kDescriptor0;
        g.address = Stored(BufferAddressOffset(k));
        g.pitch = Stored(descriptor + kPitch);
        g.bytesPerLine = Stored(descriptor + kBytesPerLine);
        g.lines = Stored(descriptor + kLines);
    }
    // A chip wired to the port fills the buffer with what it sends; while
    // it sends nothing no buffer completes.
    // The feed is asked without the block's lock: it reaches into the chip
    // model behind it.
    // An input the select registers do not connect delivers nothing either
    // (asked without the lock too: it reads another block).
    std::vector<uint8_t> fed;
    const bool connected = !selected || selected();
    const uint64_t bitRate = connected && feed ? feed->BitRate() : 0;
    if (!connected || (feed && !feed->Produce((size_t)g.lines * g.bytesPerLine, fed))) {
        std::lock_guard lock(mutex_);
        if (generation == generation_)
            work_.After(PeriodOf(g, bitRate), [this, generation] { FillNext(generation); });
        return;
    }
    const bool written = WriteBuffer(g, feed ? &fed : nullptr);
    std::function<void()> raise;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return; // stopped while writing
        ++completed_;
        irqStatus_ |= kIrqBufferDone;
        if (!written) {
            ++faults_;
            irqStatus_ |= kIrqBufferFault;
        }
        const unsigned count = (Stored(kBlockControl8) & 7) + 1;
        current_ = (k + 1) % count;
        if (irqStatus_ & irqEnable_) raise = raise_;
        work_.After(PeriodOf(g, bitRate), [this, generation] { FillNext(generation); });
    }
    if (raise) raise();
}

bool DmaChannelBlock5631::WriteBuffer(const Geometry& g, const std::vector<uint8_t>* fed) {
    if (line_.size() != g.bytesPerLine) barsMade_ = false; // the writer sizes the line for the geometry
    // A wired chip's stream (fed) fills the lines in turn; otherwise the
    // block's own content.
    struct Source {
        DmaChannelBlock5631* self;
        const std::vector<uint8_t>* fed;
    } source{this, fed};
    const LineDmaWriter::MakeLine make = [](void* context, uint32_t line, uint8_t* bytes) {
        auto* s = static_cast<Source*>(context);
        const size_t n = s->self->line_.size();
        if (s->fed)
            std::memcpy(bytes, s->fed->data() + size_t{line} * n, n);
        else
            s->self->MakeLine(line, s->self->line_);
    };
    LineDmaWriter writer({g.lines, g.bytesPerLine, g.pitch}, line_, make, &source);
    bool ok = true;
    if (writer.Disjoint()) {
        // The whole span through the page tables at once (a table's entries
        // read in one go), each page's part of the lines written in place.
        ok = tables_.Translate(g.address, writer.SpanBytes(), [&](uint64_t physical, uint64_t offset, uint32_t length) {
            writer.AddPage(physical, offset, length);
        });
    } else {
        // Lines that overlap: each one translated on its own, in turn.
        for (uint32_t line = 0; line < g.lines; ++line) {
            ok = tables_.Translate(g.address + line * g.pitch, g.bytesPerLine,
                                   [&](uint64_t physical, uint64_t offset, uint32_t length) {
                                       writer.AddLinePiece(physical, line, static_cast<uint32_t>(offset), length);
                                   }) &&
                 ok;
        }
    }
    ok = writer.Finish() == 0 && ok;
    ++frameCounter_;
    return ok;
}

void DmaChannelBlock5631::MakeLine(uint32_t line, std::vector<uint8_t>& bytes) {
    const size_t n = bytes.size();
    switch (content_) {
    case Content::Video:
        // The bars are the same on every line of every frame: made once for
        // the line length, then only counter and line are stamped.
        if (!barsMade_) {
            ColourBarPattern::MakeLine(frameCounter_, line, bytes.data(), n);
            barsMade_ = true;
        } else {
            ColourBarPattern::Stamp(frameCounter_, line, bytes.data(), n);
        }
        break;
    case Content::Vbi:
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(line + i);
        break;
    case Content::Audio:
        for (size_t i = 0; i + 4 <= n; i += 4) {
            const uint16_t left = sampleCounter_;
            const uint16_t right = static_cast<uint16_t>(0u - sampleCounter_);
            bytes[i] = static_cast<uint8_t>(left);
            bytes[i + 1] = static_cast<uint8_t>(left >> 8);
            bytes[i + 2] = static_cast<uint8_t>(right);
            bytes[i + 3] = static_cast<uint8_t>(right >> 8);
            ++sampleCounter_;
        }
        break;
    case Content::Ts:
        packet_.clear();
        packets_.Produce(1, packet_);
        std::memcpy(bytes.data(), packet_.data(), std::min(n, packet_.size()));
        break;
    }
}

} // namespace ocq::sim
