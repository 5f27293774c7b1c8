// One frame of a remote-control code as light: its half-bit levels (1 =
// carrier on) at the protocol's unit time, and the same as signed durations
// in microseconds (positive = carrier on), as a demodulating receiver sees
// them. A frame starts with its first mark and ends with its last one (the
// space before and after is no part of it).
//
//   RC-5:  unit 889 us; start bits 1 and 1 (the second is the field bit,
//          cleared for commands 64 to 127), toggle, 5 address bits, 6 command
//          bits; a 1 is space then mark. Frames repeat every 113.778 ms.
//   RC-6:  unit 444 us; leader (6 units mark, 2 space), start bit 1, 3 mode
//          bits, the trailer bit of double width, then the data; a 1 is mark
//          then space. Mode 0: trailer = toggle, 8 address and 8 command
//          bits. Mode 6 long form: trailer 0, then 1 (long form), the 15-bit
//          customer field, toggle, 7 address bits, 8 command bits. Frames
//          repeat every 107 ms.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/infrared/IrCode.h"

namespace ocq::sim {

constexpr uint32_t kIrCarrierHz = 36000;
constexpr uint32_t kRc5UnitUs = 889;
constexpr uint32_t kRc6UnitUs = 444;

struct IrFrame {
    uint32_t unitUs = 0;
    std::vector<uint8_t> levels; // one per unit
};

// The key's frame (its own toggle field is used).
IrFrame EncodeIrFrame(const IrKeyCode& key);
// Run lengths of the frame's levels, in microseconds.
std::vector<int32_t> IrFramePulses(const IrFrame& frame);
// The time from the start of one frame to the start of the next while a key
// is held.
uint32_t IrFramePeriodUs(IrProtocol protocol);

} // namespace ocq::sim
