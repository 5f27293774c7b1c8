// Video timings of an HDMI link: the CEA-861 timing of each video format the
// receivers report, numbered as the receiver family numbers its formats, and
// the quantities a receiver measures from a timing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/source/SignalInput.h"

namespace ocq::sim {

// The receiver family's format numbers (4 and 10 do not exist).
enum class HdmiVideoMode : uint32_t {
    k480p60 = 0,
    k720p60 = 1,
    k1080i60 = 2,
    k480i60 = 3,
    k1080p30 = 5,
    k576p50 = 6,
    k720p50 = 7,
    k1080i50 = 8,
    k576i50 = 9,
    k1080p25 = 11,
    k1080p24 = 12,
    k640x480p60 = 13,
    kCustom = 47, // a timing of no format (a test's own)
};

struct HdmiTiming {
    HdmiVideoMode mode;
    uint8_t vic;             // CEA-861 video identification code (0: none)
    uint32_t width;          // active pixels per line (after pixel repetition is undone)
    uint32_t height;         // active lines per frame
    bool interlaced;
    uint64_t pixelClockHz;   // of the link
    uint32_t lineTotal;      // link pixel clocks per line
    uint32_t hsyncWidth;     // in link pixel clocks
    uint32_t frameLines;     // total lines per frame (both fields)

    // Total lines per field (the shorter field of an interlaced frame).
    uint32_t LinesPerField() const { return interlaced ? frameLines / 2 : frameLines; }
    uint64_t FieldPeriodNs() const;
    double FieldRateHz() const;
    VideoFieldTiming Field() const;
};

// The timing of each format, in format order.
std::span<const HdmiTiming> HdmiTimings();
// The timing of a format (none for kCustom).
std::optional<HdmiTiming> HdmiTimingOf(HdmiVideoMode mode);

// The RQH7611's measurement of a timing, against its 28.63636 MHz crystal:
// the field period in units of 256 crystal periods, and eight line periods in
// crystal periods, each rounded to the nearest unit.
constexpr uint64_t kRqh7611CrystalHz = 28'636'360;
uint32_t MeasuredFieldLength(const HdmiTiming& timing);
uint32_t MeasuredBlockLength(const HdmiTiming& timing);

} // namespace ocq::sim
