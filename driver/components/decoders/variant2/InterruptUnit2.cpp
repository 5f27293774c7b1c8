/*
 * Maps event ids to register bits and bridge sources by ranges, and fills an InterruptUnitOps
 * table whose functions share one InterruptUnit2Context. Create makes the context and its lock;
 * Open takes the bus from the decoder chip and resets the block; subscribing, dispatching and
 * power changes are refused until then and again after Close. A subscription is an allocated
 * record in a slot, and its address is the caller's handle. The first record for an event arms it
 * and the last one disarms it. Dispatch turns a source into an event id, acknowledges its bit and
 * calls copies taken from the slots.
 */
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/InterruptSourceOps.h"
#include "driver/components/decoders/variant2/InterruptRegisters2.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

constexpr ULONG kRunning = 0;
constexpr ULONG kStopped = 3;

// Bridge-source events 512 to 532 (sources 96 to 116) whose mode is 1.
bool SourceModeIsOne(ULONG eventId) {
    // As sources (id - 416) these are 102, 103, 106, 108 and 115.
    return eventId == 518 || eventId == 519 || eventId == 522 || eventId == 524 || eventId == 531;
}

bool IsSoftware(ULONG eventId) {
    return eventId == DECODER2_EVENT_INPUT_CHANGED || eventId == DECODER2_EVENT_LOCK_TIMER ||
           eventId == DECODER2_EVENT_SCAN_TIMER || eventId == DECODER2_EVENT_STANDARD_CHANGED;
}

} // namespace

// Each entry reads kind, bit, source, mode. An id in a gap between the ranges, such as 259 or 279,
// falls through to kind NONE, which the functions below turn into RES_INVALID_ARG.
Decoder2Event Decoder2_EventOf(ULONG id) {
    if (IsSoftware(id)) return {DECODER2_EVENT_KIND_SOFTWARE, 0, 0, 0};
    if (id == 256) return {DECODER2_EVENT_KIND_REGISTER, 0, 71, 1};
    // 257 gives bit 5 and source 72, 258 gives bit 6 and source 73. Bit 7 and source 74 would
    // belong to 259, which has no entry, so the range starts again at 260 with the same offsets.
    if (id == 257 || id == 258) return {DECODER2_EVENT_KIND_REGISTER, id - 252, id - 185, 2};
    if (id >= 260 && id <= 273) return {DECODER2_EVENT_KIND_REGISTER, id - 252, id - 185, 2};
    // The bit offset changes from 252 to 250 here: 273 is bit 21 but 274 is bit 24, while the
    // sources run on from 88 to 89.
    if (id >= 274 && id <= 276) return {DECODER2_EVENT_KIND_REGISTER, id - 250, id - 185, 2};
    // The bit leaves the sequence, the source does not (277 - 185 = 92). No other event with a
    // source has mode 0.
    if (id == DECODER2_EVENT_AUDIO_CAPTURE) return {DECODER2_EVENT_KIND_REGISTER, 31, 92, 0};
    if (id == 278) return {DECODER2_EVENT_KIND_SOURCE, 0, 93, 2};
    if (id >= 512 && id <= 532)
        return {DECODER2_EVENT_KIND_SOURCE, 0, id - 416, SourceModeIsOne(id) ? 1u : 2u};
    if (id == DECODER2_EVENT_LAST_SOURCE) return {DECODER2_EVENT_KIND_SOURCE, 0, 117, 1};
    return {DECODER2_EVENT_KIND_NONE, 0, 0, 0};
}

// Inverts the source column of Decoder2_EventOf by range only. Source 74 gives 259, and 94 and 95
// give 279 and 280, none of which has an entry, so a nonzero result still has to be looked up.
ULONG Decoder2_EventOfSource(ULONG source) {
    if (source >= DECODER2_FIRST_SOURCE && source <= 95) return source + 185;
    if (source >= 96 && source <= 116) return source + 416;
    if (source == DECODER2_LAST_SOURCE) return DECODER2_EVENT_LAST_SOURCE;
    // 0 can stand for "no event" because no entry has that id.
    return 0;
}

namespace {

InterruptUnit2Context* ContextOf(InterruptUnitOps* table) {
    return table ? static_cast<InterruptUnit2Context*>(table->Context) : nullptr;
}

// Register access: 6 while the unit holds no valid bus.
HalBusFunctionTable* BusOf(const InterruptRegisters2* r) {
    return r->Valid ? r->Bus : nullptr;
}

RESULT WriteEnableWord(InterruptRegisters2* r, ULONG value) {
    return Block2_WriteField(BusOf(r), &kInterrupt2Enable, value);
}

// Enables zeroed, pending events acknowledged, the block running.
RESULT ResetBlock(InterruptRegisters2* r) {
    // The enables go first, so no event can raise its source while the pending ones are being
    // acknowledged.
    RESULT result = WriteEnableWord(r, 0);
    if (result != RES_OK) return result;
    ULONG pending = 0;
    result = Block2_ReadField(BusOf(r), &kInterrupt2Status, &pending);
    if (result != RES_OK) return result;
    // Writing back the word just read acknowledges exactly what was seen: 0x80010041 clears bits
    // 0, 6, 16 and 31. An event that arrives after the read stays pending.
    result = Block2_WriteField(BusOf(r), &kInterrupt2Clear, pending);
    if (result != RES_OK) return result;
    r->RunState = kRunning;
    return RES_OK;
}

// The clear register is write-1-to-clear: only the event's bit is written.
RESULT AcknowledgeBit(InterruptRegisters2* r, ULONG bit) {
    return Block2_WriteField(BusOf(r), &kInterrupt2Clear, 1u << bit);
}

RESULT WriteEnableBit(InterruptRegisters2* r, ULONG bit, ULONG on) {
    // The bit is known only at run time, so the one-bit descriptor is built here instead of being
    // a constant like the whole-word ones.
    const RegisterFieldDescriptor field = Block2Field(DECODER2_INTERRUPT_ENABLE, (UCHAR)bit, 1);
    return Block2_WriteField(BusOf(r), &field, on);
}

// Source and software events succeed without a write, so Subscribe can call this for any id and
// learn from the result whether the id exists.
RESULT EnableEvent(InterruptRegisters2* r, ULONG eventId) {
    const Decoder2Event event = Decoder2_EventOf(eventId);
    if (event.Kind == DECODER2_EVENT_KIND_NONE) return RES_INVALID_ARG;
    if (event.Kind != DECODER2_EVENT_KIND_REGISTER) return RES_OK;
    // Acknowledged before it is enabled: an event left pending while its bit was off would
    // otherwise raise the source at once.
    RESULT result = AcknowledgeBit(r, event.Bit);
    if (result != RES_OK) return result;
    return WriteEnableBit(r, event.Bit, 1);
}

// Only the enable bit changes. A pending bit may remain, and the next EnableEvent or ResetBlock
// acknowledges it.
RESULT DisableEvent(InterruptRegisters2* r, ULONG eventId) {
    const Decoder2Event event = Decoder2_EventOf(eventId);
    if (event.Kind == DECODER2_EVENT_KIND_NONE) return RES_INVALID_ARG;
    if (event.Kind != DECODER2_EVENT_KIND_REGISTER) return RES_OK;
    return WriteEnableBit(r, event.Bit, 0);
}

RESULT AcknowledgeEvent(InterruptRegisters2* r, ULONG eventId) {
    const Decoder2Event event = Decoder2_EventOf(eventId);
    if (event.Kind == DECODER2_EVENT_KIND_NONE) return RES_INVALID_ARG;
    if (event.Kind != DECODER2_EVENT_KIND_REGISTER) return RES_OK;
    return AcknowledgeBit(r, event.Bit);
}

// The number of occupied slots that hold the id. Under the slot lock.
ULONG CountOf(const InterruptUnit2Context* c, ULONG eventId) {
    ULONG count = 0;
    for (const InterruptSubscription* s : c->Slots)
        if (s && s->EventId == eventId) ++count;
    return count;
}

// Takes the slot lock; false (and nothing taken) when it cannot be used at
// the caller's level.
bool Lock(InterruptUnit2Context* c) { return ComponentOs_LockAcquire(c->SlotLock) == RES_OK; }
void Unlock(InterruptUnit2Context* c) { ComponentOs_LockRelease(c->SlotLock); }

// Frees every subscription record and clears the slots.
void DropSubscriptions(InterruptUnit2Context* c) {
    for (InterruptSubscription*& slot : c->Slots) {
        if (slot) FreeMemory(slot);
        slot = nullptr;
    }
}

// Removes a record from its slot (when it is still there) and frees it.
void Forget(InterruptUnit2Context* c, InterruptSubscription* record) {
    if (Lock(c)) {
        // SlotIndex leads straight to the slot; the pointer is compared so that another record's
        // slot is never emptied.
        if (record->SlotIndex < INTERRUPT_UNIT2_SLOTS && c->Slots[record->SlotIndex] == record)
            c->Slots[record->SlotIndex] = nullptr;
        Unlock(c);
    }
    FreeMemory(record);
}

InterruptSourceOps* SourcesOf(InterruptUnit2Context* c) {
    return c->Params ? c->Params->InterruptSource : nullptr;
}

// Writes no register, so Close has to come first if the enables are to be zeroed. A second call
// finds no context and returns RES_NOT_INITIALIZED.
RESULT Destroy(InterruptUnitOps* table) {
    if (!table) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c) return RES_NOT_INITIALIZED;
    // An open unit's records go with it: nobody can reach them any more.
    DropSubscriptions(c);
    ComponentOs_LockDestroy(c->SlotLock);
    FreeMemory(c);
    table->Context = nullptr;
    return RES_OK;
}

RESULT Open(InterruptUnitOps* table, DecoderOpenParams* params) {
    if (!table || !params) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    // The interrupt sources are demanded already here, although they are first used when an event
    // is armed.
    if (!c || !params->DecoderChip || !params->InterruptSource) return RES_NOT_INITIALIZED;
    if (c->Open) return RES_NO_BUS_HANDLE;
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &c->Bus);
    if (result != RES_OK) return result;
    DropSubscriptions(c);
    if (!c->Bus) return RES_NULL_ARG;
    // The copy must be valid before ResetBlock, because BusOf yields null until then.
    c->Registers.Bus = c->Bus;
    c->Registers.Valid = 1;
    result = ResetBlock(&c->Registers);
    if (result != RES_OK) return result;
    params->InterruptUnit = table;
    WriteRelease(&c->PowerState, (LONG)DECODER_POWER_ON);
    c->HeldOff = 0;
    c->Params = params;
    // Set last, so a failure above leaves a unit that still refuses subscribers and dispatches.
    c->Open = 1;
    return RES_OK;
}

RESULT Close(InterruptUnitOps* table) {
    if (!table) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !c->Open) return RES_NOT_INITIALIZED;
    // Done while the bus is still held. On failure the unit stays open with its records, so Close
    // can be repeated.
    RESULT result = WriteEnableWord(&c->Registers, 0);
    if (result != RES_OK) return result;
    c->Registers.RunState = kStopped;
    c->Registers.Bus = nullptr;
    c->Registers.Valid = 0;
    // The bridge sources stay as they are: the dispatcher is stopped first.
    if (Lock(c)) {
        DropSubscriptions(c);
        Unlock(c);
    } else {
        DropSubscriptions(c);
    }
    c->Bus = nullptr;
    c->Params = nullptr;
    c->Open = 0;
    return RES_OK;
}

RESULT GetPowerState(InterruptUnitOps* table, ULONG* state) {
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !state) return RES_NULL_ARG;
    *state = (ULONG)ReadAcquire(&c->PowerState);
    return RES_OK;
}

// A higher state means less power, from 0 (on) to 3 (off). The hardware is touched only when
// HeldOff changes: 0 to 1 zeroes the enables, 1 to 3 writes nothing, and a step back down resets
// the block once.
RESULT SetPowerState(InterruptUnitOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    if (!table) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !c->Open || state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    const ULONG current = (ULONG)ReadAcquire(&c->PowerState);
    if (state > current && !c->HeldOff) {
        RESULT result = WriteEnableWord(&c->Registers, 0);
        if (result != RES_OK) return result;
        c->Registers.RunState = kStopped;
        c->HeldOff = 1;
    } else if (state < current && c->HeldOff) {
        // The enables of subscribed events come back with the audio
        // decoder, which saved the enable word at its power-down.
        RESULT result = ResetBlock(&c->Registers);
        if (result != RES_OK) return result;
        c->HeldOff = 0;
    }
    // Stored after the register work, so a failed write leaves the old state and the call can be
    // repeated.
    WriteRelease(&c->PowerState, (LONG)state);
    return RES_OK;
}

RESULT Subscribe(InterruptUnitOps* table, PVOID* handle, ULONG eventId,
                 InterruptEventCallback callback, PVOID context) {
    if (!table || !handle || !callback) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !c->Open) return RES_NOT_INITIALIZED;
    PVOID block = nullptr;
    // Allocated before the lock is taken, which is why each failure below has to free the record.
    RESULT result = AllocateBlock(&block, sizeof(InterruptSubscription));
    if (result != RES_OK) return result;
    InterruptSubscription* record = static_cast<InterruptSubscription*>(block);
    record->EventId = eventId;
    record->Callback = callback;
    record->Context = context;

    if (!Lock(c)) {
        FreeMemory(record);
        return RES_WRONG_STATE;
    }
    // The lowest free slot is taken. Since dispatch follows slot order, a late subscriber in a
    // reused slot can be called before older ones.
    ULONG slot = 0;
    while (slot < INTERRUPT_UNIT2_SLOTS && c->Slots[slot]) ++slot;
    if (slot == INTERRUPT_UNIT2_SLOTS) {
        Unlock(c);
        FreeMemory(record);
        return RES_NO_MEMORY;
    }
    record->SlotIndex = (UCHAR)slot;
    c->Slots[slot] = record;
    // Counted with the new record already in place, so 1 means that nobody else holds the event.
    const bool first = CountOf(c, eventId) == 1;
    Unlock(c);
    *handle = record;
    if (!first) return RES_OK; // already armed

    // This is also the check of the id: an unknown one gets RES_INVALID_ARG here, and its record
    // is taken out again.
    result = EnableEvent(&c->Registers, eventId);
    if (result != RES_OK) {
        *handle = nullptr;
        Forget(c, record);
        return result;
    }
    const Decoder2Event event = Decoder2_EventOf(eventId);
    if (event.Kind == DECODER2_EVENT_KIND_SOFTWARE) return RES_OK;
    InterruptSourceOps* sources = SourcesOf(c);
    // The bit is armed before the source; Unsubscribe goes the other way round. Event 268 passes
    // mode 2 and source 83.
    result = sources && sources->Enable ? sources->Enable(sources, table, event.Mode, event.Source)
                                        : (RESULT)RES_NO_BUS_HANDLE;
    if (result != RES_OK) {
        *handle = nullptr;
        Forget(c, record);
        // The caller gets the source's error, not the result of this write.
        DisableEvent(&c->Registers, eventId); // no armed bit stays behind
    }
    return result;
}

RESULT Unsubscribe(InterruptUnitOps* table, PVOID handle) {
    if (!table || !handle) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !c->Open) return RES_NOT_INITIALIZED;
    if (!Lock(c)) return RES_WRONG_STATE;
    // The handle is looked for by its address, never read before it is found.
    ULONG slot = 0;
    while (slot < INTERRUPT_UNIT2_SLOTS && c->Slots[slot] != handle) ++slot;
    if (slot == INTERRUPT_UNIT2_SLOTS) {
        Unlock(c);
        return RES_INVALID_ARG;
    }
    InterruptSubscription* record = c->Slots[slot];
    const ULONG eventId = record->EventId;
    // Others still need the event armed, so only this record goes and no register or source is
    // touched.
    if (CountOf(c, eventId) > 1) {
        c->Slots[slot] = nullptr;
        Unlock(c);
        FreeMemory(record);
        return RES_OK;
    }
    // The record stays in its slot while the source is disarmed, so a refusal leaves a working
    // subscription that can be ended later.
    Unlock(c);

    // The last subscriber: disarm the source, then the register bit; a
    // source that will not disarm keeps the record.
    const Decoder2Event event = Decoder2_EventOf(eventId);
    if (event.Kind != DECODER2_EVENT_KIND_SOFTWARE) {
        InterruptSourceOps* sources = SourcesOf(c);
        if (!sources || !sources->Disable) return RES_NO_BUS_HANDLE;
        RESULT result = sources->Disable(sources, event.Source);
        if (result != RES_OK) return result;
    }
    // The source is off by now, so the record goes whatever this write returns; its code is only
    // passed on.
    RESULT result = DisableEvent(&c->Registers, eventId);
    Forget(c, record);
    return result;
}

RESULT Dispatch(InterruptUnitOps* table, ULONG id) {
    if (!table) return RES_NULL_ARG;
    InterruptUnit2Context* c = ContextOf(table);
    if (!c || !c->Open) return RES_NOT_INITIALIZED;
    ULONG eventId = id;
    RESULT result = RES_OK;
    if (id & INTERRUPT_DISPATCH_SOURCE_FLAG) {
        eventId = Decoder2_EventOfSource(id & ~INTERRUPT_DISPATCH_SOURCE_FLAG);
        if (eventId == 0) return RES_INVALID_ARG;
        // Done in every power state and with or without subscribers, so the bit does not stay
        // pending. It also refuses ids without an entry, such as 259 from source 74.
        result = AcknowledgeEvent(&c->Registers, eventId);
        if (result != RES_OK) return result;
    } else if (id > DECODER2_MAX_DISPATCH_ID) {
        // Plain ids get only this upper bound: 0 or 769 passes, finds no subscriber and returns
        // RES_OK.
        return RES_INVALID_ARG;
    }

    // Sized for the case that all slots hold the same event.
    struct Call {
        InterruptEventCallback Callback;
        PVOID Context;
        PVOID Handle;
    } calls[INTERRUPT_UNIT2_SLOTS];
    ULONG count = 0;
    if (!Lock(c)) return RES_WRONG_STATE;
    // In any other state the count stays 0: nobody is called and the result is still RES_OK.
    if ((ULONG)ReadAcquire(&c->PowerState) == DECODER_POWER_ON) {
        for (InterruptSubscription* s : c->Slots)
            if (s && s->EventId == eventId) calls[count++] = {s->Callback, s->Context, s};
    }
    Unlock(c);
    for (ULONG k = 0; k < count; ++k) calls[k].Callback(eventId, calls[k].Context, 0, calls[k].Handle);
    return result;
}

} // namespace

RESULT InterruptUnit2_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength) {
    UNREFERENCED_PARAMETER(block);
    UNREFERENCED_PARAMETER(blockLength);
    if (!table) return RES_NULL_ARG;
    PVOID memory = nullptr;
    RESULT result = AllocateBlock(&memory, sizeof(InterruptUnit2Context));
    if (result != RES_OK) return result;
    InterruptUnit2Context* c = static_cast<InterruptUnit2Context*>(memory);
    result = ComponentOs_LockCreate(&c->SlotLock);
    if (result != RES_OK) {
        // The table is filled only once the lock exists, so a failure leaves it untouched.
        FreeMemory(c);
        return result;
    }
    // The one field given a value here. Open, HeldOff and the slots are read later as the
    // allocation left them, so the block has to arrive zeroed.
    c->PowerState = (LONG)DECODER_POWER_OFF;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->Subscribe = Subscribe;
    table->Unsubscribe = Unsubscribe;
    table->Dispatch = Dispatch;
    table->Context = c;
    return RES_OK;
}
