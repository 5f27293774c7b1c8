/*
 * Puts size, null and IRQL checks in front of the kernel pool calls.
 */
#include "driver/frame/os/PoolMemory.h"

PVOID AllocZeroed(SIZE_T size, ULONG tag) {
    if (size == 0 || KeGetCurrentIrql() > DISPATCH_LEVEL) return nullptr;
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, tag);
    // The pool does not clear the blocks it hands out.
    if (block) RtlZeroMemory(block, size);
    return block;
}

void FreeMemory(PVOID block, ULONG tag) {
    if (!block || KeGetCurrentIrql() > DISPATCH_LEVEL) return;
    ExFreePoolWithTag(block, tag);
}
