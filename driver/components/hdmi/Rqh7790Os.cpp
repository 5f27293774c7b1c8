/*
 * Hands out semaphores as slot indexes instead of pointers. Create fills the first empty slot,
 * wait and release look the index up again on each call, and destroy empties the slot for reuse. A
 * null entry is what marks a slot as free.
 */
#include "driver/components/hdmi/Rqh7790Os.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

PKSEMAPHORE g_semaphores[RQH7790_SEMAPHORE_SLOTS];

// An index past the table, such as 8, gives null just like an empty slot, so callers need one
// check for both.
PKSEMAPHORE SlotOf(ULONG index) {
    return index < RQH7790_SEMAPHORE_SLOTS ? g_semaphores[index] : nullptr;
}

} // namespace

RESULT Rqh7790Os_Delay(ULONG ms) {
    ComponentOs_Sleep((LONG)ms);
    return RES_OK;
}

RESULT Rqh7790Os_CreateSemaphore(ULONG* index) {
    if (!index) return RQH7790_LIB_NULL_POINTER;
    for (ULONG slot = 0; slot < RQH7790_SEMAPHORE_SLOTS; ++slot) {
        if (g_semaphores[slot]) continue;
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) return RQH7790_LIB_NO_SEMAPHORE;
        PVOID block = nullptr;
        if (AllocateBlock(&block, sizeof(KSEMAPHORE)) != RES_OK) return RQH7790_LIB_NO_SEMAPHORE;
        auto* semaphore = static_cast<PKSEMAPHORE>(block);
        // Starting at count 1 lets the first wait pass without an earlier release.
        KeInitializeSemaphore(semaphore, 1, 1);
        g_semaphores[slot] = semaphore;
        *index = slot;
        return RES_OK;
    }
    return RQH7790_LIB_NO_SEMAPHORE;
}

RESULT Rqh7790Os_WaitSemaphore(ULONG index) {
    PKSEMAPHORE semaphore = SlotOf(index);
    if (!semaphore) return RQH7790_LIB_SEMAPHORE;
    const NTSTATUS status = KeWaitForSingleObject(semaphore, Executive, KernelMode, FALSE, nullptr);
    if (status != STATUS_SUCCESS) return RQH7790_LIB_SEMAPHORE;
    return RES_OK;
}

RESULT Rqh7790Os_ReleaseSemaphore(ULONG index) {
    PKSEMAPHORE semaphore = SlotOf(index);
    if (!semaphore || KeGetCurrentIrql() > APC_LEVEL) return RQH7790_LIB_SEMAPHORE;
    // A release that nobody took would pass the limit (a bug check): refused.
    if (KeReadStateSemaphore(semaphore) >= 1) return RQH7790_LIB_SEMAPHORE;
    KeReleaseSemaphore(semaphore, SEMAPHORE_INCREMENT, 1, FALSE);
    return RES_OK;
}

RESULT Rqh7790Os_DestroySemaphore(ULONG index) {
    PKSEMAPHORE semaphore = SlotOf(index);
    if (!semaphore) return RES_NO_MEMORY;
    // The slot is emptied before the memory goes, so a later lookup finds null and not a freed
    // semaphore.
    g_semaphores[index] = nullptr;
    FreeMemory(semaphore);
    return RES_OK;
}

void Rqh7790Os_Reset() {
    // Empty slots answer RES_NO_MEMORY, which is ignored here.
    for (ULONG slot = 0; slot < RQH7790_SEMAPHORE_SLOTS; ++slot) Rqh7790Os_DestroySemaphore(slot);
}
