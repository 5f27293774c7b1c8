// The yardstick of the capture benchmarks: what one plain copy of a frame
// costs on this machine, so the driver's cost per frame reads as a ratio.
#pragma once

#include <cstddef>

namespace ocq::bench {

// Microseconds of one memcpy of `bytes`, the mean of `copies` after a warm-up.
double MemcpyMicroseconds(size_t bytes, int copies = 20);

} // namespace ocq::bench
