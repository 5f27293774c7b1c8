/*
 * Four fillers build the same table and differ only in the Open they install. A table goes through
 * its filler, then Open, then Fire, and Close ends it; before the filler and after Close its State
 * is null and calls on it are refused. Open stores the receiver and the dispatcher link in the
 * state, and the handlers at the end of the file reach the hardware through that stored receiver.
 * Models 1 and 2 add their handlers through the event source named in the binding, so that entry
 * has to be the table being opened.
 */
#include "driver/components/hdmi/HdmiEventSource.h"

#include "driver/components/hdmi/HdmiPathBinding.h"
#include "driver/components/hdmi/HdmiSourceOps.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/hdmi/Rqh7790Receiver.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The RQH7790 library ids the model-1 source enables, in this order; 19
// and 29 to 31 stay masked.
const ULONG kModel1Events[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 15, 20, 21,
                               22, 23, 24, 25, 11, 13, 26, 27, 28, 9,  14, 16, 17, 18};

// The table must not be null here; the result is null when no filler has run or Close has freed
// the state, so callers test it.
HdmiEventSourceState* StateOf(HdmiEventSourceOps* table) {
    return static_cast<HdmiEventSourceState*>(table->State);
}

// The table is written only once the allocation has succeeded, so a refused call leaves it as it
// was. State is overwritten without a look at its old value: close a filled table before filling
// it again.
RESULT Fill(HdmiEventSourceOps* table, const UCHAR* payload,
            RESULT (*open)(HdmiEventSourceOps*, HdmiPathBinding*)) {
    if (!table || !payload) return RES_NULL_TABLE;
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(HdmiEventSourceState)) != RES_OK) return RES_NO_MEMORY;
    auto* state = static_cast<HdmiEventSourceState*>(block);
    // No other field is set here, yet Bind and AddClient read the client slots and the link soon
    // after, so the block has to arrive zero-filled.
    state->Owned = 1;
    table->Close = HdmiEventSource_Close;
    table->Open = open;
    table->IsOpen = HdmiEventSource_IsOpen;
    table->Reserved3 = HdmiEventSource_HasState;
    table->Reserved4 = HdmiEventSource_HasState;
    table->AddClient = HdmiEventSource_AddClient;
    table->Unsupported = HdmiEventSource_Unsupported;
    table->Fire = HdmiEventSource_Fire;
    table->State = state;
    return RES_OK;
}

// Each slot is nulled after its record is freed, so a repeated Open or a later Close does not free
// it twice. Empty slots are handed to FreeMemory as null.
void FreeClients(HdmiEventSourceState* state) {
    for (HdmiClientRecord*& client : state->Clients) {
        FreeMemory(client);
        client = nullptr;
    }
}

// The part every Open shares; 0 when the model's part may follow.
RESULT Bind(HdmiEventSourceOps* table, HdmiPathBinding* binding) {
    if (!table || !binding) return RES_NULL_TABLE;
    HdmiEventSourceState* state = StateOf(table);
    if (!state || !binding->receiver || !binding->sourceOps) return RES_NOT_INITIALIZED;
    state->Receiver = binding->receiver;
    state->Link = binding->sourceOps;
    // Opening again starts with empty slots. Without this, the two clients of a second model-1
    // Open would find both slots taken and get RES_BUSY.
    FreeClients(state);
    return RES_OK;
}

// Registers a client through the binding's event source, as the Part's
// Opens do; the result is not needed.
void Register(HdmiPathBinding* binding, ULONG eventId, HdmiClientCallback callback) {
    // A binding without an event source leaves the model without clients, and Open still reports
    // success.
    HdmiEventSourceOps* source = binding->eventSource;
    if (source && source->AddClient) source->AddClient(source, nullptr, eventId, callback, binding);
}

} // namespace

RESULT HdmiEventSource_Create1(HdmiEventSourceOps* table, const UCHAR* payload, ULONG) {
    return Fill(table, payload, HdmiEventSource_OpenModel1);
}

RESULT HdmiEventSource_Create2(HdmiEventSourceOps* table, const UCHAR* payload, ULONG) {
    return Fill(table, payload, HdmiEventSource_OpenModel2);
}

RESULT HdmiEventSource_Create3(HdmiEventSourceOps* table, const UCHAR* payload, ULONG) {
    return Fill(table, payload, HdmiEventSource_OpenModel3);
}

RESULT HdmiEventSource_Create4(HdmiEventSourceOps* table, const UCHAR* payload, ULONG) {
    return Fill(table, payload, HdmiEventSource_OpenModel4);
}

RESULT HdmiEventSource_Close(HdmiEventSourceOps* table) {
    if (!table) return RES_NULL_TABLE;
    HdmiEventSourceState* state = StateOf(table);
    if (!state) return RES_NOT_INITIALIZED;
    if (state->Owned) {
        // The records go first, because the slots that point to them lie inside the state. The
        // function entries stay in the table, so a second Close answers RES_NOT_INITIALIZED.
        FreeClients(state);
        FreeMemory(state);
        table->State = nullptr;
    }
    return RES_OK;
}

RESULT HdmiEventSource_IsOpen(HdmiEventSourceOps* table) {
    if (!table) return RES_NULL_TABLE;
    return StateOf(table) ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT HdmiEventSource_HasState(HdmiEventSourceOps* table) {
    if (!table) return RES_INVALID_ARG;
    return StateOf(table) ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT HdmiEventSource_Unsupported(HdmiEventSourceOps*) { return HDMI_EVENT_UNSUPPORTED; }

// The record is stored first and withdrawn again if the dispatcher link refuses the tick. The
// handle is touched only in that last case; the earlier refusals leave it alone.
RESULT HdmiEventSource_AddClient(HdmiEventSourceOps* table, HdmiClientRecord** handle,
                                 ULONG eventId, HdmiClientCallback callback, PVOID context) {
    if (!table || !callback) return RES_INVALID_ARG;
    HdmiEventSourceState* state = StateOf(table);
    if (!state) return RES_NOT_INITIALIZED;
    // Finds the first empty slot: with slot 0 taken and slot 1 empty it stops at 1, with both
    // taken it reaches 2, the slot count.
    UCHAR slot = 0;
    while (slot < HDMI_EVENT_CLIENT_SLOTS && state->Clients[slot]) ++slot;
    // Both slots taken: the client would never be called, so it is refused.
    if (slot == HDMI_EVENT_CLIENT_SLOTS) return RES_BUSY;
    PVOID block = nullptr;
    if (AllocateBlock(&block, sizeof(HdmiClientRecord)) != RES_OK) return RES_NO_MEMORY;
    auto* record = static_cast<HdmiClientRecord*>(block);
    // Value is not assigned, so the 0 that callbacks receive comes from the zero-filled block.
    record->EventId = eventId;
    record->Callback = callback;
    record->Context = context;
    record->SlotIndex = slot;
    state->Clients[slot] = record;
    if (eventId != HDMI_EVENT_TICK) return RES_OK;
    // The dispatcher keeps the tick's event id for itself; it reads it nowhere.
    RESULT result = RES_NOT_INITIALIZED;
    // The link is null until Open has run, so a tick client added before that ends in
    // RES_NOT_INITIALIZED and is rolled back.
    HdmiSourceOps* link = state->Link;
    if (link && link->SetMode) result = link->SetMode(link, 0, 0, eventId);
    if (result == RES_OK) return RES_OK;
    if (handle) *handle = nullptr;
    // The slot is emptied before the record is freed, so Fire cannot find a pointer to freed
    // memory there.
    state->Clients[slot] = nullptr;
    FreeMemory(record);
    return result;
}

RESULT HdmiEventSource_Fire(HdmiEventSourceOps* table, ULONG eventId) {
    if (!table) return RES_INVALID_ARG;
    HdmiEventSourceState* state = StateOf(table);
    if (!state) return RES_NOT_INITIALIZED;
    // Counts the call, not the clients: one interrupt with two clients adds 1, and so does one
    // with no client.
    if (eventId == HDMI_EVENT_INTERRUPT) InterlockedIncrement(&state->InterruptsFired);
    for (HdmiClientRecord* client : state->Clients) {
        if (client && client->EventId == eventId)
            client->Callback(state->Receiver, client->EventId, client->Context, client->Value);
    }
    return RES_OK;
}

ULONG HdmiEventSource_InterruptsFired(HdmiEventSourceOps* table) {
    HdmiEventSourceState* state = table ? StateOf(table) : nullptr;
    // The interlocked increment and this acquire read let another thread fetch the count while
    // interrupts are being delivered.
    return state ? (ULONG)ReadAcquire(&state->InterruptsFired) : 0;
}

RESULT HdmiEventSource_OpenModel1(HdmiEventSourceOps* table, HdmiPathBinding* binding) {
    const RESULT result = Bind(table, binding);
    if (result != RES_OK) return result;
    // The instance is read once, so all ids are enabled on the same one.
    const ULONG inst = Rqh7790Lib_CurrentInstance();
    for (ULONG id : kModel1Events) Rqh7790Lib_EnableInterrupt(inst, id);
    // The interrupt client lands in slot 0 and the tick client in slot 1, which leaves no room for
    // a further client on this model.
    Register(binding, HDMI_EVENT_INTERRUPT, Rqh7790Events_OnInterrupt);
    Register(binding, HDMI_EVENT_TICK, Rqh7790Events_OnTick);
    return RES_OK;
}

RESULT HdmiEventSource_OpenModel2(HdmiEventSourceOps* table, HdmiPathBinding* binding) {
    const RESULT result = Bind(table, binding);
    if (result != RES_OK) return result;
    // Cleared before the handler is registered, so the count starts at 0 for this Open.
    Model2Receiver_ClearInterrupts(binding->receiver);
    Register(binding, HDMI_EVENT_INTERRUPT, Model2Events_OnInterrupt);
    return RES_OK;
}

// The RQH7611 model reads its chip only when asked: its source keeps the
// binding and registers no client.
RESULT HdmiEventSource_OpenModel3(HdmiEventSourceOps* table, HdmiPathBinding* binding) {
    return Bind(table, binding);
}

RESULT HdmiEventSource_OpenModel4(HdmiEventSourceOps* table, HdmiPathBinding* binding) {
    const RESULT result = Bind(table, binding);
    if (result != RES_OK) return result;
    // Written after Bind has succeeded, so a failed Open leaves the binding unchanged. The binding
    // may arrive with this entry null.
    binding->eventSource = table;
    return RES_OK;
}

void Rqh7790Events_OnInterrupt(HdmiReceiverOps* receiver, ULONG, PVOID, ULONG) {
    ULONG scratch = 0;
    if (!receiver || Rqh7790Receiver_IsStarted(receiver, &scratch) != RES_OK) return;
    // As an unsigned number a negative index becomes huge, -1 for example 4294967295, so the one
    // comparison below rejects it as well.
    const ULONG inst = (ULONG)receiver->InstanceIndex;
    if (inst >= RQH7790_INSTANCE_COUNT) return;
    // The handler runs between acquire and release. If the instance cannot be acquired, this call
    // returns without handling the interrupt, and there is nothing to release.
    if (Rqh7790Lib_AcquireInstance(inst) != RES_OK) return;
    RQH7790_REGISTER_OPS.HandleInterrupt(inst);
    Rqh7790Lib_ReleaseInstance(inst);
}

// Ticks that come before the receiver has started do nothing.
void Rqh7790Events_OnTick(HdmiReceiverOps* receiver, ULONG, PVOID, ULONG) {
    ULONG scratch = 0;
    if (!receiver || Rqh7790Receiver_IsStarted(receiver, &scratch) != RES_OK) return;
    Rqh7790Lib_Poll((ULONG)receiver->InstanceIndex);
}

void Model2Events_OnInterrupt(HdmiReceiverOps* receiver, ULONG, PVOID, ULONG) {
    // The count is kept in the receiver's state, so a receiver without one is skipped.
    if (receiver && receiver->State) Model2Receiver_CountInterrupt(receiver);
}
