// How ocqsim asks a video capture pin for a format that suits the signal,
// as a capture application does: it reads the analog decoder's standard and
// line count first, then offers the pin's own ranges with the ranges of
// that standard first, and asks a scalable range for the standard's full
// picture (720 x 480 for 525 lines, 720 x 576 for 625) at its frame rate
// instead of the range's default header. The pin's intersection still
// decides the format.
#pragma once

#include <cstdint>
#include <vector>

namespace ocq::tools {

// What the decoder of an analog capture filter reported.
struct DecoderReading {
    uint32_t standard = 0; // KS_AnalogVideoStandard bit (0: none)
    uint32_t lines = 0;    // lines per frame of the signal (0: not told)
    uint32_t locked = 0;
};

// The lines per frame of a reading: the decoder's count, else the line
// family of its standard; 0 when neither tells.
uint32_t LinesOf(const DecoderReading& reading);

// Reorders the pin's ranges (each the bytes of one data range) so that the
// video ranges whose standards include the reading's come first, keeping
// the order otherwise, and sets the header of each scalable video range to
// the picture size and frame time of the reading's lines, inside the
// range's output limits. Ranges of other kinds stay as they are.
void FitVideoRanges(const DecoderReading& reading, std::vector<std::vector<uint8_t>>* ranges);

} // namespace ocq::tools
