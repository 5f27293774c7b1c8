// One DMA common-buffer block of the CDmaBufferPool.
#pragma once

#include "platform/nt.h"

constexpr ULONG DMA_BLOCK_LENGTH = 8192;
constexpr ULONG DMA_BLOCK_ALIGNMENT = 4096;
constexpr ULONG DMA_POOL_INITIAL_BLOCKS = 250;

struct DmaBlockEntry {
    ULONG length;             // always DMA_BLOCK_LENGTH; what goes back to the adapter
    PVOID alignedVirtual;     // virtual address rounded up to DMA_BLOCK_ALIGNMENT
    ULONG alignedBusLow;      // bus address rounded up to DMA_BLOCK_ALIGNMENT
    ULONG alignedBusHigh;
    PVOID rawVirtual;         // addresses as the adapter returned them
    PHYSICAL_ADDRESS rawBus;
    BOOLEAN inUse;
};
