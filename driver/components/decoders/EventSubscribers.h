// The subscriber table of a decoder interrupt unit: up to 32 subscriptions
// (event id, callback, context), kept in slots in the order they arrived,
// and the calls of one event's subscribers.
//
// The table's ComponentLock guards the slots and is never held while a
// callback runs: a call copies the subscribers of its event under the lock
// and calls them one by one, so a callback may subscribe, unsubscribe or
// raise another event. What a call took stays alive until it is done with
// it: Remove below DISPATCH_LEVEL waits until no call of another thread
// holds the record; a record removed by the thread that is calling it (a
// callback that unsubscribes itself), or removed at DISPATCH_LEVEL, is not
// called again and is freed by the call that holds it. Once Remove returned,
// the subscriber's callback is not started again.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/InterruptUnitOps.h"

struct ComponentLock;
struct EventDispatchFrame;

constexpr ULONG EVENT_SUBSCRIBER_SLOTS = 32;

// The record a subscriber holds as its handle.
struct EventSubscription {
    InterruptSubscription Base;
    // Under the table's lock: calls in progress that hold the record.
    ULONG Calls;
    UCHAR Removed;      // out of the table: not called again
    UCHAR FreeOnReturn; // the last call that holds it frees it
};

struct EventSubscribers {
    ComponentLock* Lock;
    EventSubscription* Slots[EVENT_SUBSCRIBER_SLOTS];
    EventDispatchFrame* Frames; // calls in progress, newest first
};

// Creates the lock: RES_NO_MEMORY when memory runs out.
RESULT EventSubscribers_Init(EventSubscribers* table);
// Frees every record and the lock (no call may be in progress).
void EventSubscribers_Release(EventSubscribers* table);

// Puts a new record into the first empty slot and hands it out as the
// handle; *sameId is then the number of subscribers of the id, the new one
// included. 12 when memory runs out or every slot is taken; RES_WRONG_STATE when the
// lock cannot be taken at the caller's level.
RESULT EventSubscribers_Add(EventSubscribers* table, ULONG eventId, InterruptEventCallback callback,
                            PVOID context, PVOID* handle, ULONG* sameId);
// Takes a record out of the table and frees it (see above for a record a
// call still holds); *eventId is its id and *remaining the number of
// subscribers of that id left. The handle is looked for by its address and
// never read before it is found: RES_INVALID_ARG for one that is not in the table.
RESULT EventSubscribers_Remove(EventSubscribers* table, PVOID handle, ULONG* eventId, ULONG* remaining);
// Drops every subscription (records held by a call go when it is done).
void EventSubscribers_Clear(EventSubscribers* table);
// Calls every subscriber of the id in slot order with (id, context, value,
// handle or null).
void EventSubscribers_Call(EventSubscribers* table, ULONG eventId, ULONG value, bool passHandle);
// The number of occupied slots (tests and tools).
ULONG EventSubscribers_Count(EventSubscribers* table);
