// Decodes what an infrared receiver reported (signed durations in
// microseconds, positive = carrier on) back into remote-control codes: RC-5,
// RC-6 mode 0 and RC-6 mode 6 long form, each duration within a third of a
// whole number of the protocol's unit time (demodulated durations and the
// learning receiver's 50-microsecond steps both pass).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/infrared/IrCode.h"

namespace ocq::tools::ir {

// Spaces longer than this end a frame (no protocol here has one).
constexpr int32_t kIrFrameGapUs = 20000;

// One frame, from its first mark to its last; false when it is no frame of
// these protocols.
bool DecodeIrFrame(const std::vector<int32_t>& durations, sim::IrKeyCode* key);

// Every frame of a burst (frames are split at long spaces; frames that do
// not decode are skipped).
std::vector<sim::IrKeyCode> DecodeIrBurst(const std::vector<int32_t>& durations);

} // namespace ocq::tools::ir
