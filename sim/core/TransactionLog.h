// A thread-safe record of the transactions a device model saw.
//
// Models append one entry per access; tests take a snapshot and compare it
// with the sequence they expect. The log keeps at most `capacity` entries and
// drops the oldest beyond that, so a long real-time tool run cannot grow it
// without bound; Dropped() tells how many went. A full log is a ring: a new
// entry takes the oldest one's slot, so appending allocates nothing once the
// log has filled (every register access of every model is appended).
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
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
            entries_[oldest_] = entry;
            oldest_ = (oldest_ + 1) % entries_.size();
            ++dropped_;
            return;
        }
        entries_.push_back(entry);
    }

    // The entries, oldest first.
    std::vector<Entry> Entries() const {
        std::lock_guard lock(mutex_);
        std::vector<Entry> entries;
        entries.reserve(entries_.size());
        std::rotate_copy(entries_.begin(), entries_.begin() + oldest_, entries_.end(), std::back_inserter(entries));
        return entries;
    }

    size_t Size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    bool Empty() const { return Size() == 0; }

    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        oldest_ = 0;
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
    std::vector<Entry> entries_;
    size_t oldest_ = 0; // the slot of the oldest entry once the log is full
    size_t capacity_;
    uint64_t dropped_ = 0;
    bool enabled_ = true;
};

} // namespace ocq::sim
