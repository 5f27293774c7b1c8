/*
 * Hands out zeroed memory blocks and reports a failed allocation as a result code.
 */
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

RESULT AllocateBlock(PVOID* out, ULONG size) {
    if (!out) return RES_NULL_ARG;
    *out = AllocZeroed(size);
    if (!*out) return RES_NO_MEMORY;
    if (size >= sizeof(ULONG)) *static_cast<ULONG*>(*out) = 0;
    return RES_OK;
}
