/*
 * Builds YUY2 test lines a byte at a time, then overwrites the first eight bytes with the counter
 * and line number; Stamp does the second step alone, so a line that holds the bars can be reused.
 */
#include "sim/source/ColourBarPattern.h"

namespace ocq::sim {

namespace {

// 75% colour bars as (Y, U, V).
constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                 {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

uint8_t ColourBarPattern::BarByte(size_t i, size_t n) {
    const size_t pixels = n / 2;
    // Both pixels of a four-byte group share one U and V, so the group picks the bar: with n 1440,
    // byte 182 gives pixel 90, bar 1 and Y 162.
    const size_t bar = pixels ? ((i & ~size_t{3}) / 2) * 8 / pixels : 0; // the pair's first pixel
    const uint8_t* c = kBars[bar < 8 ? bar : 7];
    const uint8_t yuyv[4] = {c[0], c[1], c[0], c[2]};
    return yuyv[i & 3];
}

void ColourBarPattern::MakeLine(uint32_t counter, uint32_t line, uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = BarByte(i, n);
    Stamp(counter, line, bytes, n);
}

void ColourBarPattern::Stamp(uint32_t counter, uint32_t line, uint8_t* bytes, size_t n) {
    if (n >= 8) {
        PutU32(&bytes[0], counter);
        PutU32(&bytes[4], line);
    }
}

void ColourBarStamp::Make(void* context, uint32_t line, uint8_t* bytes) {
    const auto* stamp = static_cast<const ColourBarStamp*>(context);
    ColourBarPattern::Stamp(stamp->counter, line, bytes, stamp->bytes);
}

} // namespace ocq::sim
