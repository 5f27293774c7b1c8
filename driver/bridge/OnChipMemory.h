// The on-chip memory a bridge lends to a component (the 5631's 16 KB window
// is one): word access by byte offset and a small block allocator over its
// numbered regions. Transfer channels (TransferChannels.h) read and write
// their chains and data there.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// The regions a block is taken from: region 1 for large blocks (rings),
// region 2 for small ones (chain links).
constexpr ULONG SRAM_REGION_1 = 1;
constexpr ULONG SRAM_REGION_2 = 2;

class COnChipMemory {
public:
    virtual ~COnChipMemory() = default;

    // RES_NULL_ARG null out; RES_OFFSET_BEYOND_MEMORY an offset beyond the
    // memory; else the bus result.
    virtual RESULT ReadWord(ULONG offset, ULONG* value) = 0;
    virtual RESULT WriteWord(ULONG offset, ULONG value) = 0;
    // A block of the region at the lowest free offset: RES_OK with its start;
    // RES_INVALID_ARG no such region; RES_OFFSET_BEYOND_MEMORY a size above
    // the region's largest block; RES_CONFLICT no room for it.
    virtual RESULT Allocate(ULONG region, ULONG size, ULONG* offset) = 0;
    // Releases the block that starts at the offset.
    virtual RESULT Free(ULONG offset) = 0;
};
