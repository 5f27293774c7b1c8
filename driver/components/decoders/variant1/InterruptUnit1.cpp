/*
 * Delivers the variant-1 decoder's events to subscribers, whether the chip raises them or software
 * does. InterruptUnit1_Create fills the table, and Open must succeed in building a register set
 * before subscriptions, dispatch or power calls are accepted. A chip interrupt goes from
 * Dispatch(0) through the register set's records to InterruptUnit1_OnSource, which calls the
 * subscribers; Dispatch with an event id enters that function directly. Subscriptions and bit
 * handles sit in the context's Sources, which Subscribe, Unsubscribe, Close and PowerUp change
 * under SlotLock. A hardware event's bit is enabled for its first subscriber and disabled after
 * its last.
 */
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant1/InterruptRegisters1.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

// Software events carry this name in place of a chip bit's.
#define SOFTWARE_EVENT "0_SW"

// The position of a row is also the index of its InterruptSource1 in the context, so the two
// arrays must keep the same order and length. Software rows never claim a bit; their name is not
// looked up.
const DecoderEventSource kDecoderEventSources1[DECODER_EVENT_SOURCE_COUNT] = {
    {DECODER1_EVENT_FIELD_RATE, 1, 0, "6_2ND_FIDT"},
    {DECODER1_EVENT_LOCK, 1, 0, "1_2ND_HLCK"},
    {DECODER1_EVENT_STANDARD, 1, 1, SOFTWARE_EVENT},
    {DECODER1_EVENT_SOFTWARE_10, 1, 1, SOFTWARE_EVENT},
    {DECODER1_EVENT_DD_MONITOR, 1, 0, "8_DD_MONITOR"},
    {DECODER1_EVENT_DD_STATUS, 1, 0, "9_DD_STATUS"},
    {DECODER1_EVENT_LEVEL, 1, 0, "5_2ND_HLVLN"},
    {DECODER1_EVENT_SD_CAPTURE, 1, 0, "11_2ND_RDCAP"},
    {DECODER1_EVENT_HD_CAPTURE, 1, 0, "1_2ND_HD_RDCAP"},
    {DECODER1_EVENT_INPUT_CHANGED, 1, 1, SOFTWARE_EVENT},
    {DECODER1_EVENT_IR_IN, 1, 0, "11_IR_IN_IRQ"},
    {DECODER1_EVENT_IR_OUT, 1, 0, "10_IR_OUT_IRQ"},
    {DECODER1_EVENT_LOCK_TIMER, 1, 1, SOFTWARE_EVENT},
};

namespace {

InterruptUnit1Context* ContextOf(InterruptUnitOps* table) {
    return table ? static_cast<InterruptUnit1Context*>(table->Context) : nullptr;
}

// The acquire read pairs with the release writes in Open and Close: a caller that sees the open
// state also sees the register set, bus and sources written before it.
bool IsOpen(const InterruptUnit1Context* c) {
    return c && ReadAcquire(&c->State) == INTERRUPT_UNIT1_OPEN;
}

bool IsHardware(ULONG index) { return !kDecoderEventSources1[index].Software; }

// The table entry of an event id; DECODER_EVENT_SOURCE_COUNT when none.
ULONG EntryOf(ULONG eventId) {
    // Callers must compare the result with DECODER_EVENT_SOURCE_COUNT before using it as an index,
    // since that value is one past the last entry.
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i)
        if (kDecoderEventSources1[i].EventId == eventId) return i;
    return DECODER_EVENT_SOURCE_COUNT;
}

// Hands the event's bit to the register set with the unit's source handler;
// enable 1 enables it in the hardware, 0 disables it.
RESULT BindSource(InterruptSource1* source, ULONG enable) {
    // The source itself is the handler's argument, so it must stay at its address while the bit is
    // bound; it does, as part of the context.
    source->Enable = enable;
    InterruptHandlerDescription description = {InterruptUnit1_OnSource, source, enable};
    return InterruptRegs1_SetHandler(source->Bit, &description);
}

// Frees every subscription of an entry. Under the slot lock (or with the
// unit out of everyone else's reach).
void DropSubscriptions(InterruptSource1* source) {
    // Walks all slots rather than the mask, and leaves both empty together: a mask bit is set
    // exactly when its slot holds a subscription.
    for (ULONG k = 0; k < INTERRUPT_UNIT1_SLOTS; ++k) {
        if (source->Slots[k]) FreeMemory(source->Slots[k]);
        source->Slots[k] = nullptr;
    }
    source->Mask = 0;
}

// Claims the entry's bit by name and binds it, enabled while it has
// subscribers.
RESULT ClaimAndBind(InterruptUnit1Context* c, ULONG index) {
    // Open calls this with an empty mask, so the bit starts disabled. PowerUp calls it with the
    // subscribers still in place, so a mask of 0b10 binds the bit enabled.
    InterruptSource1* source = &c->Sources[index];
    RESULT result = InterruptRegs1_Claim(c->Registers, kDecoderEventSources1[index].BitName,
                                         &source->Bit);
    if (result != RES_OK) return result;
    return BindSource(source, source->Mask != 0 ? 1 : 0);
}

RESULT Open(InterruptUnitOps* table, DecoderOpenParams* params) {
    if (!table || !params || !params->DecoderChip) return RES_NULL_TABLE;
    InterruptUnit1Context* c = ContextOf(table);
    if (!c) return RES_NOT_INITIALIZED;
    // A second Open would rebuild the register set under its subscribers.
    if (IsOpen(c)) return RES_NO_BUS_HANDLE;
    DecoderChipOps* chip = params->DecoderChip;
    if (!chip->GetBusHandle) return RES_NO_BUS_HANDLE;
    HalBusFunctionTable* bus = nullptr;
    RESULT result = chip->GetBusHandle(chip, &bus);
    if (result != RES_OK) return result;

    // Each opening starts from a fresh register set (and so resets the
    // chip's interrupt hardware once more).
    InterruptRegisterSet1* registers = nullptr;
    // The new set is made before the old one goes, so a failure up to here leaves the context as
    // it was.
    result = InterruptRegs1_Create(bus, &registers);
    if (result != RES_OK) return result;
    if (c->Registers) InterruptRegs1_Destroy(c->Registers);
    c->Registers = registers;
    c->Bus = bus;

    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i) {
        InterruptSource1* source = &c->Sources[i];
        // No lock is needed here: the state is not open yet, so the other table functions turn
        // callers away.
        DropSubscriptions(source);
        source->Unit = c;
        source->Index = i;
        source->Bit = nullptr;
        if (!IsHardware(i)) continue;
        result = ClaimAndBind(c, i);
        if (result != RES_OK) break;
    }
    params->InterruptUnit = table;
    // Open even when an event could not be bound: the others work.
    WriteRelease(&c->State, INTERRUPT_UNIT1_OPEN);
    // The result may be a binding error although the unit is now open, so a failure code alone
    // does not tell the caller that the unit is closed.
    return result;
}

// Stops at the first bit that cannot be released. Entries before it have already lost their bit
// and subscribers; a later Close passes over them, because their Bit is null, and tries the
// failing one again.
RESULT Close(InterruptUnitOps* table) {
    if (!table) return RES_NULL_TABLE;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    if (ComponentOs_LockAcquire(c->SlotLock) != RES_OK) return RES_WRONG_STATE;
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i) {
        InterruptSource1* source = &c->Sources[i];
        if (source->Bit) {
            // A bit that cannot be released keeps the unit open.
            if (InterruptRegs1_Release(source->Bit) != RES_OK) {
                ComponentOs_LockRelease(c->SlotLock);
                return RES_NOT_INITIALIZED;
            }
            source->Bit = nullptr;
        }
        DropSubscriptions(source);
    }
    // The register set outlives the close: the next Open replaces it, or Destroy frees it.
    WriteRelease(&c->State, INTERRUPT_UNIT1_CREATED);
    ComponentOs_LockRelease(c->SlotLock);
    return RES_OK;
}

RESULT Destroy(InterruptUnitOps* table) {
    if (!table) return RES_NULL_TABLE;
    InterruptUnit1Context* c = ContextOf(table);
    if (!c) return RES_NOT_INITIALIZED;
    // Closing comes first because releasing the bits needs the register set and the slot lock,
    // which are both destroyed below.
    if (IsOpen(c)) Close(table);
    // What a failed Close left behind goes with the unit.
    for (InterruptSource1& source : c->Sources) DropSubscriptions(&source);
    if (c->Registers) InterruptRegs1_Destroy(c->Registers);
    ComponentOs_LockDestroy(c->SlotLock);
    FreeMemory(c);
    // From here on ContextOf yields null, so later calls through the table are refused instead of
    // reaching freed memory.
    table->Context = nullptr;
    return RES_OK;
}

RESULT GetPowerState(InterruptUnitOps* table, ULONG* state) {
    if (!table || !state) return RES_INVALID_ARG;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    *state = c->PowerState;
    return RES_OK;
}

// Back to working: every hardware event is released and bound again, enabled
// exactly while it has subscribers (the chip may have lost its enables).
RESULT PowerUp(InterruptUnit1Context* c) {
    if (ComponentOs_LockAcquire(c->SlotLock) != RES_OK) return RES_NO_BUS_HANDLE;
    bool failed = false;
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i) {
        if (!IsHardware(i)) continue;
        InterruptSource1* source = &c->Sources[i];
        if (source->Bit) {
            // Claim refuses a bit that is already claimed, so the old claim has to go first. If
            // that fails the handle is kept, and the remaining events are still restored.
            if (InterruptRegs1_Release(source->Bit) != RES_OK) {
                failed = true;
                continue;
            }
            source->Bit = nullptr;
        }
        if (ClaimAndBind(c, i) != RES_OK) failed = true;
    }
    ComponentOs_LockRelease(c->SlotLock);
    // The recorded state stays at low power after a failure, so the next request for
    // DECODER_POWER_ON runs the whole restore again instead of ending at SetPowerState's equality
    // test.
    if (failed) return RES_NO_BUS_HANDLE;
    c->PowerState = DECODER_POWER_ON;
    return RES_OK;
}

RESULT SetPowerState(InterruptUnitOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    if (!table) return RES_INVALID_ARG;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    if (state == c->PowerState) return RES_OK;
    if (state == DECODER_POWER_ON) return PowerUp(c);
    // The low-power states are only recorded; the hardware is left alone.
    if (state <= DECODER_POWER_OFF) c->PowerState = state;
    // A state above DECODER_POWER_OFF is ignored and still reported as RES_OK.
    return RES_OK;
}

RESULT Subscribe(InterruptUnitOps* table, PVOID* handle, ULONG eventId,
                 InterruptEventCallback callback, PVOID context) {
    if (!table) return RES_NULL_TABLE;
    if (!handle || !callback) return RES_INVALID_ARG;
    if (eventId > INTERRUPT_UNIT1_MAX_EVENT_ID) return RES_NOT_SUPPORTED;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(InterruptSubscription1)) != RES_OK) return RES_NO_MEMORY;
    InterruptSubscription1* subscription = static_cast<InterruptSubscription1*>(block);
    const ULONG index = EntryOf(eventId);
    if (index == DECODER_EVENT_SOURCE_COUNT) {
        FreeMemory(subscription);
        return RES_NOT_SUPPORTED;
    }
    subscription->EventId = eventId;
    subscription->Value = kDecoderEventSources1[index].Value;
    subscription->EntryIndex = index;
    subscription->Callback = callback;
    subscription->Context = context;
    subscription->Unit = c;

    if (ComponentOs_LockAcquire(c->SlotLock) != RES_OK) {
        FreeMemory(subscription);
        return RES_WRONG_STATE;
    }
    InterruptSource1* source = &c->Sources[index];
    // Finds the lowest free slot: a mask of 0b1011 gives slot 2. With every slot taken the search
    // ends at INTERRUPT_UNIT1_SLOTS and the subscription is refused with RES_NO_MEMORY.
    ULONG slot = 0;
    while (slot < INTERRUPT_UNIT1_SLOTS && (source->Mask & (1u << slot))) ++slot;
    RESULT result = slot < INTERRUPT_UNIT1_SLOTS ? RES_OK : RES_NO_MEMORY;
    if (result == RES_OK && IsHardware(index) && source->Mask == 0) {
        // The event's first subscriber: its bit must fire, or the
        // subscription is refused (leaving the bit disabled again).
        result = BindSource(source, 1);
        if (result != RES_OK) BindSource(source, 0);
    }
    if (result == RES_OK) {
        // The bit may already be firing, but InterruptUnit1_OnSource needs the same lock to read
        // the slots, so it sees this subscription once the lock is free.
        source->Slots[slot] = subscription;
        source->Mask |= 1u << slot;
    }
    ComponentOs_LockRelease(c->SlotLock);
    // On failure the subscription was never put into a slot, so it can be freed here, and the
    // caller's handle is left unwritten.
    if (result != RES_OK) {
        FreeMemory(subscription);
        return result;
    }
    *handle = subscription;
    return RES_OK;
}

RESULT Unsubscribe(InterruptUnitOps* table, PVOID handle) {
    if (!table || !handle) return RES_INVALID_ARG;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    if (ComponentOs_LockAcquire(c->SlotLock) != RES_OK) return RES_WRONG_STATE;
    // The handle is looked for, never read: a stale one is not in the table.
    bool found = false;
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT && !found; ++i) {
        InterruptSource1* source = &c->Sources[i];
        for (ULONG k = 0; k < INTERRUPT_UNIT1_SLOTS; ++k) {
            if (!(source->Mask & (1u << k)) || source->Slots[k] != handle) continue;
            source->Slots[k] = nullptr;
            source->Mask &= ~(1u << k);
            // The hardware is touched for the last subscriber alone: removing slot 0 from 0b101
            // leaves 0b100 and the bit enabled; removing slot 2 as well disables it. A failed
            // disable does not stop the removal.
            if (IsHardware(i) && source->Mask == 0) BindSource(source, 0);
            found = true;
            break;
        }
    }
    ComponentOs_LockRelease(c->SlotLock);
    if (!found) return RES_INVALID_ARG;
    FreeMemory(handle);
    return RES_OK;
}

RESULT Dispatch(InterruptUnitOps* table, ULONG eventId) {
    if (!table) return RES_NULL_TABLE;
    InterruptUnit1Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    // A non-zero id runs that event's subscribers at once without reading the chip's status. This
    // is how software events are raised, though hardware ids are accepted too.
    if (eventId != 0) {
        const ULONG index = EntryOf(eventId);
        if (index == DECODER_EVENT_SOURCE_COUNT) return RES_INVALID_ARG;
        InterruptUnit1_OnSource(&c->Sources[index]);
        return RES_OK;
    }
    ULONG pending = 0;
    // A failed status read counts as nothing pending, and the caller still gets RES_OK.
    if (RegisterField_Read(c->Bus, 0, &kInterruptFirstStatus, &pending) != RES_OK)
        return RES_OK;
    // Lower bits go first: a status of 0x110 calls the record of bit 4, whose handler is the SD
    // group's dispatcher, and then that of bit 8, the DD monitor.
    for (ULONG i = 0; i < INTERRUPT_FIRST_LEVEL_BITS; ++i)
        if (pending & (1u << i)) InterruptRegs1_CallHandler(&c->Registers->FirstLevel[i]);
    return RES_OK;
}

} // namespace

// Copies the subscribers under the lock and calls them after letting it go, so a callback can
// itself subscribe, unsubscribe or dispatch without meeting a lock its own thread holds.
RESULT InterruptUnit1_OnSource(PVOID argument) {
    InterruptSource1* source = static_cast<InterruptSource1*>(argument);
    if (!source || !source->Unit) return RES_NULL_ARG;
    InterruptUnit1Context* c = source->Unit;
    struct Call {
        InterruptEventCallback Callback;
        PVOID Context;
        PVOID Handle;
    } calls[INTERRUPT_UNIT1_SLOTS];
    ULONG count = 0;
    if (ComponentOs_LockAcquire(c->SlotLock) != RES_OK) return RES_WRONG_STATE;
    InterruptBitRecord* bit = source->Bit;
    for (ULONG k = 0; k < INTERRUPT_UNIT1_SLOTS; ++k) {
        if (!(source->Mask & (1u << k))) continue;
        InterruptSubscription1* subscription = source->Slots[k];
        // The array has one place per slot, so count cannot run past it, and a set mask bit
        // guarantees a non-null subscription.
        calls[count++] = {subscription->Callback, subscription->Context, subscription};
    }
    ComponentOs_LockRelease(c->SlotLock);

    const DecoderEventSource& entry = kDecoderEventSources1[source->Index];
    // The status is cleared before the callbacks, so an interrupt that arrives while they run sets
    // it again and is not wiped out afterwards.
    if (!entry.Software && bit) InterruptRegs1_ClearPending(bit);
    for (ULONG k = 0; k < count; ++k)
        calls[k].Callback(entry.EventId, calls[k].Context, entry.Value, calls[k].Handle);
    return RES_OK;
}

RESULT InterruptUnit1_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength) {
    UNREFERENCED_PARAMETER(block);
    UNREFERENCED_PARAMETER(blockLength);
    if (!table) return RES_NULL_TABLE;
    PVOID memory = nullptr;
    if (AllocateBlock(&memory, sizeof(InterruptUnit1Context)) != RES_OK) return RES_NO_MEMORY;
    InterruptUnit1Context* c = static_cast<InterruptUnit1Context*>(memory);
    // The table is filled only after both allocations have succeeded, so a failed create leaves it
    // untouched.
    if (ComponentOs_LockCreate(&c->SlotLock) != RES_OK) {
        FreeMemory(c);
        return RES_NO_MEMORY;
    }
    // The slots, masks, bits and register set pointer are not set here; Open reads that pointer,
    // so the block must come zeroed from AllocateBlock.
    for (ULONG i = 0; i < DECODER_EVENT_SOURCE_COUNT; ++i) {
        c->Sources[i].Unit = c;
        c->Sources[i].Index = i;
    }
    c->State = INTERRUPT_UNIT1_CREATED;
    c->PowerState = DECODER_POWER_ON;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->Subscribe = Subscribe;
    table->Unsubscribe = Unsubscribe;
    table->Dispatch = Dispatch;
    // The unit is now created but not open; apart from Open and Destroy, its functions return
    // RES_NOT_INITIALIZED for otherwise valid arguments.
    table->Context = c;
    return RES_OK;
}
