#pragma once

#include "platform/nt.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

namespace ocq::exerciser {

// The seeded words of a request tail or data buffer: the bounds of a word,
// small counts, the application's scratch buffer (its first and last byte,
// its size) as an address or a length might name it, an address no
// application owns, and random words.
class SeededWords {
public:
    SeededWords(uint64_t seed, const UCHAR* scratch, size_t scratchSize)
        : random_(seed), scratch_(scratch), scratchSize_(scratchSize) {}
    ULONG Next() {
        const auto low = static_cast<ULONG>(reinterpret_cast<uintptr_t>(scratch_));
        switch (random_() % 12) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 0xFFFFFFFFu;
        case 3: return 0x7FFFFFFFu;
        case 4: return 0x80000000u;
        case 5: return static_cast<ULONG>(random_() % 17);
        case 6: return low;
        case 7: return low + static_cast<ULONG>(scratchSize_) - 1;
        case 8: return static_cast<ULONG>(scratchSize_);
        case 9: return 0x00010000u;
        default: return static_cast<ULONG>(random_());
        }
    }
    void Fill(UCHAR* bytes, size_t size) {
        for (size_t at = 0; at < size; at += 4) {
            const ULONG w = Next();
            std::memcpy(bytes + at, &w, std::min<size_t>(4, size - at));
        }
    }

private:
    std::mt19937_64 random_;
    const UCHAR* scratch_;
    size_t scratchSize_;
};

} // namespace ocq::exerciser
