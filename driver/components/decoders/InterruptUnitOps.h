// The decoder interrupt unit's table: turns the decoder chip's interrupt
// registers into events and calls the subscribers of each event.
//
// Hardware events: the path's interrupt dispatcher thread calls Dispatch
// after the bridge reported the unit's interrupt, with 0 on cards with a 550x
// bridge (read the unit's pending status) and with the bridge source number
// ORed with INTERRUPT_DISPATCH_SOURCE_FLAG on the 5631. Software events: a
// component calls Dispatch with the event id on its own thread; the unit
// then calls that id's subscribers without touching the hardware.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderOpenParams;

constexpr ULONG INTERRUPT_DISPATCH_SOURCE_FLAG = 0x80000000;

// The one callback type of every subscriber. The variants call it with the
// event id and the subscriber's context; value and handle are what the
// variant adds (variant 1: 1 and the subscription handle; variant 3: 0 and
// null; variant 2: 0 and the handle). Subscribers that need neither ignore
// them.
typedef void (*InterruptEventCallback)(ULONG eventId, PVOID context, ULONG value, PVOID handle);

// A subscription as an interrupt unit keeps it; the subscriber holds a
// pointer to the unit's record as its handle and gives it back to
// Unsubscribe. Variants may keep a larger record of their own.
struct InterruptSubscription {
    ULONG EventId;
    InterruptEventCallback Callback;
    PVOID Context;
    UCHAR SlotIndex; // index in the unit's subscriber table
};

struct InterruptUnitOps {
    // 0: frees the context (the owner then frees the table).
    RESULT (*Destroy)(InterruptUnitOps* table);
    // 1: takes the chip's bus handle, clears the subscribers, brings the
    // interrupt hardware up and stores the table into entry 1 of params.
    RESULT (*Open)(InterruptUnitOps* table, DecoderOpenParams* params);
    // 2: drops every subscription and marks the unit closed; RES_NOT_INITIALIZED when not open.
    RESULT (*Close)(InterruptUnitOps* table);
    // 3: the recorded power state.
    RESULT (*GetPowerState)(InterruptUnitOps* table, ULONG* state);
    // 4: 0 working (re-initialises the hardware), 1 to 3 low power; the
    // requester is the chip object's and is ignored.
    RESULT (*SetPowerState)(InterruptUnitOps* table, ULONG state, ULONG requester);
    // 5: adds a subscription; the first one of an id enables the event in the
    // hardware; RES_NO_MEMORY when the subscriber table is full.
    RESULT (*Subscribe)(InterruptUnitOps* table, PVOID* handle, ULONG eventId,
                        InterruptEventCallback callback, PVOID context);
    // 6: removes it; the last one of an id disables the event; RES_INVALID_ARG for a handle
    // not in the table.
    RESULT (*Unsubscribe)(InterruptUnitOps* table, PVOID handle);
    // 7: 0 (or a source number with the source flag) = hardware events; any
    // other id = call that id's subscribers only.
    RESULT (*Dispatch)(InterruptUnitOps* table, ULONG eventId);
    PVOID Context; // 8: the variant's context
};

static_assert(sizeof(InterruptUnitOps) == 9 * sizeof(PVOID), "eight operations and a context");
