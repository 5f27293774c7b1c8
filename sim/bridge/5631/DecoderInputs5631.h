// The analog signals at the input pins (connections) of the 5631's decoder
// block: a test attaches a video signal to a connection mask (1, 2, 4, ...,
// 0x80000); the front end measures its level, the video core locks to it
// when its connection is selected and its ADCs are powered. Changes are
// reported to the one listener (the video core), outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace ocq::sim {

// How far the core gets with a signal: full lock; sync and field found but
// not held (a weak or noisy signal: composite lock state 2, the component
// path sees a signal without lock); only sync pulses (composite lock state
// 1, the component path again a signal without lock).
enum class VideoSignalLock : uint8_t { Full, Partial, SyncOnly };

struct AnalogVideoSignal {
    bool sixtyFields = true;     // 525 lines, 60 fields per second
    uint8_t colourSystem = 0;    // the detected colour system code (3 bits)
    bool colourDetected = true;  // a colour carrier was found
    bool syncType = false;       // the sync-type flag the core reports
    bool component = false;     // a component (YPbPr or RGB) signal
    uint8_t componentFormat = 3; // the component format code (3 bits)
    uint16_t level = 700;        // level detector reading 0..1023
    VideoSignalLock lock = VideoSignalLock::Full;
};

class DecoderInputs5631 {
public:
    // The level detector's reading of an unconnected pin.
    static constexpr uint16_t kNoiseLevel = 24;
    // Two connection masks of one pin (the tuner's): the front end selects
    // them alike, so a signal attached at either is seen at both.
    static constexpr uint32_t kTunerPinA = 0x800, kTunerPinB = 0x1000;

    void Attach(uint32_t connection, const AnalogVideoSignal& signal);
    void Detach(uint32_t connection);
    std::optional<AnalogVideoSignal> SignalAt(uint32_t connection) const;

    void SetListener(std::function<void()> listener);

private:
    void Notify();

    mutable std::mutex mutex_;
    std::map<uint32_t, AnalogVideoSignal> signals_;
    std::function<void()> listener_;
};

} // namespace ocq::sim
