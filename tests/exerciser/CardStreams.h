// An application streaming every capture pin of a card: each filter opened,
// each pin that delivers data created at the first format its ranges
// intersect to, run, and fed buffers. What the stress runs keep going while
// the card is stopped, put to sleep, removed or its application torn down.
#pragma once

#include "platform/ks/client/KsClient.h"
#include "tools/ocqsim/FilterListing.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::platform {
class PnpDevice;
}

namespace ocq::exerciser {

class CardStreams {
public:
    struct Stream {
        std::string name; // "filter N pin P"
        std::string filterName; // the friendly name of its filter
        unsigned path = 0;      // and that filter's path
        std::unique_ptr<platform::ksclient::KsPin> pin;
        ULONG frameSize = 0, headerSize = 0;
        uint64_t frames = 0;     // completed with success
        uint64_t failed = 0;     // completed with an error status
        // The drop counts of the frame information (where the header has
        // one) of the first and the last frame collected; -1 before.
        int64_t firstDropCount = -1, lastDropCount = -1;
        // Frames after the first collected whose header marks a data
        // discontinuity (data lost before them, on pins without a drop count).
        uint64_t discontinuities = 0;
    };

    CardStreams(platform::ProcessId process, platform::ksclient::Rights rights = platform::ksclient::Rights::Plain)
        : app_(process, rights) {}
    // Opens every filter and runs every capture pin the driver lets this
    // application create, with `queued` buffers each. Returns the pins running.
    // The streams already running are served (see Serve) while the next
    // filters open and pins start, as a capture application serves them:
    // starting an encoder pin takes longer than a video pin's buffers last.
    size_t Start(platform::PnpDevice* device, unsigned queued = 4);
    // Collects completed buffers of every stream as they come back
    // (requeueing each) until each has given `frames` or timeoutMs of clock
    // time passed; with deliveringOnly, only the streams that delivered a
    // frame before are waited for. Returns the streams that gave them all.
    size_t Collect(unsigned frames, uint64_t timeoutMs, bool deliveringOnly = false);
    // Lets ms of clock time pass with every stream running, then collects
    // what came back meanwhile (requeueing each). Returns the frames.
    uint64_t Settle(uint64_t ms);
    // Closes everything as a dying process does: pins and filters closed in
    // whatever state they are, buffers still queued.
    void Drop();

    platform::ksclient::Application& App() { return app_; }
    std::deque<Stream>& Streams() { return streams_; }
    std::vector<std::unique_ptr<platform::ksclient::KsFilter>>& Filters() { return filters_; }
    // What the card lists of each filter in Filters(), at the same index.
    const std::vector<tools::CardFilter>& FilterInfo() const { return filterInfo_; }

private:
    // Collects up to `frames` buffers of one stream (0 ms: those already back).
    unsigned Collect1(Stream& stream, size_t frames, uint64_t timeoutMs = 0);
    // Start's serving thread: until told to stop, collects and requeues the
    // buffers come back on the streams published so far, every 2 ms of
    // clock time. A published stream's pin is the serving thread's alone
    // until it stopped; it requeues into the memory of the buffers it
    // collected, so it never allocates application memory (Application is
    // the starting thread's).
    void Serve(const std::atomic<bool>& stop);
    platform::ksclient::Application app_;
    std::vector<std::unique_ptr<platform::ksclient::KsFilter>> filters_;
    std::vector<tools::CardFilter> filterInfo_;
    // Closed before the filters. A deque: publishing a stream keeps the
    // serving thread's references to those before valid.
    std::deque<Stream> streams_;
    std::mutex streamsLock_; // streams_ while Start publishes; never held across a wait
};

} // namespace ocq::exerciser
