// The analog TV capability answer of the front ends with a region option:
// the tuner's record, narrowed to the region's video standards. The 6 MHz
// standards (NTSC-M, NTSC-M-J, PAL-M, PAL-N and PAL-N combination) are
// those of the M/N regions.
#pragma once

#include "platform/nt.h"

constexpr ULONG FRONT_END_SIX_MHZ_STANDARDS = 0x100603;

// Applied to a tuner's successful analog TV answer: when it is the 28-byte
// record, region 1 takes the 6 MHz standards out of it, region 2 leaves
// only them, and a non-zero settlingMs replaces the tuner's settling time.
// Other sizes are left as the tuner gave them.
void FrontEnd_NarrowAnalogCaps(ULONG size, ULONG* record, UCHAR region, ULONG settlingMs);
