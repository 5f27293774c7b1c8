/*
 * Paces fields as a chain of one-shot deferred calls: each field that runs queues the next. A
 * queued call is not cancelled on a change; it carries the generation it was queued under and does
 * nothing once generation_ has moved on.
 */
#include "sim/decoder/DecoderFieldClock.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

void DecoderFieldClock::SignalChanged(const DecoderSignal& after) {
    if (!after.present) {
        present_ = false;
        ++generation_; // a field still scheduled finds itself stale
    } else if (!present_ || sixtyFields_ != after.sixtyFields) {
        present_ = true;
        Start(after.sixtyFields);
    }
}

void DecoderFieldClock::Start(bool sixtyFields) {
    sixtyFields_ = sixtyFields;
    ++generation_;
    origin_ = platform::ClockNowNs();
    index_ = 0;
    Schedule();
}

void DecoderFieldClock::Schedule() {
    const uint64_t rate = sixtyFields_ ? 60 : 50;
    // Counting from the origin keeps rounding from adding up: at 60 fields the third is due at
    // 50,000,000 ns, where three steps of 16,666,666 would give 49,999,998.
    const uint64_t due = origin_ + (index_ + 1) * kSecondNs / rate;
    const uint64_t now = platform::ClockNowNs();
    const uint64_t generation = generation_;
    // A field already overdue is queued with no delay, so late fields catch up instead of being
    // skipped.
    work_.After(due > now ? due - now : 0, [this, generation] { OnField(generation); });
}

void DecoderFieldClock::OnField(uint64_t generation) {
    chip_.Update([&] {
        if (generation != generation_ || !present_) return;
        ++index_;
        ++fields_;
        onField_();
        Schedule();
    });
}

} // namespace ocq::sim
