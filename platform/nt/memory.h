// Memory routines of the kernel run-time library.
#pragma once

#include "platform/nt/types.h"

#include <cstring>

#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
#define RtlFillMemory(Destination, Length, Fill) \
    std::memset((Destination), (int)(UCHAR)(Fill), (Length))
#define RtlCopyMemory(Destination, Source, Length) \
    std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) \
    std::memmove((Destination), (Source), (Length))
#define RtlEqualMemory(Source1, Source2, Length) \
    (std::memcmp((Source1), (Source2), (Length)) == 0)

// Number of leading bytes that are equal in both blocks.
inline SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
    const UCHAR* a = static_cast<const UCHAR*>(Source1);
    const UCHAR* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    while (i < Length && a[i] == b[i]) ++i;
    return i;
}

// CRC-32 (the IEEE 802.3 polynomial, reflected) of a block, continuing from a
// previous result: 0 starts a new checksum, and the checksum of two blocks
// is that of the second continued from the first's.
ULONG RtlComputeCrc32(ULONG PartialCrc, const UCHAR* Buffer, ULONG Length);
