// Builder-made boards that seed the board image fuzzers: between them they
// hold every record type bit and block kind, on two paths.
#pragma once

#include "sim/board/BoardImageBuilder.h"

namespace ocq::fuzz {

using sim::BoardImageBuilder;

inline BoardImageBuilder DecoderBoard() {
    BoardImageBuilder b;
    b.Add(2, 0, 1, 0x1 | 0x4 | 0x8 | 0x10, 1, 0, {0x88})
        .WithBlock(0x1, {0x31})
        .WithBlock(0x4, {1, 2, 3})
        .WithBlock(0x8, {4})
        .WithBlock(0x10, {5, 6});
    b.Add(3, 0, 0, 0x40, 41, 0, {0xC0}).WithBlock(0x40, {0x11, 0x22, 0x0C});
    b.Add(4, 0, 0, 0x100, 0, 0, {0x1C}).WithBlock(0x100, {3});
    b.Add(5, 0, 0, 0x80, 0, 0, {0x86});
    return b;
}

inline BoardImageBuilder CrossbarBoard() {
    BoardImageBuilder b;
    auto& x = b.Add(6, 0, 0, 0x20 | 0x2, 0, 1, {0x00});
    x.Block(0x20).entries = {{1, 2, 3}, {4, 5, 6}};
    x.Block(0x20).payload = {7};
    x.Block(0x2).payload = {0xFF, 0x00};
    b.Add(7, 0, 0, 0x10000 | 0x8000, 0, 255, {0xA0}).WithBlock(0x10000, {1, 2, 3, 4});
    b.Add(8, 0, 2, 0x80000 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x400 | 0x200, 5, 1, {0x98});
    return b;
}

} // namespace ocq::fuzz
