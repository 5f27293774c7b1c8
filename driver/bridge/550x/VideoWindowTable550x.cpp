/*
 * Turns a capture format into the two register-style words that bound its picture.
 * VideoWindowPair550x reduces the subformat bits to a column of the table, and VideoWindow550x
 * packs the corners found at that column and a timing row. The two share no state.
 * VIDEO_WINDOW_NONE may be passed straight on, since it fails the column check and yields false.
 */
#include "driver/bridge/550x/VideoWindowTable550x.h"

namespace {

// End minus start is the picture size: {718, 0, 2638, 540} spans 1920 by 540. Rows 0, 1 and 3 of
// the table are equal, and row 4 differs from them only in pairs 2, 3 and 10.
struct Window {
    USHORT x0, y0, x1, y1;
};

// Rows by timing row (format word 9), pairs by VideoWindowPair550x.
const Window kWindows[VIDEO_WINDOW_ROWS][VIDEO_WINDOW_PAIRS] = {
    {{718, 0, 2638, 540}, {278, 0, 2198, 540}, {696, 0, 1976, 720}, {366, 0, 1646, 720}, {140, 0, 860, 577},
     {134, 0, 854, 480}, {140, 1, 860, 289}, {134, 1, 854, 241}, {828, 0, 2748, 1080}, {718, 3, 2638, 1083},
     {278, 0, 2198, 1080}, {156, 0, 796, 480}, {136, 0, 776, 480}},
    {{718, 0, 2638, 540}, {278, 0, 2198, 540}, {696, 0, 1976, 720}, {366, 0, 1646, 720}, {140, 0, 860, 577},
     {134, 0, 854, 480}, {140, 1, 860, 289}, {134, 1, 854, 241}, {828, 0, 2748, 1080}, {718, 3, 2638, 1083},
     {278, 0, 2198, 1080}, {156, 0, 796, 480}, {136, 0, 776, 480}},
    {{128, 16, 2048, 556}, {128, 15, 2048, 555}, {274, 16, 1554, 736}, {276, 16, 1556, 736}, {104, 35, 824, 611},
     {78, 27, 798, 506}, {106, 19, 826, 307}, {90, 15, 810, 255}, {824, 1, 2744, 1081}, {714, 1, 2634, 1081},
     {274, 1, 2194, 1081}, {78, 26, 718, 506}, {136, 0, 776, 480}},
    {{718, 0, 2638, 540}, {278, 0, 2198, 540}, {696, 0, 1976, 720}, {366, 0, 1646, 720}, {140, 0, 860, 577},
     {134, 0, 854, 480}, {140, 1, 860, 289}, {134, 1, 854, 241}, {828, 0, 2748, 1080}, {718, 3, 2638, 1083},
     {278, 0, 2198, 1080}, {156, 0, 796, 480}, {136, 0, 776, 480}},
    {{718, 0, 2638, 540}, {278, 0, 2198, 540}, {267, 25, 1547, 745}, {225, 27, 1505, 747}, {140, 0, 860, 577},
     {134, 0, 854, 480}, {140, 1, 860, 289}, {134, 1, 854, 241}, {828, 0, 2748, 1080}, {718, 3, 2638, 1083},
     {196, 41, 2116, 1121}, {156, 0, 796, 480}, {136, 0, 776, 480}},
};

} // namespace

bool VideoWindow550x(ULONG row, ULONG pair, ULONG* start, ULONG* end) {
    if (row >= VIDEO_WINDOW_ROWS || pair >= VIDEO_WINDOW_PAIRS || !start || !end) return false;
    // Row 2, pair 8 is {824, 1, 2744, 1081}, giving start 0x03380001 and end 0x0AB80439.
    const Window& w = kWindows[row][pair];
    *start = (ULONG)w.x0 << 16 | w.y0;
    *end = (ULONG)w.x1 << 16 | w.y1;
    return true;
}

ULONG VideoWindowPair550x(ULONG subformat) {
    const bool fieldPairs = (subformat & 4) != 0;
    const bool hd = (subformat & 32) != 0;
    if (fieldPairs) {
        if (hd) return (subformat & 64) ? 0 : 1;
        return (subformat & 64) ? 6 : 7;
    }
    if (!hd) {
        if (subformat & 64) return 4;
        if (subformat & 0x1000) return (subformat & 0x2000) ? 12 : 11;
        return 5;
    }
    // The first set bit wins, so 64 hides 128 and the bits above it. For example 0x220 has 32 and
    // 0x200 set and gives pair 8, while 32 alone gives no pair.
    if (subformat & 64) return 2;
    if (subformat & 128) return 3;
    if (subformat & 0x200) return 8;
    if (subformat & 0x400) return 9;
    if (subformat & 0x800) return 10;
    return VIDEO_WINDOW_NONE;
}
