// The capture windows of digital (HDMI) sources on the 550x video input:
// five timing rows of thirteen window pairs, and the choice of a pair by the
// format's subformat bits.
#pragma once

#include "platform/nt.h"

constexpr ULONG VIDEO_WINDOW_ROWS = 5;
constexpr ULONG VIDEO_WINDOW_PAIRS = 13;
constexpr ULONG VIDEO_WINDOW_NONE = 0xFFFFFFFF;

// Start (x0 << 16 | y0) and end (x1 << 16 | y1) of the pair; false for a row
// or pair out of range.
bool VideoWindow550x(ULONG row, ULONG pair, ULONG* start, ULONG* end);
// The pair for a subformat, or VIDEO_WINDOW_NONE.
ULONG VideoWindowPair550x(ULONG subformat);
