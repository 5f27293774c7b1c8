// The HDMI event sources: one table filler per receiver model, sharing every
// slot but Open. Fire calls the clients registered for an event id, in
// client-slot order; the clients are the receiver models' own handlers,
// registered by Open. The path's interrupt dispatcher fires
// HDMI_EVENT_INTERRUPT, the HD capture filter's worker HDMI_EVENT_TICK.
//
// The client slots are written only by Open, before the dispatcher starts
// and before the capture filter exists; Fire reads them on both threads
// without a lock.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiEventSourceOps.h"

struct HdmiSourceOps;

constexpr ULONG HDMI_EVENT_CLIENT_SLOTS = 2;

struct HdmiEventSourceState {
    ULONG Owned; // allocated by the filler; Close frees only an owned state
    HdmiReceiverOps* Receiver;
    HdmiSourceOps* Link; // the binding's table over the path's dispatcher
    HdmiClientRecord* Clients[HDMI_EVENT_CLIENT_SLOTS];
    volatile LONG InterruptsFired; // Fire(HDMI_EVENT_INTERRUPT) calls, for the tools
};

// Fillers (table, settings payload, which is not read): 7 for a missing
// argument, RES_NO_MEMORY without memory, else 0.
RESULT HdmiEventSource_Create1(HdmiEventSourceOps* table, const UCHAR* payload, ULONG length);
RESULT HdmiEventSource_Create2(HdmiEventSourceOps* table, const UCHAR* payload, ULONG length);
RESULT HdmiEventSource_Create3(HdmiEventSourceOps* table, const UCHAR* payload, ULONG length);
RESULT HdmiEventSource_Create4(HdmiEventSourceOps* table, const UCHAR* payload, ULONG length);

// Slot 0: 7 missing table, 17 no state; frees an owned state and its client records.
RESULT HdmiEventSource_Close(HdmiEventSourceOps* table);
// Slot 2: 7 missing table, 17 no state, else 0. Slots 3 and 4: the same with 9.
RESULT HdmiEventSource_IsOpen(HdmiEventSourceOps* table);
RESULT HdmiEventSource_HasState(HdmiEventSourceOps* table);
// Slot 5: registers a client in the first empty slot. 9 missing table or
// callback, 17 no state, 13 when both slots are taken, RES_NO_MEMORY without memory;
// for event 16 the dispatcher link is asked too (RES_NOT_INITIALIZED without one) and its
// failure frees the record, clears the handle and is returned. The handle
// is not written on success.
RESULT HdmiEventSource_AddClient(HdmiEventSourceOps* table, HdmiClientRecord** handle,
                                 ULONG eventId, HdmiClientCallback callback, PVOID context);
// Slot 6: always 9.
RESULT HdmiEventSource_Unsupported(HdmiEventSourceOps* table);
// Slot 7: calls every client of the event (their results are ignored); 9
// missing table, 17 no state, else 0.
RESULT HdmiEventSource_Fire(HdmiEventSourceOps* table, ULONG eventId);

// Slot 1 of each model: 7 missing table or binding, 17 no state or binding
// entry 0 or 3 missing; keeps entries 0 and 3, empties the client slots and
// does the model's part; 0.
RESULT HdmiEventSource_OpenModel1(HdmiEventSourceOps* table, HdmiPathBinding* binding);
RESULT HdmiEventSource_OpenModel2(HdmiEventSourceOps* table, HdmiPathBinding* binding);
RESULT HdmiEventSource_OpenModel3(HdmiEventSourceOps* table, HdmiPathBinding* binding);
RESULT HdmiEventSource_OpenModel4(HdmiEventSourceOps* table, HdmiPathBinding* binding);

// The clients.
void Rqh7790Events_OnInterrupt(HdmiReceiverOps* receiver, ULONG eventId, PVOID context, ULONG value);
void Rqh7790Events_OnTick(HdmiReceiverOps* receiver, ULONG eventId, PVOID context, ULONG value);
void Model2Events_OnInterrupt(HdmiReceiverOps* receiver, ULONG eventId, PVOID context, ULONG value);

// The receiver interrupts the event source has delivered (0 without state).
ULONG HdmiEventSource_InterruptsFired(HdmiEventSourceOps* table);

constexpr RESULT HDMI_EVENT_UNSUPPORTED = RES_INVALID_ARG;
