/*
 * Drives a two-level interrupt block and passes what it reports to subscribers.
 * InterruptUnit3_Create fills the function table, and every later call reaches its state through
 * the table's context. Open takes the bus and clears the block, after which Subscribe and
 * Unsubscribe keep the enable bits in step with the subscriber list. Dispatch with id 0 drains
 * pending status through ReadNextEvent; any other id goes straight to the subscribers. Calls that
 * need an open unit test the State word, which Open sets last and Close resets first.
 */
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

constexpr ULONG POWER_FLAG_ON = 0, POWER_FLAG_OFF = 3;
// Marks "no source found" in ReadNextEvent; it lies above any bit index of a byte register.
constexpr ULONG NO_EVENT_BIT = 0xFF;

// Where an event is enabled: its group's bit in 0x05C1, its source's bit in
// its group's enable register.
struct EventEnable {
    ULONG EventId;
    // Bit index, not a mask. DisableEvent also compares it with INTERRUPT3_GROUP1 to decide which
    // source registers must be empty before the group goes off.
    ULONG GroupBit;
    ULONG SourceRegister;
    ULONG SourceBit;
};

// An id without a row here can still be subscribed to, but it switches nothing on in the chip. A
// new hardware event needs a row here and a place in the status decoding of ReadNextEvent.
const EventEnable kEnables[] = {
    {DECODER3_EVENT_FIELD, INTERRUPT3_GROUP1, INTERRUPT3_REG_SOURCE_ENABLE, 2},
    {DECODER3_EVENT_LOCK, INTERRUPT3_GROUP1, INTERRUPT3_REG_SOURCE_ENABLE, 0},
    {DECODER3_EVENT_STANDARD, INTERRUPT3_GROUP1, INTERRUPT3_REG_SOURCE_ENABLE, 6},
    {DECODER3_EVENT_GROUP2, INTERRUPT3_GROUP2, INTERRUPT3_REG_GROUP2_ENABLE, 0},
};

// The event each bit of 0x05CB reports.
constexpr ULONG kSourceEvents[INTERRUPT3_SOURCE_BITS] = {
    DECODER3_EVENT_LOCK, DECODER3_EVENT_SOURCE1, DECODER3_EVENT_FIELD, 0, 0, 0, DECODER3_EVENT_STANDARD};

// Null means the id has no enable bits of its own, so callers skip the register work.
const EventEnable* EnableOf(ULONG eventId) {
    for (const EventEnable& e : kEnables)
        if (e.EventId == eventId) return &e;
    return nullptr;
}

InterruptUnit3Context* ContextOf(InterruptUnitOps* table) {
    return table ? static_cast<InterruptUnit3Context*>(table->Context) : nullptr;
}

// The acquire read pairs with the release write at the end of Open: a thread that sees the open
// state also sees the bus, registers and power state stored before it.
bool IsOpen(const InterruptUnit3Context* c) {
    return c && ReadAcquire(&c->State) == (LONG)INTERRUPT_UNIT3_OPEN;
}

RESULT ReadByte(InterruptUnit3Context* c, ULONG reg, ULONG* value) {
    const RegisterFieldDescriptor field = Interrupt3Byte(reg);
    return RegisterAccess_Read(&c->Registers.Access, &field, value);
}

RESULT WriteByte(InterruptUnit3Context* c, ULONG reg, ULONG value) {
    const RegisterFieldDescriptor field = Interrupt3Byte(reg);
    return RegisterAccess_Write(&c->Registers.Access, &field, value);
}

RESULT WriteBit(InterruptUnit3Context* c, ULONG reg, ULONG bit, ULONG value) {
    const RegisterFieldDescriptor field = Interrupt3Bit(reg, bit);
    return RegisterAccess_Write(&c->Registers.Access, &field, value);
}

// A write-1-to-clear status bit is acknowledged by writing that bit alone:
// a read-modify-write would clear every other pending bit of the register.
RESULT Acknowledge(InterruptUnit3Context* c, ULONG reg, ULONG bit) {
    return WriteByte(c, reg, 1u << bit);
}

// Reads the next pending event: 0 with its id, 34 when none is pending, 6
// without a bus, or the read's failure.
RESULT ReadNextEvent(InterruptUnit3Context* c, ULONG* eventId) {
    if (!c->Registers.Access.Bus) return RES_NO_BUS_HANDLE;
    ULONG first = 0, pending = 0;
    RESULT result = ReadByte(c, INTERRUPT3_REG_FIRST_STATUS, &first);
    if (result == RES_OK) result = ReadByte(c, INTERRUPT3_REG_GROUP_PENDING, &pending);
    if (result != RES_OK) return result;
    // Both levels must be empty to stop here; first-level status alone still has to be
    // acknowledged below.
    if (first == 0 && pending == 0) return RES_NO_EVENT;
    // First-level bits are cleared without producing an event. If no group is pending as well, the
    // function ends with RES_NO_EVENT.
    for (UCHAR bit : kInterrupt3FirstLevelBits)
        if (first & (1u << bit)) Acknowledge(c, INTERRUPT3_REG_FIRST_STATUS, bit);

    // Group 1 is served before group 2, and one call returns at most one event, so a pending group
    // 2 waits for a later call.
    if (pending & (1u << INTERRUPT3_GROUP1)) {
        ULONG sources = 0, hold = 0;
        result = ReadByte(c, INTERRUPT3_REG_SOURCE_STATUS, &sources);
        if (result == RES_OK) result = ReadByte(c, INTERRUPT3_REG_HOLD, &hold);
        if (result != RES_OK) return result;
        ULONG bit = NO_EVENT_BIT;
        // The lowest set bit wins. With status 0x05 the first call takes bit 0 and returns
        // DECODER3_EVENT_LOCK; the next call sees 0x04 and returns DECODER3_EVENT_FIELD.
        for (ULONG b = 0; b < INTERRUPT3_SOURCE_BITS && bit == NO_EVENT_BIT; ++b)
            if (sources & (1u << b)) bit = b;
        if (bit != NO_EVENT_BIT) Acknowledge(c, INTERRUPT3_REG_SOURCE_STATUS, bit);
        // Sources still waiting after this one, limited to the bits that have an event, so that a
        // higher status bit cannot hold the group pending. For 0x05 with bit 0 taken this is 0x04.
        const ULONG others = sources & ((1u << INTERRUPT3_SOURCE_BITS) - 1) &
                             ~(bit == NO_EVENT_BIT ? 0u : 1u << bit);
        // The group bit goes last, once no other source waits and the hold register is 0. Clearing
        // it earlier would hide the remaining sources, because the next call looks at them only
        // while the group is pending.
        if (others == 0 && hold == 0) Acknowledge(c, INTERRUPT3_REG_GROUP_PENDING, INTERRUPT3_GROUP1);
        if (bit == NO_EVENT_BIT) return RES_NO_EVENT;
        *eventId = kSourceEvents[bit];
        return RES_OK;
    }
    if (pending & (1u << INTERRUPT3_GROUP2)) {
        ULONG status = 0;
        result = ReadByte(c, INTERRUPT3_REG_GROUP2_STATUS, &status);
        if (result != RES_OK) return result;
        // Bit 0 is the one source of group 2 that becomes an event; any other status bit keeps the
        // group pending.
        const bool fired = (status & 1) != 0;
        if (fired) Acknowledge(c, INTERRUPT3_REG_GROUP2_STATUS, 0);
        if ((status & ~1u) == 0) Acknowledge(c, INTERRUPT3_REG_GROUP_PENDING, INTERRUPT3_GROUP2);
        if (!fired) return RES_NO_EVENT;
        *eventId = DECODER3_EVENT_GROUP2;
        return RES_OK;
    }
    return RES_NO_EVENT;
}

// Acknowledges old events without calling subscribers. The loop is bounded, so a source that keeps
// firing cannot trap the caller, and a read failure ends it too.
void DiscardPending(InterruptUnit3Context* c) {
    for (ULONG i = 0; i < INTERRUPT_UNIT3_MAX_EVENTS; ++i) {
        ULONG eventId = 0;
        if (ReadNextEvent(c, &eventId) != RES_OK) return;
    }
}

// Every source and group off, in the chip's order.
void Quiet(InterruptUnit3Context* c) {
    for (USHORT reg : kInterrupt3QuietOrder) WriteByte(c, reg, 0);
}

// Register failures inside the sequences are not reported.
void PowerUp(InterruptUnit3Context* c) {
    // The order matters: sources go off, stale status is dropped, and then the enables return.
    // Restoring them first would let events from before the power-up raise an interrupt.
    Quiet(c);
    DiscardPending(c);
    // A saved zero needs no write, since Quiet has just turned the sources and groups off.
    for (ULONG i = 0; i < INTERRUPT3_SAVED_COUNT; ++i)
        if (c->Registers.Saved[i]) WriteByte(c, kInterrupt3Saved[i], c->Registers.Saved[i]);
    c->Registers.PowerFlag = POWER_FLAG_ON;
}

void PowerDown(InterruptUnit3Context* c) {
    // The enables must be read before Quiet clears them. With the field and standard events
    // enabled, the source register saves as 0x44 (bits 2 and 6), and PowerUp writes that value
    // back.
    for (ULONG i = 0; i < INTERRUPT3_SAVED_COUNT; ++i) {
        ULONG value = 0;
        if (ReadByte(c, kInterrupt3Saved[i], &value) == RES_OK) c->Registers.Saved[i] = (UCHAR)value;
    }
    Quiet(c);
    DiscardPending(c);
    c->Registers.PowerFlag = POWER_FLAG_OFF;
}

ULONG SavedIndex(ULONG reg) {
    for (ULONG i = 0; i < INTERRUPT3_SAVED_COUNT; ++i)
        if (kInterrupt3Saved[i] == reg) return i;
    return 0;
}

// Reads a source enable register into its saved byte; true when it is 0.
bool SaveIsZero(InterruptUnit3Context* c, ULONG reg) {
    ULONG value = 0;
    ReadByte(c, reg, &value);
    c->Registers.Saved[SavedIndex(reg)] = (UCHAR)value;
    return value == 0;
}

void EnableEvent(InterruptUnit3Context* c, const EventEnable& e) {
    // For DECODER3_EVENT_FIELD this sets group bit 0 and source bit 2, giving 0x01 and 0x04 when
    // nothing else is enabled.
    WriteBit(c, INTERRUPT3_REG_GROUP_ENABLE, e.GroupBit, 1);
    WriteBit(c, e.SourceRegister, e.SourceBit, 1);
}

void DisableEvent(InterruptUnit3Context* c, const EventEnable& e) {
    WriteBit(c, e.SourceRegister, e.SourceBit, 0);
    // Group 1 has two source enable registers, and its group bit may drop only when both read 0.
    // If the field event leaves while the standard event stays, 0x44 becomes 0x40 and the group
    // remains on.
    if (e.GroupBit == INTERRUPT3_GROUP1) {
        const bool first = SaveIsZero(c, INTERRUPT3_REG_SOURCE_ENABLE);
        const bool second = SaveIsZero(c, INTERRUPT3_REG_SOURCE_ENABLE2);
        if (first && second) WriteBit(c, INTERRUPT3_REG_GROUP_ENABLE, INTERRUPT3_GROUP1, 0);
    } else if (SaveIsZero(c, INTERRUPT3_REG_GROUP2_ENABLE)) {
        WriteBit(c, INTERRUPT3_REG_GROUP_ENABLE, INTERRUPT3_GROUP2, 0);
    }
}

RESULT Destroy(InterruptUnitOps* table) {
    if (!table) return RES_NULL_TABLE;
    InterruptUnit3Context* c = ContextOf(table);
    if (!c) return RES_NOT_INITIALIZED;
    // A context not marked as owned is left alone, and the table keeps pointing to it.
    if (!c->OwnsContext) return RES_OK;
    // The subscriber table is embedded in the context, so it is released before that memory is
    // freed. The table itself stays with its owner.
    EventSubscribers_Release(&c->Subscribers);
    FreeMemory(c);
    table->Context = nullptr;
    return RES_OK;
}

RESULT Open(InterruptUnitOps* table, DecoderOpenParams* params) {
    if (!table || !params) return RES_NULL_TABLE;
    InterruptUnit3Context* c = ContextOf(table);
    if (!c || !params->DecoderChip) return RES_NOT_INITIALIZED;
    // A second Open is refused before anything changes, so existing subscriptions survive it.
    if (IsOpen(c)) return RES_NO_BUS_HANDLE;
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &c->Bus);
    if (result != RES_OK) return result;
    EventSubscribers_Clear(&c->Subscribers);
    // The enables saved by an earlier run belong to subscriptions that Close
    // dropped: the power-up of a new run starts with every source off.
    RtlZeroMemory(c->Registers.Saved, sizeof(c->Registers.Saved));
    // A null bus handle does not fail Open: the unit still opens and can deliver events dispatched
    // by id, but the power-up sequence is skipped.
    if (c->Bus) {
        c->Registers.Access.Bus = c->Bus;
        c->Registers.Usable = 1;
        PowerUp(c);
    }
    params->InterruptUnit = table;
    c->PowerState = DECODER_POWER_ON;
    // Published last, because from here on other threads pass the IsOpen check.
    WriteRelease(&c->State, (LONG)INTERRUPT_UNIT3_OPEN);
    return RES_OK;
}

RESULT Close(InterruptUnitOps* table) {
    if (!table) return RES_NULL_TABLE;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    // Marked closed first, so calls that start from now on are refused before the bus and
    // subscribers go. The chip's enable registers are not written here; the next Open with a bus
    // clears them in PowerUp.
    WriteRelease(&c->State, (LONG)INTERRUPT_UNIT3_CLOSED);
    c->Registers.Access.Bus = nullptr;
    c->Registers.Usable = 0;
    c->Registers.PowerFlag = POWER_FLAG_OFF;
    EventSubscribers_Clear(&c->Subscribers);
    return RES_OK;
}

RESULT GetPowerState(InterruptUnitOps* table, ULONG* state) {
    if (!table) return RES_INVALID_ARG;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    if (!state) return RES_NULL_TABLE;
    *state = c->PowerState;
    return RES_OK;
}

RESULT SetPowerState(InterruptUnitOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    if (!table) return RES_INVALID_ARG;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    // Repeating a state must not touch the chip. A second PowerUp would clear the block and
    // restore the bytes in Saved, which EnableEvent does not update, losing events enabled since.
    if (state == c->PowerState) return RES_OK;
    if (state == DECODER_POWER_ON) {
        PowerUp(c);
    } else if (state <= DECODER_POWER_OFF) {
        PowerDown(c);
    }
    c->PowerState = state;
    return RES_OK;
}

RESULT Subscribe(InterruptUnitOps* table, PVOID* handle, ULONG eventId,
                 InterruptEventCallback callback, PVOID context) {
    if (!table || !handle || !callback) return RES_INVALID_ARG;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    ULONG sameId = 0;
    RESULT result = EventSubscribers_Add(&c->Subscribers, eventId, callback, context, handle, &sameId);
    if (result != RES_OK) return result;
    const EventEnable* enable = EnableOf(eventId);
    // The count includes the new subscription, so 1 means it is the first for this id. It is
    // already in the list when the source goes on, so an event that fires at once finds its
    // subscriber.
    if (enable && sameId == 1) EnableEvent(c, *enable);
    return RES_OK;
}

RESULT Unsubscribe(InterruptUnitOps* table, PVOID handle) {
    if (!table || !handle) return RES_INVALID_ARG;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    ULONG eventId = 0, remaining = 0;
    // May block while another thread is inside this subscriber's callback, so the caller must not
    // hold a lock which that callback needs. A callback may remove its own subscription.
    RESULT result = EventSubscribers_Remove(&c->Subscribers, handle, &eventId, &remaining);
    if (result != RES_OK) return result;
    const EventEnable* enable = EnableOf(eventId);
    if (enable && remaining == 0) DisableEvent(c, *enable);
    return RES_OK;
}

RESULT Dispatch(InterruptUnitOps* table, ULONG eventId) {
    if (!table) return RES_INVALID_ARG;
    InterruptUnit3Context* c = ContextOf(table);
    if (!IsOpen(c)) return RES_NOT_INITIALIZED;
    if (eventId != 0) {
        EventSubscribers_Call(&c->Subscribers, eventId, 0, false);
        return RES_OK;
    }
    // ReadNextEvent acknowledges an event before its callbacks run, so the same source firing
    // meanwhile becomes pending again instead of being lost. Events beyond the limit stay pending
    // in the chip.
    for (ULONG i = 0; i < INTERRUPT_UNIT3_MAX_EVENTS; ++i) {
        ULONG pending = 0;
        // Ends the loop for an empty block and for a failed read or missing bus alike; the caller
        // gets RES_OK in each case.
        if (ReadNextEvent(c, &pending) != RES_OK) break;
        EventSubscribers_Call(&c->Subscribers, pending, 0, false);
    }
    return RES_OK;
}

} // namespace

RESULT InterruptUnit3_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength) {
    UNREFERENCED_PARAMETER(blockLength);
    if (!table || !block) return RES_NULL_TABLE;
    PVOID memory = nullptr;
    if (AllocateBlock(&memory, sizeof(InterruptUnit3Context)) != RES_OK) return RES_NO_MEMORY;
    InterruptUnit3Context* c = static_cast<InterruptUnit3Context*>(memory);
    // The function table is filled only after both allocations succeed, so a failed creation
    // leaves the caller's table untouched.
    if (EventSubscribers_Init(&c->Subscribers) != RES_OK) {
        FreeMemory(c);
        return RES_NO_MEMORY;
    }
    c->Settings = block;
    c->PowerState = DECODER_POWER_ON;
    // Makes Destroy release the subscribers and free this context.
    c->OwnsContext = 1;
    c->Registers.PowerFlag = POWER_FLAG_OFF;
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
