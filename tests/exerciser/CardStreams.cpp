#include "tests/exerciser/CardStreams.h"

#include "platform/device/Clock.h"
#include "platform/ks.h"
#include "platform/testing/TestThread.h"
#include "tests/exerciser/Exerciser.h"
#include "tools/ocqsim/FilterListing.h"
#include "tools/ocqsim/FilterPins.h"

namespace ocq::exerciser {

using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

namespace {

// The header a pin's frames carry: video frames a KS_FRAME_INFO, VBI frames
// a KS_VBI_FRAME_INFO (both with a drop count), others the plain header.
ULONG HeaderSizeFor(const KSDATAFORMAT& format) {
    if (format.MajorFormat == KSDATAFORMAT_TYPE_VIDEO) return sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
    if (format.MajorFormat == KSDATAFORMAT_TYPE_VBI) return sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
    return sizeof(KSSTREAM_HEADER);
}

// One buffer: the format's sample size (not an audio format's block), a VBI
// format's buffer size, else what the pin's allocator framing asks for (the
// extended framing a pin sets with its format, or the plain one).
ULONG FrameSizeFor(KsPin& pin, const KSDATAFORMAT& format) {
    if (format.MajorFormat == KSDATAFORMAT_TYPE_VBI && format.FormatSize >= sizeof(KS_DATAFORMAT_VBIINFOHEADER)) {
        const auto& vbi = reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER&>(format);
        if (vbi.VBIInfoHeader.BufferSize) return vbi.VBIInfoHeader.BufferSize;
    }
    // An audio format's sample size is one block of samples, not a buffer.
    if (format.SampleSize && format.MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return format.SampleSize;
    if (const ULONG framed = tools::FramingFrameSize(pin)) return framed;
    return 65536;
}

} // namespace

size_t CardStreams::Start(platform::PnpDevice* device, unsigned queued) {
    const std::vector<tools::CardFilter> filters = tools::CardFilters(device);
    std::atomic<bool> stop{false};
    platform::TestThread serving("serving process " + std::to_string(app_.Id()), [this, &stop] { Serve(stop); });
    for (size_t f = 0; f < filters.size(); ++f) {
        std::unique_ptr<KsFilter> filter;
        if (filters[f].link.empty() || !NT_SUCCESS(KsFilter::Open(app_, filters[f].link, &filter))) continue;
        auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter->FileObject()));
        const KSFILTER_DESCRIPTOR* descriptor = ks ? ks->Descriptor : nullptr;
        const ULONG pinSize = descriptor && descriptor->PinDescriptorSize ? descriptor->PinDescriptorSize
                                                                          : sizeof(KSPIN_DESCRIPTOR_EX);
        for (ULONG p = 0; descriptor && p < descriptor->PinDescriptorsCount; ++p) {
            const auto* pinDescriptor = reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
                reinterpret_cast<const UCHAR*>(descriptor->PinDescriptors) + size_t(p) * pinSize);
            if (pinDescriptor->PinDescriptor.Communication == KSPIN_COMMUNICATION_NONE ||
                pinDescriptor->PinDescriptor.DataFlow != KSPIN_DATAFLOW_OUT || !pinDescriptor->Dispatch)
                continue;
            // A pin that neither it nor its filter processes moves no data
            // through the application: a network tuner's transport output
            // joins the capture filter's input inside the card.
            if (!pinDescriptor->Dispatch->Process && !(descriptor->Dispatch && descriptor->Dispatch->Process))
                continue;
            Stream stream;
            stream.name = "filter " + std::to_string(f + 1) + " \"" + filters[f].name + "\" pin " + std::to_string(p);
            stream.filterName = filters[f].name;
            stream.path = filters[f].path;
            if (!NT_SUCCESS(OpenPinAtFirstFormat(*filter, p, &stream.pin))) continue;
            auto* pin = static_cast<PKSPIN>(KsGetObjectFromFileObject(stream.pin->FileObject()));
            if (!pin || !pin->ConnectionFormat) continue;
            stream.headerSize = HeaderSizeFor(*pin->ConnectionFormat);
            stream.frameSize = FrameSizeFor(*stream.pin, *pin->ConnectionFormat);
            stream.pin->ReuseCollectedBuffers(true);
            if (!NT_SUCCESS(stream.pin->SetState(KSSTATE_RUN)) ||
                !NT_SUCCESS(stream.pin->QueueBuffers(queued, stream.frameSize, stream.headerSize)))
                continue;
            std::lock_guard<std::mutex> publish(streamsLock_);
            streams_.push_back(std::move(stream));
        }
        filters_.push_back(std::move(filter));
        filterInfo_.push_back(filters[f]);
    }
    stop = true;
    serving.Join();
    return streams_.size();
}

void CardStreams::Serve(const std::atomic<bool>& stop) {
    while (!stop) {
        for (size_t i = 0;; ++i) {
            Stream* stream;
            {
                std::lock_guard<std::mutex> published(streamsLock_);
                if (i >= streams_.size()) break;
                stream = &streams_[i];
            }
            Collect1(*stream, stream->pin->CompletedCount());
        }
        platform::PlatformSleepMs(2);
    }
}

size_t CardStreams::Collect(unsigned frames, uint64_t timeoutMs, bool deliveringOnly) {
    // Every stream is served as its buffers come back, as an application
    // serving all its pins at once: clock time moves in small steps and what
    // came back meanwhile is collected and queued again. (Waiting on one
    // stream would let another run out of buffers.)
    std::vector<unsigned> got(streams_.size(), 0);
    std::vector<bool> active(streams_.size());
    for (size_t i = 0; i < streams_.size(); ++i)
        active[i] = !deliveringOnly || streams_[i].frames || streams_[i].pin->CompletedCount();
    const uint64_t end = platform::ClockNowNs() + timeoutMs * 1000000ull;
    while (true) {
        bool done = true;
        for (size_t i = 0; i < streams_.size(); ++i) {
            if (!active[i]) continue;
            got[i] += Collect1(streams_[i], streams_[i].pin->CompletedCount());
            done = done && got[i] >= frames;
        }
        if (done || platform::ClockNowNs() >= end) break;
        platform::PlatformSleepMs(2);
    }
    size_t complete = 0;
    for (size_t i = 0; i < streams_.size(); ++i) complete += active[i] && got[i] >= frames;
    return complete;
}

unsigned CardStreams::Collect1(Stream& stream, size_t frames, uint64_t timeoutMs) {
    unsigned got = 0;
    {
        while (got < frames) {
            KsPin::Completed done;
            if (!stream.pin->WaitCompleted(timeoutMs, &done)) break;
            ++got;
            if (!NT_SUCCESS(done.status)) {
                ++stream.failed;
                continue;
            }
            // A data discontinuity on a later frame than the first (which a
            // start marks by rule) means data was lost before it.
            if (stream.frames && (done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY))
                ++stream.discontinuities;
            ++stream.frames;
            if (stream.headerSize > sizeof(KSSTREAM_HEADER) && done.header.size() >= stream.headerSize) {
                // KS_FRAME_INFO and KS_VBI_FRAME_INFO both put DropCount here.
                const auto* info =
                    reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
                if (stream.firstDropCount < 0) stream.firstDropCount = info->DropCount;
                stream.lastDropCount = info->DropCount;
            }
            stream.pin->QueueBuffers(1, stream.frameSize, stream.headerSize);
        }
    }
    return got;
}

uint64_t CardStreams::Settle(uint64_t ms) {
    platform::PlatformSleepMs(ms);
    uint64_t frames = 0;
    for (Stream& stream : streams_) {
        const uint64_t before = stream.frames;
        const size_t ready = stream.pin->CompletedCount();
        Collect1(stream, ready);
        frames += stream.frames - before;
    }
    return frames;
}

void CardStreams::Drop() {
    streams_.clear();
    filters_.clear();
    filterInfo_.clear();
}

} // namespace ocq::exerciser
