// The field rhythm of a decoder chip's input signal: while a signal is
// present, one field every 1/50 or 1/60 second of clock time (field n falls
// at origin + n seconds / rate, so the rate holds however the divisions
// round), from the moment the signal appears or changes its field rate.
// Each field runs the owner's handler inside the chip's Update, so the
// chip's interrupt line follows what the handler latched.
//
// The owner calls SignalChanged under the chip model's lock (from its
// block's SignalChanged); the clock's members are guarded by that lock.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bridge/DeferredWork.h"
#include "sim/decoder/DecoderChipModel.h"

namespace ocq::sim {

class DecoderFieldClock {
public:
    static constexpr uint64_t kSecondNs = 1'000'000'000;

    DecoderFieldClock(DecoderChipModel& chip, std::function<void()> onField)
        : chip_(chip), onField_(std::move(onField)) {}
    DecoderFieldClock(const DecoderFieldClock&) = delete;
    DecoderFieldClock& operator=(const DecoderFieldClock&) = delete;

    // Starts, restarts (another field rate) or stops the fields.
    void SignalChanged(const DecoderSignal& after);
    // Fields signalled since the clock was made (under the chip's lock).
    uint64_t Fields() const { return fields_; }

private:
    void Start(bool sixtyFields);
    void Schedule();
    void OnField(uint64_t generation);

    DecoderChipModel& chip_;
    std::function<void()> onField_;
    bool present_ = false;
    bool sixtyFields_ = false;
    uint64_t generation_ = 0; // of the running field sequence
    uint64_t origin_ = 0;
    uint64_t index_ = 0;
    uint64_t fields_ = 0;
    DeferredWork work_; // last: pending fields die before the members they use
};

} // namespace ocq::sim
