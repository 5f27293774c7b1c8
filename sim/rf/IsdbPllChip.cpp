/*
 * Gathers the bytes of a write transfer and decodes them only at the stop, so a message takes
 * effect whole or not at all. The stop stores a divider and a lock flag, from which the frequency
 * and status queries are answered, all under one mutex.
 */
#include "sim/rf/IsdbPllChip.h"

#include <algorithm>

namespace ocq::sim {

std::optional<uint32_t> IsdbPllChip::LocalOscillatorHz() const {
    std::lock_guard lock(mutex_);
    if (!divider_ || !locked_) return std::nullopt;
    // Multiplying first keeps the precision and needs the 64-bit constant. N = 2000 gives
    // 571,428,571 Hz; the largest N, 8191, gives about 2.34 GHz, which still fits 32 bits.
    return (uint32_t)(*divider_ * kReferenceHz / kReferenceDivider);
}

std::optional<uint32_t> IsdbPllChip::TunedFrequencyHz() const {
    return FrequencyAtIfHz(kChannelOffsetHz);
}

std::optional<uint16_t> IsdbPllChip::Divider() const {
    std::lock_guard lock(mutex_);
    return divider_;
}

bool IsdbPllChip::Locked() const {
    std::lock_guard lock(mutex_);
    return divider_ && locked_;
}

bool IsdbPllChip::OnAddress(bool read) {
    std::lock_guard lock(mutex_);
    writing_ = !read;
    pending_.clear();
    return true;
}

bool IsdbPllChip::OnWriteByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    pending_.push_back(value);
    return true;
}

uint8_t IsdbPllChip::OnReadByte(bool) {
    std::lock_guard lock(mutex_);
    return divider_ && locked_ ? 0x40 : 0x00;
}

void IsdbPllChip::OnStop() {
    std::lock_guard lock(mutex_);
    if (writing_ && !pending_.empty()) {
        transfers_.Append(pending_);
        if (pending_.size() == kMessageSize &&
            std::equal(kHeader.begin(), kHeader.end(), pending_.begin())) {
            // Bytes 0x3E and 0x80 give 1984 + 16 = 2000. The length test above must come first, as
            // it guards these indexes.
            divider_ = (uint16_t)((pending_[10] << 5) | (pending_[11] >> 3));
            // A message with another set-up still replaces the divider but drops the lock.
            locked_ = std::equal(kOperatingSetUp.begin(), kOperatingSetUp.end(),
                                 pending_.begin() + kHeader.size()) &&
                      (pending_[11] & 0x07) == 0;
        }
    }
    pending_.clear();
    writing_ = false;
}

} // namespace ocq::sim
