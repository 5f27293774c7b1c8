// A thread-safe record of the transactions a device model saw.
//
// Models append one entry per access; tests take a snapshot and compare it
// with the sequence they expect. The log keeps at most `capacity` entries and
// drops the oldest beyond that, so a long real-time tool run cannot grow it
// without bound; Dropped() tells how many went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace ocq::sim {

template <class Entry>
class TransactionLog {
public:
    static constexpr size_t kDefaultCapacity = 1u << 16;

    explicit TransactionLog(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    void Append(const Entry& entry) {
        std::lock_guard lock(mutex_);
        if (!enabled_) {
            return;
        }
        if (capacity_ != 0 && entries_.size() >= capacity_) {
            entries_.pop_front();
            ++dropped_;
        }
        entries_.push_back(entry);
    }

    std::vector<Entry> Entries() const {
        std::lock_guard lock(mutex_);
        return {entries_.begin(), entries_.end()};
    }

    size_t Size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    bool Empty() const { return Size() == 0; }

    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        dropped_ = 0;
    }

    uint64_t Dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

    // A disabled log records nothing (for long tool runs that poll registers).
    void SetEnabled(bool enabled) {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    size_t capacity_;
    uint64_t dropped_ = 0;
    bool enabled_ = true;
};

} // namespace ocq::sim
