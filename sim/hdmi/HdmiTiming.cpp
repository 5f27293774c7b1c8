#include "sim/hdmi/HdmiTiming.h"

#include <cmath>

namespace ocq::sim {

namespace {

using M = HdmiVideoMode;

// CEA-861: the 27 MHz formats run at 59.94 Hz, the 74.25 MHz ones at 60 Hz;
// 640 x 480 is the VGA timing at 25.175 MHz. The 480i and 576i links carry
// 1440 repeated pixels per line.
const HdmiTiming kTimings[] = {
    {M::k480p60, 2, 720, 480, false, 27'000'000, 858, 62, 525},
    {M::k720p60, 4, 1280, 720, false, 74'250'000, 1650, 40, 750},
    {M::k1080i60, 5, 1920, 1080, true, 74'250'000, 2200, 44, 1125},
    {M::k480i60, 6, 720, 480, true, 27'000'000, 1716, 124, 525},
    {M::k1080p30, 34, 1920, 1080, false, 74'250'000, 2200, 44, 1125},
    {M::k576p50, 17, 720, 576, false, 27'000'000, 864, 64, 625},
    {M::k720p50, 19, 1280, 720, false, 74'250'000, 1980, 40, 750},
    {M::k1080i50, 20, 1920, 1080, true, 74'250'000, 2640, 44, 1125},
    {M::k576i50, 21, 720, 576, true, 27'000'000, 1728, 126, 625},
    {M::k1080p25, 33, 1920, 1080, false, 74'250'000, 2640, 44, 1125},
    {M::k1080p24, 32, 1920, 1080, false, 74'250'000, 2750, 44, 1125},
    {M::k640x480p60, 1, 640, 480, false, 25'175'000, 800, 96, 525},
};

// Link clocks per field (a half-line more in the longer field of an
// interlaced frame is averaged in).
double FieldClocks(const HdmiTiming& t) {
    const double clocks = (double)t.lineTotal * t.frameLines;
    return t.interlaced ? clocks / 2 : clocks;
}

} // namespace

uint64_t HdmiTiming::FieldPeriodNs() const {
    return (uint64_t)std::llround(FieldClocks(*this) * 1e9 / (double)pixelClockHz);
}

double HdmiTiming::FieldRateHz() const { return (double)pixelClockHz / FieldClocks(*this); }

VideoFieldTiming HdmiTiming::Field() const {
    return {FieldPeriodNs(), width, interlaced ? height / 2 : height, interlaced};
}

std::span<const HdmiTiming> HdmiTimings() { return kTimings; }

std::optional<HdmiTiming> HdmiTimingOf(HdmiVideoMode mode) {
    for (const HdmiTiming& t : kTimings)
        if (t.mode == mode) return t;
    return std::nullopt;
}

uint32_t MeasuredFieldLength(const HdmiTiming& timing) {
    return (uint32_t)std::llround(FieldClocks(timing) * (double)kRqh7611CrystalHz /
                                  (double)timing.pixelClockHz / 256.0);
}

uint32_t MeasuredBlockLength(const HdmiTiming& timing) {
    return (uint32_t)std::llround(8.0 * timing.lineTotal * (double)kRqh7611CrystalHz /
                                  (double)timing.pixelClockHz);
}

} // namespace ocq::sim
