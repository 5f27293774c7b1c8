/*
 * Turns a key press into one pulse train and hands it to the receiver. Press puts its own toggle
 * into a copy of the key, PressPulses builds the repeated frames, and the toggle flips only after
 * the train is sent.
 */
#include "sim/infrared/RemoteControl.h"

#include <cstdlib>

#include "sim/infrared/IrFrameEncoder.h"

namespace ocq::sim {

std::vector<int32_t> RemoteControl::PressPulses(const IrKeyCode& key, uint32_t holdMs) {
    const std::vector<int32_t> frame = IrFramePulses(EncodeIrFrame(key));
    int64_t frameUs = 0;
    for (int32_t v : frame) frameUs += std::abs(v);
    const uint64_t period = IrFramePeriodUs(key.protocol);
    // Holding an RC-5 key for 250 ms gives 1 + 250000 / 113778 = 3 frames; a hold of 0 still gives
    // one.
    const uint64_t frames = 1 + static_cast<uint64_t>(holdMs) * 1000 / period;
    std::vector<int32_t> pulses;
    for (uint64_t i = 0; i < frames; ++i) {
        // The period runs from frame start to frame start, so the space is what the frame leaves
        // of it. This needs a frame shorter than the period.
        if (i > 0) pulses.push_back(-static_cast<int32_t>(period - frameUs));
        pulses.insert(pulses.end(), frame.begin(), frame.end());
    }
    return pulses;
}

IrKeyCode RemoteControl::Press(const IrKeyCode& key, uint32_t holdMs, uint64_t* lengthUs) {
    IrKeyCode sent = key;
    sent.toggle = toggle_;
    const std::vector<int32_t> pulses = PressPulses(sent, holdMs);
    if (lengthUs) {
        *lengthUs = 0;
        for (int32_t v : pulses) *lengthUs += static_cast<uint64_t>(std::abs(v));
    }
    receiver_.Illuminate(pulses, kIrCarrierHz);
    toggle_ = !toggle_;
    ++presses_;
    return sent;
}

} // namespace ocq::sim
