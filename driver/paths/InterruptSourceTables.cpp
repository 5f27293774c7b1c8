/*
 * Builds and frees the operation tables through which a component reaches the interrupt
 * dispatcher. Both kinds are made by one allocator, and each call goes from the table to its
 * context and from there to the dispatcher, whose result is returned unchanged. The tables only
 * borrow the dispatcher, so it must outlive any call made through them.
 */
#include "driver/paths/InterruptSourceTables.h"

#include "driver/frame/board/AllocateBlock.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Allocates a three-entry table and its context over the dispatcher.
RESULT AllocateTable(PVOID* table, InterruptSourceContext** context,
                     CInterruptDispatcher* dispatcher) {
    *table = nullptr;
    *context = nullptr;
    if (!dispatcher) return RES_NULL_ARG;
    // Three pointers: two operations and the context. The size is not taken from the table types,
    // so a member added to either one needs a larger block here, or the creators would write past
    // its end.
    RESULT result = AllocateBlock(table, 3 * sizeof(PVOID));
    if (result != RES_OK) return result;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(InterruptSourceContext));
    // Without its context a table is useless, so the first block is given back and the caller's
    // pointer returns to null.
    if (result != RES_OK) {
        FreeMemory(*table);
        *table = nullptr;
        return result;
    }
    *context = static_cast<InterruptSourceContext*>(block);
    (*context)->Dispatcher = dispatcher;
    return RES_OK;
}

CInterruptDispatcher* DispatcherOf(InterruptSourceContext* context) {
    return context ? context->Dispatcher : nullptr;
}

} // namespace

RESULT CreateInterruptSourceOps(InterruptSourceOps** out, CInterruptDispatcher* dispatcher) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    PVOID block;
    InterruptSourceContext* context;
    // The caller's pointer stays null until all three entries are filled, so a half-built table is
    // never handed out.
    RESULT result = AllocateTable(&block, &context, dispatcher);
    if (result != RES_OK) return result;
    InterruptSourceOps* table = static_cast<InterruptSourceOps*>(block);
    table->Enable = InterruptSource_Enable;
    table->Disable = InterruptSource_Disable;
    table->Context = context;
    *out = table;
    return RES_OK;
}

RESULT CreateHdmiSourceOps(HdmiSourceOps** out, CInterruptDispatcher* dispatcher) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    PVOID block;
    InterruptSourceContext* context;
    RESULT result = AllocateTable(&block, &context, dispatcher);
    if (result != RES_OK) return result;
    HdmiSourceOps* table = static_cast<HdmiSourceOps*>(block);
    table->SetMode = HdmiSource_SetMode;
    table->Disable = HdmiSource_Disable;
    table->Context = context;
    *out = table;
    return RES_OK;
}

void ReleaseInterruptSourceOps(InterruptSourceOps* table) {
    if (!table) return;
    // The context goes first because its address is read from the table.
    FreeMemory(table->Context);
    FreeMemory(table);
}

void ReleaseHdmiSourceOps(HdmiSourceOps* table) {
    if (!table) return;
    FreeMemory(table->Context);
    FreeMemory(table);
}

RESULT InterruptSource_Enable(InterruptSourceOps* table, InterruptUnitOps* unit, ULONG mode,
                              ULONG source) {
    CInterruptDispatcher* dispatcher = table ? DispatcherOf(table->Context) : nullptr;
    if (!dispatcher) return RES_NULL_ARG;
    return dispatcher->EnableSource(unit, mode, source);
}

RESULT InterruptSource_Disable(InterruptSourceOps* table, ULONG source) {
    CInterruptDispatcher* dispatcher = table ? DispatcherOf(table->Context) : nullptr;
    if (!dispatcher) return RES_NULL_ARG;
    return dispatcher->DisableSource(source);
}

// Despite its name this leaves the interrupt mode alone: the value is passed on as the registered
// event id, and the two arguments before it are ignored.
RESULT HdmiSource_SetMode(HdmiSourceOps* table, ULONG unused1, ULONG unused2, ULONG value) {
    UNREFERENCED_PARAMETER(unused1);
    UNREFERENCED_PARAMETER(unused2);
    CInterruptDispatcher* dispatcher = table ? DispatcherOf(table->Context) : nullptr;
    if (!dispatcher) return RES_NULL_ARG;
    return dispatcher->SetRegisteredEvent(value);
}

// Ends in the same DisableSource as the decoder table, so both kinds act on one set of sources.
RESULT HdmiSource_Disable(HdmiSourceOps* table, ULONG source) {
    CInterruptDispatcher* dispatcher = table ? DispatcherOf(table->Context) : nullptr;
    if (!dispatcher) return RES_NULL_ARG;
    return dispatcher->DisableSource(source);
}
