/*
 * Computes CRC-32 checksums one byte at a time from a 256-entry table built at compile time.
 */
#include "platform/nt/memory.h"

namespace {

// The reflected polynomial 0x04C11DB7.
constexpr ULONG kPolynomial = 0xEDB88320u;

struct Crc32Table {
    ULONG entries[256];
    constexpr Crc32Table() : entries{} {
        for (ULONG i = 0; i < 256; ++i) {
            ULONG c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            entries[i] = c;
        }
    }
};

constexpr Crc32Table kTable;

} // namespace

ULONG RtlComputeCrc32(ULONG PartialCrc, const UCHAR* Buffer, ULONG Length) {
    // Undoes the final inversion, so an earlier result can be passed in to continue; 0 starts
    // afresh.
    ULONG crc = ~PartialCrc;
    for (ULONG i = 0; i < Length; ++i) crc = kTable.entries[(crc ^ Buffer[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
