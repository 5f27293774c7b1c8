// The page-entry loop of a frame's table, in a file of its own so that it is
// compiled once, as one loop over wide moves, wherever it is called from.
#include "driver/bridge/FrameTable.h"

namespace {

constexpr ULONGLONG PAGE_MASK = ~(ULONGLONG)(PAGE_SIZE - 1);

// One little-endian 64-bit store per entry.
inline void Store(ULONG* entry, ULONGLONG address) { RtlCopyMemory(entry, &address, sizeof address); }

inline ULONGLONG PageOf(const KSMAPPING& mapping) { return (ULONGLONG)mapping.PhysicalAddress.QuadPart & PAGE_MASK; }

// Sixteen entries: a load, a mask and a store each, which the compiler
// turns into wide moves.
inline void WriteSixteen(ULONG* __restrict entries, const KSMAPPING* __restrict mappings) {
    for (ULONG k = 0; k < 16; ++k) Store(entries + 2 * k, PageOf(mappings[k]));
}

} // namespace

void FrameTableWritePages(ULONG* __restrict entries, const KSMAPPING* __restrict mappings, ULONG count) {
    const KSMAPPING* const end = mappings + count;
    for (; end - mappings >= 32; mappings += 32, entries += 64) {
        WriteSixteen(entries, mappings);
        WriteSixteen(entries + 32, mappings + 16);
    }
    if (end - mappings >= 16) {
        WriteSixteen(entries, mappings);
        mappings += 16;
        entries += 32;
    }
    for (; mappings < end; ++mappings, entries += 2) Store(entries, PageOf(*mappings));
}
