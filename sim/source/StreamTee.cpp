/*
 * Lets two readers draw on one source: a branch that runs short pulls just its shortfall, and the
 * pulled bytes join both queues before the reader takes its share, all under one mutex.
 */
#include "sim/source/StreamTee.h"

namespace ocq::sim {

StreamTee::StreamTee(StreamFeed& source) : source_(source), branches_{BranchFeed(*this, 0), BranchFeed(*this, 1)} {}

bool StreamTee::Produce(unsigned branch, size_t bytes, std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    std::deque<uint8_t>& mine = pending_[branch];
    if (mine.size() < bytes) {
        arrived_.clear();
        // A refusal leaves out and both queues as they were, so bytes already queued wait for a
        // later call.
        if (!source_.Produce(bytes - mine.size(), arrived_)) return false;
        for (unsigned b = 0; b < kBranches; ++b) {
            std::deque<uint8_t>& queue = pending_[b];
            queue.insert(queue.end(), arrived_.begin(), arrived_.end());
            if (b == branch || queue.size() <= kBacklogBytes) continue;
            // Whole packets, so that what the branch reads later stays aligned.
            const size_t excess = queue.size() - kBacklogBytes;
            // Rounds the excess up to packets: 200 bytes over drops 376.
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(
                                                           (excess + kPacketSize - 1) / kPacketSize * kPacketSize));
        }
        if (mine.size() < bytes) return false;
    }
    out.insert(out.end(), mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(bytes));
    mine.erase(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(bytes));
    return true;
}

} // namespace ocq::sim
