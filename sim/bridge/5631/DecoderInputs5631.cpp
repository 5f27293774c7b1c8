/*
 * Keeps the attached signals by connection mask and tells the listener after each attach or
 * detach. The mutex guards both the map and the listener.
 */
#include "sim/bridge/5631/DecoderInputs5631.h"

namespace ocq::sim {

void DecoderInputs5631::Attach(uint32_t connection, const AnalogVideoSignal& signal) {
    {
        std::lock_guard lock(mutex_);
        signals_[connection] = signal;
    }
    // Called once the scope above has released the mutex, because Notify() locks the same
    // non-recursive mutex.
    Notify();
}

void DecoderInputs5631::Detach(uint32_t connection) {
    {
        std::lock_guard lock(mutex_);
        signals_.erase(connection);
    }
    Notify();
}

std::optional<AnalogVideoSignal> DecoderInputs5631::SignalAt(uint32_t connection) const {
    std::lock_guard lock(mutex_);
    auto it = signals_.find(connection);
    // The exact mask wins; only without one is the twin tried, so a signal at 0x800 also answers
    // for 0x1000.
    if (it == signals_.end() && (connection == kTunerPinA || connection == kTunerPinB))
        it = signals_.find(connection == kTunerPinA ? kTunerPinB : kTunerPinA);
    if (it == signals_.end()) return std::nullopt;
    return it->second;
}

void DecoderInputs5631::SetListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void DecoderInputs5631::Notify() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) listener();
}

} // namespace ocq::sim
