// One chip output that the board wires to two inputs of the bridge: the
// 5631 card's demodulator stream goes to a transport-stream capture port and,
// through the common-interface module (a free-to-air pass-through), back to
// the CAM port. Each branch receives every byte the source sends, in order,
// at the source's rate, whether or not the other branch reads. A branch that
// does not read keeps at most kBacklogBytes (whole packets, the oldest
// dropped first, as the module's buffer overruns), so a branch that starts
// late begins within a short backlog of the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "sim/source/StreamFeed.h"

namespace ocq::sim {

class StreamTee {
public:
    static constexpr unsigned kBranches = 2;
    static constexpr size_t kPacketSize = 188;
    static constexpr size_t kBacklogBytes = 1024 * kPacketSize;

    // The source outlives the tee.
    explicit StreamTee(StreamFeed& source);
    StreamTee(const StreamTee&) = delete;
    StreamTee& operator=(const StreamTee&) = delete;

    StreamFeed& Branch(unsigned n) { return branches_[n]; }

private:
    class BranchFeed : public StreamFeed {
    public:
        BranchFeed(StreamTee& tee, unsigned index) : tee_(tee), index_(index) {}
        bool Produce(size_t bytes, std::vector<uint8_t>& out) override { return tee_.Produce(index_, bytes, out); }
        uint64_t BitRate() const override { return tee_.source_.BitRate(); }

    private:
        StreamTee& tee_;
        const unsigned index_;
    };

    bool Produce(unsigned branch, size_t bytes, std::vector<uint8_t>& out);

    StreamFeed& source_;
    std::array<BranchFeed, kBranches> branches_;
    std::mutex mutex_;
    std::array<std::deque<uint8_t>, kBranches> pending_;
    std::vector<uint8_t> arrived_;  // scratch: what one pull from the source brought
};

} // namespace ocq::sim
