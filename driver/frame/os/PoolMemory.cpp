#include "driver/frame/os/PoolMemory.h"

PVOID AllocZeroed(SIZE_T size) {
    if (size == 0 || KeGetCurrentIrql() > DISPATCH_LEVEL) return nullptr;
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, DRIVER_ALLOC_TAG);
    if (block) RtlZeroMemory(block, size);
    return block;
}

void FreeMemory(PVOID block) {
    if (!block || KeGetCurrentIrql() > DISPATCH_LEVEL) return;
    ExFreePoolWithTag(block, DRIVER_FREE_TAG);
}
