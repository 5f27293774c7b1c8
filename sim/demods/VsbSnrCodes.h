// The measurement scales of 8VSB/QAM demodulators A and B: the 8VSB SNR code
// (10 bits) and the QAM equaliser error that the chips report for a signal
// of a given SNR. Each scale is a staircase: a code (or error) range stands
// for one SNR step, and the chip reports the range of the highest step at
// or below the SNR it sees (the code 1023 at 77 dB and more). Below the
// lowest step the 8VSB code is 0; the QAM error is the first value past the
// scale (104 for 64QAM, 110 for 256QAM).
#pragma once

#include <cstdint>

namespace ocq::sim {

uint16_t VsbSnrCode(double snrDb);
// modulation: the BDA value (kMod64Qam or kMod256Qam).
uint16_t QamEqualizerError(uint32_t modulation, double snrDb);

} // namespace ocq::sim
