/*
 * Turns transmit requests into timed events, which go to the log and then to the attached
 * listener. Busy time is computed from the clock at Send, so nothing runs in the background.
 */
#include "sim/demods/DiseqcTransmitter.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

void DiseqcTransmitter::SetListener(DiseqcListener* listener) {
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

// The listener is called with the mutex released, so it may call back into the transmitter, and it
// finds the event already logged.
void DiseqcTransmitter::Emit(DiseqcEvent event) {
    DiseqcListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    events_.Append(event);
    if (listener) listener->OnDiseqc(event);
}

void DiseqcTransmitter::Send(const std::vector<uint8_t>& bytes, bool burst, bool burstB) {
    const uint64_t now = platform::ClockNowNs();
    {
        std::lock_guard lock(mutex_);
        // Three bytes and a burst keep it busy for 3 x 15 + 12.5 = 57.5 ms.
        busyUntilNs_ = now + bytes.size() * kByteNs + (burst ? kBurstNs : 0);
    }
    if (!bytes.empty()) Emit({DiseqcEvent::Kind::Message, now, bytes});
    // Emitted at once but stamped for the end of the message: 45 ms later after three bytes.
    if (burst)
        Emit({burstB ? DiseqcEvent::Kind::BurstB : DiseqcEvent::Kind::BurstA, now + bytes.size() * kByteNs, {}});
}

void DiseqcTransmitter::SetTone(bool on) {
    {
        std::lock_guard lock(mutex_);
        if (tone_ == on) return;
        tone_ = on;
    }
    Emit({on ? DiseqcEvent::Kind::ToneOn : DiseqcEvent::Kind::ToneOff, platform::ClockNowNs(), {}});
}

bool DiseqcTransmitter::Tone() const {
    std::lock_guard lock(mutex_);
    return tone_;
}

bool DiseqcTransmitter::Busy() const {
    if (stuck_.load()) return true;
    std::lock_guard lock(mutex_);
    return platform::ClockNowNs() < busyUntilNs_;
}

std::vector<std::vector<uint8_t>> DiseqcTransmitter::Messages() const {
    std::vector<std::vector<uint8_t>> messages;
    for (const DiseqcEvent& event : events_.Entries())
        if (event.kind == DiseqcEvent::Kind::Message) messages.push_back(event.bytes);
    return messages;
}

} // namespace ocq::sim
