// The yardstick of the capture benchmarks: what one plain copy of a frame
// costs on this machine, so the driver's cost per frame reads as a ratio.
#pragma once

#include <cstddef>

namespace ocq::bench {

// Microseconds of one memcpy of `bytes`, the mean of `copies` after a warm-up.
double MemcpyMicroseconds(size_t bytes, int copies = 20);
// Microseconds of one memcpy of `bytes` into each of `buffers` destinations
// in turn, as a capture writes its frames into the application's rotating
// buffers: a destination that has left the caches since it was last written
// (16 buffers of a 1080p frame are 66 MB), where the plain yardstick copies
// into one warm buffer again and again.
double MemcpyIntoRotatingMicroseconds(size_t bytes, size_t buffers, int copies = 32);

} // namespace ocq::bench
