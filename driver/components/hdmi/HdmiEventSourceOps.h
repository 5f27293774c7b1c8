// The HDMI event source's table: nine pointer-sized entries. The path's
// interrupt dispatcher calls Fire(HDMI_EVENT_INTERRUPT) for every receiver
// interrupt and the HD capture filter's worker calls Fire(HDMI_EVENT_TICK)
// every 50 ms; Fire calls the clients registered for that event, which are the
// receiver models' own handlers. One filler per receiver model; they share
// every slot but Open.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HdmiPathBinding;
struct HdmiReceiverOps;

// Event ids of Fire and AddClient.
enum : ULONG {
    HDMI_EVENT_INTERRUPT = 0, // the receiver raised its interrupt line (dispatcher thread)
    HDMI_EVENT_TICK = 16,     // the HD capture filter's 50 ms tick (receiver kinds 0, 1, 3)
};

// A client's callback: (the path's receiver table, event id, the client's
// context, the record's value, always 0).
typedef void (*HdmiClientCallback)(HdmiReceiverOps* receiver, ULONG eventId, PVOID context,
                                   ULONG value);

// One registration of an event-source client.
struct HdmiClientRecord {
    ULONG EventId;
    HdmiClientCallback Callback;
    PVOID Context;
    ULONG Value;     // handed to the callback as its fourth argument (0)
    UCHAR SlotIndex; // the client slot of the event source that holds the record
};

struct HdmiEventSourceOps {
    RESULT (*Close)(HdmiEventSourceOps* table);                          // 0
    RESULT (*Open)(HdmiEventSourceOps* table, HdmiPathBinding* binding); // 1
    RESULT (*IsOpen)(HdmiEventSourceOps* table);                         // 2
    RESULT (*Reserved3)(HdmiEventSourceOps* table);                      // 3
    RESULT (*Reserved4)(HdmiEventSourceOps* table);                      // 4
    // 5: (out record, may be null; event id; callback; context).
    RESULT (*AddClient)(HdmiEventSourceOps* table, HdmiClientRecord** handle, ULONG eventId,
                        HdmiClientCallback callback, PVOID context);
    RESULT (*Unsupported)(HdmiEventSourceOps* table);                    // 6
    RESULT (*Fire)(HdmiEventSourceOps* table, ULONG eventId);            // 7
    PVOID State;                                                         // 8
};

static_assert(sizeof(HdmiEventSourceOps) == 9 * sizeof(PVOID),
              "HdmiEventSourceOps has 9 entries");
static_assert(offsetof(HdmiEventSourceOps, Fire) == 7 * sizeof(PVOID), "Fire in slot 7");
