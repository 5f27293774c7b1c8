// A tuner output that a test or the demodulator bench sets by hand: the
// stand-in for the tuner in front of a demodulator model while that tuner
// has no model of its own (or while the bench drives a demodulator alone).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/RfScene.h"

namespace ocq::sim {

class SettableTunerOutput : public RfTunerOutput {
public:
    SettableTunerOutput() = default;
    explicit SettableTunerOutput(uint32_t frequencyHz) : frequency_(frequencyHz) {}

    // Places the RF frequency at the IF output.
    void Set(uint32_t frequencyHz) {
        std::lock_guard lock(mutex_);
        frequency_ = frequencyHz;
    }
    // As an unprogrammed tuner: nothing at the output.
    void Clear() {
        std::lock_guard lock(mutex_);
        frequency_.reset();
    }

    std::optional<uint32_t> TunedFrequencyHz() const override {
        std::lock_guard lock(mutex_);
        return frequency_;
    }
    // The stand-in has no oscillator of its own: it reports the RF as its
    // oscillator (an IF of 0) and places that RF at whatever IF a
    // demodulator model listens on.
    std::optional<uint32_t> LocalOscillatorHz() const override { return TunedFrequencyHz(); }
    std::optional<uint32_t> FrequencyAtIfHz(uint32_t) const override { return TunedFrequencyHz(); }

private:
    mutable std::mutex mutex_;
    std::optional<uint32_t> frequency_;
};

} // namespace ocq::sim
