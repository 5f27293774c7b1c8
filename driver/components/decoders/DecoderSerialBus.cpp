/*
 * Puts a lock and a routing step in front of the chip's own bus. A transfer is checked, takes the
 * lock, goes either to the variant's audio-page operation or to the plain register transfer, and
 * releases the lock before its result is returned. The lock, bus and page are held by pointer in
 * the context and are not owned, so they must outlive the handle.
 */
#include "driver/components/decoders/DecoderSerialBus.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Does not check for null; Write and Read call it only after CheckCall has accepted the handle and
// its context.
DecoderSerialBusContext* ContextOf(HalBusFunctionTable* handle) {
    return static_cast<DecoderSerialBusContext*>(handle->Context);
}

// Both ends belong to the page. Only the first register of a transfer is tested, so a block that
// starts below the page is sent as a plain transfer throughout.
bool InAudioPage(ULONG reg) {
    return reg >= DECODER_REG_AUDIO_PAGE_FIRST && reg <= DECODER_REG_AUDIO_PAGE_LAST;
}

// The common checks of Write and Read; on success the register address.
RESULT CheckCall(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength, PCVOID data,
                 ULONG dataLength, ULONG* reg) {
    if (!handle || !address || !data || dataLength == 0 || addressLength != 2) return RES_NULL_ARG;
    if (!handle->Context) return RES_NOT_INITIALIZED;
    // Low byte first, as DecoderRegisterIo builds it: A0 07 gives 0x07A0. Two bytes cannot exceed
    // the register range.
    const UCHAR* bytes = static_cast<const UCHAR*>(address);
    *reg = (ULONG)bytes[0] | ((ULONG)bytes[1] << 8);
    return RES_OK;
}

} // namespace

RESULT DecoderSerialBus_Create(HalBusFunctionTable* bus, ComponentLock* lock,
                               const DecoderAudioPage* audioPage, RESULT lockFailure,
                               HalBusFunctionTable** out) {
    // The output is cleared before the remaining checks, so each later failure leaves the caller
    // with null.
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!bus || !lock) return RES_NULL_ARG;
    PVOID tableBlock = nullptr;
    RESULT result = AllocateBlock(&tableBlock, sizeof(HalBusFunctionTable));
    if (result != RES_OK) return result;
    PVOID contextBlock = nullptr;
    result = AllocateBlock(&contextBlock, sizeof(DecoderSerialBusContext));
    if (result != RES_OK) {
        // The table is not yet published, so freeing it here is the whole undo.
        FreeMemory(tableBlock);
        return result;
    }
    DecoderSerialBusContext* context = static_cast<DecoderSerialBusContext*>(contextBlock);
    context->Lock = lock;
    context->Bus = bus;
    context->AudioPage = audioPage;
    context->LockFailure = lockFailure;
    HalBusFunctionTable* handle = static_cast<HalBusFunctionTable*>(tableBlock);
    handle->Destroy = DecoderSerialBus_Release;
    handle->Write = DecoderSerialBus_Write;
    handle->Read = DecoderSerialBus_Read;
    handle->Context = context;
    *out = handle;
    return RES_OK;
}

// Does not take the lock, so the owner must first make sure that no transfer is still running on
// the handle. The context goes first because only the table points to it.
void DecoderSerialBus_Destroy(HalBusFunctionTable* handle) {
    if (!handle) return;
    FreeMemory(handle->Context);
    handle->Context = nullptr;
    FreeMemory(handle);
}

RESULT DecoderSerialBus_Release(HalBusFunctionTable* handle) {
    UNREFERENCED_PARAMETER(handle);
    return RES_NOT_SUPPORTED;
}

RESULT DecoderSerialBus_Write(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                              PCVOID data, ULONG dataLength) {
    ULONG reg = 0;
    RESULT result = CheckCall(handle, address, addressLength, data, dataLength, &reg);
    if (result != RES_OK) return result;
    DecoderSerialBusContext* context = ContextOf(handle);
    // From here to the release there is no early return; one added in between would leave the lock
    // held.
    if (ComponentOs_LockAcquire(context->Lock) != RES_OK) return context->LockFailure;
    // The page operation receives the chip's own bus rather than this handle, so its register
    // accesses do not try to take the lock a second time.
    if (InAudioPage(reg) && context->AudioPage && context->AudioPage->Write)
        result = context->AudioPage->Write(context->Bus, reg, data, dataLength);
    else
        result = DecoderIo_Write(context->Bus, reg, data, dataLength);
    ComponentOs_LockRelease(context->Lock);
    return result;
}

RESULT DecoderSerialBus_Read(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                             PVOID data, ULONG dataLength) {
    ULONG reg = 0;
    RESULT result = CheckCall(handle, address, addressLength, data, dataLength, &reg);
    if (result != RES_OK) return result;
    DecoderSerialBusContext* context = ContextOf(handle);
    if (ComponentOs_LockAcquire(context->Lock) != RES_OK) return context->LockFailure;
    // The Read slot is tested apart from Write, so a page may replace one direction and leave the
    // other a plain transfer.
    if (InAudioPage(reg) && context->AudioPage && context->AudioPage->Read)
        result = context->AudioPage->Read(context->Bus, reg, data, dataLength);
    else
        result = DecoderIo_Read(context->Bus, reg, data, dataLength);
    ComponentOs_LockRelease(context->Lock);
    return result;
}
