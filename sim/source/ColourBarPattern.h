// The test picture of the capture models: YUY2 75% colour bars (white,
// yellow, cyan, green, magenta, red, blue, black across the line) whose
// first eight bytes are overwritten with two little-endian words, a capture
// counter and the line number, so a test can check order, line placement and
// pixels of what arrives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::sim {

class ColourBarPattern {
public:
    // Writes a line of n bytes: the bars, then counter and line in bytes 0-7
    // (lines shorter than 8 bytes carry the bars only).
    static void MakeLine(uint32_t counter, uint32_t line, uint8_t* bytes, size_t n);
    // Rewrites only counter and line of a line made by MakeLine.
    static void Stamp(uint32_t counter, uint32_t line, uint8_t* bytes, size_t n);
    // The bar byte at position i of a line of n bytes.
    static uint8_t BarByte(size_t i, size_t n);
    static uint32_t CounterOf(const uint8_t* line) { return U32(line); }
    static uint32_t LineOf(const uint8_t* line) { return U32(line + 4); }

private:
    static uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
};

// The lines of one capture of a bar line made once: Make (a DMA line
// writer's line maker, context the ColourBarStamp) stamps the capture's
// counter and the line number into the line buffer that holds the bars.
struct ColourBarStamp {
    uint32_t counter;
    size_t bytes;
    static void Make(void* context, uint32_t line, uint8_t* bytes);
};

} // namespace ocq::sim
