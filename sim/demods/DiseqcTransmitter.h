// The DiSEqC side of the satellite demodulator models: what a chip's DiSEqC
// transmitter puts on the LNB cable. Each message, tone burst and change of
// the 22 kHz tone is recorded with its clock time and handed to a listener
// (a dish or switch model attaches there). A message keeps the transmitter
// busy for 15 ms a byte, a burst for 12.5 ms more. Fault switch: the
// transmitter stays busy for ever (a stuck busy bit).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/core/TransactionLog.h"

namespace ocq::sim {

struct DiseqcEvent {
    enum class Kind { Message, BurstA, BurstB, ToneOn, ToneOff };
    Kind kind;
    uint64_t timeNs;
    std::vector<uint8_t> bytes;  // a message's bytes
    bool operator==(const DiseqcEvent&) const = default;
};

class DiseqcListener {
public:
    virtual ~DiseqcListener() = default;
    virtual void OnDiseqc(const DiseqcEvent& event) = 0;
};

class DiseqcTransmitter {
public:
    static constexpr uint64_t kByteNs = 15000000;
    static constexpr uint64_t kBurstNs = 12500000;

    // The listener outlives its attachment; null detaches.
    void SetListener(DiseqcListener* listener);
    void SetStuckBusy(bool stuck) { stuck_.store(stuck); }

    // Starts a message (bytes may be empty) followed by a burst when asked
    // (burstB chooses B over A), at the clock's current time.
    void Send(const std::vector<uint8_t>& bytes, bool burst, bool burstB);
    // Records a tone change (nothing when the tone already stands so).
    void SetTone(bool on);
    bool Tone() const;
    bool Busy() const;

    TransactionLog<DiseqcEvent>& Events() { return events_; }
    // The messages sent so far, in order.
    std::vector<std::vector<uint8_t>> Messages() const;

private:
    void Emit(DiseqcEvent event);

    mutable std::mutex mutex_;
    DiseqcListener* listener_ = nullptr;
    bool tone_ = false;
    uint64_t busyUntilNs_ = 0;
    std::atomic<bool> stuck_{false};
    mutable TransactionLog<DiseqcEvent> events_;
};

} // namespace ocq::sim
