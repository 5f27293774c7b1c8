// What a digital input of the bridge receives from the chip in front of it
// (an HDMI receiver, or a source wired straight to the port): the field
// timing and picture size of the video, the sample rate of the audio. An
// input without a signal captures nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace ocq::sim {

struct VideoFieldTiming {
    uint64_t fieldPeriodNs;  // one field (one frame when progressive)
    uint32_t width;          // active pixels per line
    uint32_t linesPerField;  // active lines per field
    bool interlaced;
};

class VideoSignal {
public:
    virtual ~VideoSignal() = default;
    // The timing of the picture arriving now; none without a signal.
    virtual std::optional<VideoFieldTiming> FieldTiming() const = 0;
    // Whether the fields carry a picture; false for a chip that runs its
    // field timing by itself without an input (its output is black).
    virtual bool CarriesPicture() const { return true; }
};

class AudioSignal {
public:
    virtual ~AudioSignal() = default;
    // The sample rate in Hz of the audio arriving now; none without audio.
    virtual std::optional<uint32_t> SampleRate() const = 0;
};

} // namespace ocq::sim
