// Which kind of store the physical address space's fills use to copy a
// device model's bytes into the pages: cached whole lines, or streaming
// (non-temporal) stores, which do not read each cold line before writing it.
//
// Which of them writes a frame into cold pages faster changes on one machine
// from run to run: a 1080p frame written one frame at a time into an
// application's rotating buffers measured 180-460 us with streaming stores
// and 230-290 us with cached ones, the faster kind flipping between runs of
// the same program. So the address space times its large fills with the
// kind it uses, tries the other kind on every kTryOtherEvery-th one, and
// keeps the kind with fewer nanoseconds a byte (a running mean of each).
// Both kinds write the same bytes; only the time differs.
//
// Not thread-safe: the address space uses it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::platform::phys {

class FillStoreChoice {
public:
    static constexpr size_t kTimedBytes = 64 * 1024; // smaller fills are not timed
    static constexpr unsigned kTryOtherEvery = 16;

    // The kind for a fill of `bytes` (true: streaming), and whether to time
    // it (then Timed follows with what it took).
    bool Pick(size_t bytes, bool* timed) {
        *timed = bytes >= kTimedBytes;
        if (!*timed) return streaming_;
        return (++timedFills_ % kTryOtherEvery == 0) ? !streaming_ : streaming_;
    }

    void Timed(bool streaming, uint64_t ns, size_t bytes) {
        if (bytes == 0) return;
        double& cost = nsPerByte_[streaming ? 1 : 0];
        const double sample = static_cast<double>(ns) / static_cast<double>(bytes);
        cost = cost == 0 ? sample : cost + (sample - cost) / 4;
        if (nsPerByte_[0] != 0 && nsPerByte_[1] != 0) streaming_ = nsPerByte_[1] < nsPerByte_[0];
    }

    bool Streaming() const { return streaming_; }

private:
    bool streaming_ = false;
    unsigned timedFills_ = 0;
    double nsPerByte_[2] = {0, 0}; // cached, streaming; 0 until timed
};

} // namespace ocq::platform::phys
