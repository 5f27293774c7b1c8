#include "sim/infrared/EmitterLight.h"

#include <cstddef>

namespace ocq::sim {

std::vector<int32_t> DemodulateEmitterEdges(const std::vector<uint32_t>& toggleTicks, uint64_t clockHz,
                                            uint32_t maxCarrierGapUs) {
    auto us = [clockHz](uint64_t ticks) { return static_cast<int32_t>((ticks * 1000000 + clockHz / 2) / clockHz); };
    // The on intervals: the output is on from 0 to the first toggle, off to
    // the second, and so on.
    struct Interval {
        uint64_t from, to;
    };
    std::vector<Interval> on;
    uint64_t previous = 0;
    for (std::size_t i = 0; i < toggleTicks.size(); ++i) {
        if (i % 2 == 0) on.push_back({previous, toggleTicks[i]});
        previous = toggleTicks[i];
    }
    // Carrier cycles close together make one mark.
    const uint64_t gapTicks = static_cast<uint64_t>(maxCarrierGapUs) * clockHz / 1000000;
    std::vector<Interval> marks;
    for (const Interval& interval : on) {
        if (!marks.empty() && interval.from - marks.back().to < gapTicks)
            marks.back().to = interval.to;
        else
            marks.push_back(interval);
    }
    std::vector<int32_t> pulses;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i > 0) pulses.push_back(-us(marks[i].from - marks[i - 1].to));
        pulses.push_back(us(marks[i].to - marks[i].from));
    }
    return pulses;
}

} // namespace ocq::sim
