/*
 * Gives devices behind the chip their own bus handles and carries their transfers through the
 * chip's built-in master. Write and Read meet in LockedTransfer, which validates lengths and takes
 * the lock; Transfer then checks the master and handles the gate, and SendAndCollect builds the
 * message, polls and fetches the data. All handles share one counted lock: a successful Open adds
 * a user and Close removes it. The chip's bus is borrowed and must outlive the handle.
 */
#include "driver/components/decoders/DecoderSubBus.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/SharedComponentLock.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The lock of every variant-1 sub-bus, made by the first open handle and
// freed by the last close.
SharedComponentLock g_subBusLock;

// ORed into the device byte, where bit 0 set marks an I2C read: 0xA0 becomes 0xA1.
constexpr ULONG DIRECTION_WRITE = 0;
constexpr ULONG DIRECTION_READ = 1;
constexpr RESULT RES_LOCK_RELEASE_FAILED = 27;

DecoderSubBusContext* ContextOf(HalBusFunctionTable* handle) {
    return handle ? static_cast<DecoderSubBusContext*>(handle->Context) : nullptr;
}

// The master's status before and while a transfer runs: 21 busy; 24 error
// or a failure code left in 0x0520; 0 ready. *masterResult gets 0x0520.
RESULT CheckMaster(HalBusFunctionTable* bus, UCHAR* masterResult) {
    UCHAR status = 0;
    RESULT result = DecoderIo_ReadByte(bus, DECODER_REG_MASTER_STATUS, &status);
    if (result != RES_OK) return result;
    // A busy master returns before its result register is read, so *masterResult keeps its earlier
    // value.
    if (status & MASTER_STATUS_BUSY) return RES_TIMEOUT;
    result = DecoderIo_ReadByte(bus, DECODER_REG_MASTER_RESULT, masterResult);
    if (result != RES_OK) return result;
    // *masterResult is already filled in when this fails, which lets SendAndCollect look at the
    // code behind the failure.
    if ((status & MASTER_STATUS_ERROR) || *masterResult >= MASTER_RESULT_FAILURE)
        return RES_WRITE_FAILED;
    return RES_OK;
}

// Writes the message to the chip's master, waits for it and collects a
// read's data; the master's failure code goes back in a read's first byte.
RESULT SendAndCollect(HalBusFunctionTable* bus, DecoderSubBusContext* context, const UCHAR* address,
                      ULONG addressLength, UCHAR* data, ULONG dataLength, ULONG direction) {
    // Data area, address bytes, device byte, lengths; the last two land in
    // 0x0534 and 0x0535.
    UCHAR message[DECODER_SUBBUS_MAX_BYTES + 2] = {};
    ULONG at = 0;
    // For a read the data area stays zero but is still sent, so the layout is the same in both
    // directions.
    if (direction == DIRECTION_WRITE && dataLength) RtlCopyMemory(message, data, dataLength);
    at += dataLength;
    if (addressLength) RtlCopyMemory(message + at, address, addressLength);
    at += addressLength;
    message[at++] = (UCHAR)(context->DeviceAddress[0] | direction);
    // Data length in the low four bits, address length in the high four: 2 data bytes and 1
    // address byte give 0x12.
    message[at++] = (UCHAR)(dataLength | (addressLength << 4));
    // Counts back so that the device byte always lands on its register. With 2 data bytes and 1
    // address byte the start is 0x0534 - 3 = 0x0531, and the five message bytes fill 0x0531 to
    // 0x0535.
    const ULONG start = DECODER_REG_MASTER_DEVICE - (addressLength + dataLength);
    RESULT result = DecoderIo_Write(bus, start, message, at);
    if (result != RES_OK) return result;

    UCHAR masterResult = 0;
    ULONG polls = 0;
    // Repeats only while the answer is RES_TIMEOUT, for at most DECODER_SUBBUS_BUSY_POLLS checks
    // in all; there is no delay between them.
    do {
        result = CheckMaster(bus, &masterResult);
    } while (result == RES_TIMEOUT && ++polls < DECODER_SUBBUS_BUSY_POLLS);
    if (result == RES_TIMEOUT) return RES_TIMEOUT;
    // RES_WRITE_FAILED goes on, because masterResult from the same check decides what follows.
    if (result != RES_OK && result != RES_WRITE_FAILED) return result;

    if (masterResult < MASTER_RESULT_FAILURE) {
        if (direction == DIRECTION_READ && dataLength) {
            // The data lies directly below the device register, so 2 bytes come from 0x0532 even
            // if address bytes pushed the message's data area lower.
            result = DecoderIo_Read(bus, DECODER_REG_MASTER_DEVICE - dataLength, data, dataLength);
            if (result != RES_OK) return result;
        }
        return RES_OK;
    }
    // A write's bytes are the caller's and stay untouched.
    if (direction == DIRECTION_READ && dataLength) data[0] = masterResult;
    // A failure code left in this register makes CheckMaster turn down the next transfer. The code
    // just read is written back, and the result of that write is not used.
    DecoderIo_WriteByte(bus, DECODER_REG_MASTER_RESULT, masterResult);
    return DECODER_SUBBUS_DEVICE_FAILED;
}

RESULT Transfer(DecoderSubBusContext* context, const UCHAR* address, ULONG addressLength,
                UCHAR* data, ULONG dataLength, ULONG direction) {
    HalBusFunctionTable* bus = context->ChipBus;
    UCHAR masterResult = 0;
    // Runs before the gate is touched, so a busy master or a leftover failure code ends the call
    // with the gate as it was.
    RESULT result = CheckMaster(bus, &masterResult);
    if (result != RES_OK) return result;
    if (context->Kind == DECODER_SUBBUS_KIND_5) {
        result = DecoderIo_WriteByte(bus, DECODER_REG_GATE, 1);
        if (result != RES_OK) return result;
    }
    result = SendAndCollect(bus, context, address, addressLength, data, dataLength, direction);
    // The gate opened for a kind-5 transfer closes again whatever the
    // transfer's outcome: left open, the board's own I2C traffic would reach
    // the devices behind the chip while the chip's gate object records it
    // closed.
    if (context->Kind == DECODER_SUBBUS_KIND_5) {
        const RESULT closed = DecoderIo_WriteByte(bus, DECODER_REG_GATE, 0);
        // The first failure wins: a failed close is reported only when the transfer itself
        // succeeded.
        if (result == RES_OK) result = closed;
    }
    return result;
}

RESULT LockedTransfer(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                      UCHAR* data, ULONG dataLength, ULONG direction) {
    DecoderSubBusContext* context = ContextOf(handle);
    // A null pointer is accepted when its length is 0, so a transfer may carry only an address,
    // only data or neither.
    if (!context || (!address && addressLength) || (!data && dataLength)) return RES_NULL_ARG;
    // Each length is checked before the sum because ULONG addition wraps: 0xFFFFFFFF + 2 would be
    // 1 and pass. The limit also keeps the copies inside the message buffer.
    if (addressLength > DECODER_SUBBUS_MAX_BYTES || dataLength > DECODER_SUBBUS_MAX_BYTES ||
        addressLength + dataLength > DECODER_SUBBUS_MAX_BYTES)
        return RES_INVALID_ARG;
    // The pointer is valid because the open handle counts as a user of the shared lock.
    ComponentLock* lock = g_subBusLock.Lock;
    if (ComponentOs_LockAcquire(lock) != RES_OK) return RES_NOT_INITIALIZED;
    RESULT result = Transfer(context, static_cast<const UCHAR*>(address), addressLength, data,
                             dataLength, direction);
    // A failed release hides the transfer's own result, so this code does not mean that nothing
    // was sent.
    if (ComponentOs_LockRelease(lock) != RES_OK) return RES_LOCK_RELEASE_FAILED;
    return result;
}

RESULT FreeHandle(HalBusFunctionTable* handle) {
    FreeMemory(handle->Context);
    handle->Context = nullptr;
    FreeMemory(handle);
    return RES_OK;
}

} // namespace

RESULT DecoderSubBus_Open(HalBusFunctionTable* chipBus, ULONG kind, const UCHAR* address,
                          ULONG addressLength, PVOID argument, HalBusFunctionTable** out) {
    if (!chipBus || !address || !out) return RES_NULL_ARG;
    *out = nullptr;
    // Keeps the copy below within the context's array. An empty address is refused because the
    // message needs its first byte as the device byte.
    if (addressLength == 0 || addressLength > sizeof(DecoderSubBusContext::DeviceAddressCopy))
        return RES_INVALID_ARG;
    PVOID tableBlock = nullptr;
    if (AllocateBlock(&tableBlock, sizeof(HalBusFunctionTable)) != RES_OK) return RES_NO_MEMORY;
    PVOID contextBlock = nullptr;
    if (AllocateBlock(&contextBlock, sizeof(DecoderSubBusContext)) != RES_OK) {
        FreeMemory(tableBlock);
        return RES_NO_MEMORY;
    }
    HalBusFunctionTable* handle = static_cast<HalBusFunctionTable*>(tableBlock);
    DecoderSubBusContext* context = static_cast<DecoderSubBusContext*>(contextBlock);
    handle->Destroy = DecoderSubBus_Close;
    handle->Write = DecoderSubBus_Write;
    handle->Read = DecoderSubBus_Read;
    handle->Context = context;
    context->Kind = kind;
    // The handle keeps its own copy, so the caller's buffer may go away after Open.
    RtlCopyMemory(context->DeviceAddressCopy, address, addressLength);
    context->DeviceAddress = context->DeviceAddressCopy;
    context->AddressLength = addressLength;
    context->Mode = 0;
    context->ChipBus = chipBus;
    // Checked before the lock gains a user, so freeing the handle is enough to undo the work so
    // far.
    if (kind != DECODER_SUBBUS_KIND_5 && kind != DECODER_SUBBUS_KIND_6) {
        FreeHandle(handle);
        return RES_NOT_SUPPORTED;
    }

    ComponentLock* lock = nullptr;
    // From here on a failure must also give the lock user back, or the count would never return to
    // zero.
    RESULT result = SharedLock_AddUser(&g_subBusLock, &lock);
    if (result != RES_OK) {
        FreeHandle(handle);
        return result;
    }
    // Only tested for null here, and not stored in the handle; the refusal goes through the common
    // cleanup below.
    if (!argument) {
        result = RES_NULL_ARG;
    } else {
        UCHAR masterResult = 0;
        result = CheckMaster(chipBus, &masterResult);
        if (result == RES_OK)
            result = DecoderIo_WriteByte(chipBus, DECODER_REG_MASTER_CONFIG,
                                         DECODER_SUBBUS_MASTER_CONFIG);
    }
    if (result != RES_OK) {
        SharedLock_RemoveUser(&g_subBusLock);
        FreeHandle(handle);
        return result;
    }
    *out = handle;
    return RES_OK;
}

// The handle's memory is gone afterwards, and the last close also frees the lock, so no transfer
// may be running or waiting on this handle.
RESULT DecoderSubBus_Close(HalBusFunctionTable* handle) {
    if (!handle || !handle->Context) return RES_NULL_ARG;
    FreeHandle(handle);
    SharedLock_RemoveUser(&g_subBusLock);
    return RES_OK;
}

RESULT DecoderSubBus_Write(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                           PCVOID data, ULONG dataLength) {
    // Dropping const is sound because the data is written to only when the direction is a read.
    return LockedTransfer(handle, address, addressLength,
                          static_cast<UCHAR*>(const_cast<PVOID>(data)), dataLength, DIRECTION_WRITE);
}

// On DECODER_SUBBUS_DEVICE_FAILED a non-empty buffer holds the master's code in its first byte,
// not device data.
RESULT DecoderSubBus_Read(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                          PVOID data, ULONG dataLength) {
    return LockedTransfer(handle, address, addressLength, static_cast<UCHAR*>(data), dataLength,
                          DIRECTION_READ);
}

ULONG DecoderSubBus_LockUsers() { return SharedLock_Users(&g_subBusLock); }
