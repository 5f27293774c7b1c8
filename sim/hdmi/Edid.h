// What a source makes of a sink's EDID: whether its blocks are sound (header
// and every block summing to 0 modulo 256) and its preferred timing (the first
// detailed timing descriptor of the base block). MakeEdid builds a one-block
// EDID around a preferred timing, for sinks that keep theirs in ROM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/hdmi/HdmiTiming.h"

namespace ocq::sim {

constexpr size_t kEdidBlockSize = 128;

// The base block has the fixed header and sums to 0, and every extension it
// announces is there and sums to 0.
bool EdidChecksumsValid(std::span<const uint8_t> edid);
// The preferred detailed timing, as a format of the table when one has the
// same picture, scan, line and frame totals (else kCustom); none when the
// first descriptor is not a timing.
std::optional<HdmiTiming> EdidPreferredTiming(std::span<const uint8_t> edid);
// A base block (version 1.3, no extension) whose first descriptor is the timing.
std::vector<uint8_t> MakeEdid(const HdmiTiming& preferred);

} // namespace ocq::sim
