// The serialised bus handle a decoder chip object (variants 1 and 3) hands to
// the decoder components of its path: a HalBusFunctionTable-shaped table
// whose Write and Read run the whole register access under one
// ComponentLock, so that the register sequences of the video decoder, the
// audio decoder and the interrupt unit never interleave on the chip's bus.
//
// Registers outside the audio page (0x0600..0x06FF) go to the chip's own bus
// unchanged. The audio page is reached the variant's way, given as a
// DecoderAudioPage (variant 1: the mailbox; variant 3: a read with ready
// bits); a page operation left null is a plain transfer.
//
// Slot 0 (release) answers RES_NOT_SUPPORTED and frees nothing: the chip object owns the
// handle and frees it with DecoderSerialBus_Destroy. The lock belongs to the
// chip object too (variant 1: its own; variant 3: the one the variant-3
// chips share).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct ComponentLock;

// How a variant reaches its audio page; called with the handle's lock held,
// with the register address, the chip's own bus and the caller's data.
struct DecoderAudioPage {
    RESULT (*Read)(HalBusFunctionTable* bus, ULONG reg, PVOID data, ULONG length);
    RESULT (*Write)(HalBusFunctionTable* bus, ULONG reg, PCVOID data, ULONG length);
};

struct DecoderSerialBusContext {
    ComponentLock* Lock;
    HalBusFunctionTable* Bus; // the chip's own bus handle
    const DecoderAudioPage* AudioPage;
    RESULT LockFailure;       // answered when the lock cannot be taken
};

// Builds a handle over the chip's bus: RES_NULL_ARG for a null bus, lock or output;
// the allocator's code (nothing kept). lockFailure is the code a caller gets
// when the lock cannot be taken (RES_NOT_INITIALIZED for variant 1, RES_LOCKED for variant 3).
RESULT DecoderSerialBus_Create(HalBusFunctionTable* bus, ComponentLock* lock,
                               const DecoderAudioPage* audioPage, RESULT lockFailure,
                               HalBusFunctionTable** out);
// Frees the handle and its context (not the lock, not the chip's bus).
void DecoderSerialBus_Destroy(HalBusFunctionTable* handle);

// The handle's slots. Write and Read: RES_NULL_ARG for a null table, address or data,
// a zero data length or an address length other than 2; RES_NOT_INITIALIZED without a
// context; the context's lock failure code when the lock cannot be taken;
// else the transfer's result.
RESULT DecoderSerialBus_Release(HalBusFunctionTable* handle);
RESULT DecoderSerialBus_Write(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                              PCVOID data, ULONG dataLength);
RESULT DecoderSerialBus_Read(HalBusFunctionTable* handle, PCVOID address, ULONG addressLength,
                             PVOID data, ULONG dataLength);
