// The light of an emitter, seen by a demodulating receiver: the toggle times
// of the emitter output (counter ticks from the start of a transmission,
// the output on before the first toggle) turned into marks and spaces.
// Off gaps shorter than maxCarrierGapUs belong to the carrier inside a mark.
#pragma once

#include <cstdint>
#include <vector>

namespace ocq::sim {

std::vector<int32_t> DemodulateEmitterEdges(const std::vector<uint32_t>& toggleTicks, uint64_t clockHz,
                                            uint32_t maxCarrierGapUs = 100);

} // namespace ocq::sim
