// HDMI receiver and HDMI event source tables as the frame uses them. Interim:
// replaced by the HDMI components' header once it lands (see README.md).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentRegistryOps;
struct HdmiSourceOps;
struct HdmiReceiverOps;
struct HdmiEventSourceOps;

// Four consecutive pointers of the path record, handed by address to the
// receiver's Start and the event source's Open.
struct HdmiPathBinding {
    HdmiReceiverOps* receiver;
    HdmiEventSourceOps* eventSource;
    ComponentRegistryOps* registryOps;
    HdmiSourceOps* sourceOps;
};

// Nineteen entries; the frame calls slots 0 to 2.
struct HdmiReceiverOps {
    RESULT (*Close)(HdmiReceiverOps* table);
    RESULT (*Start)(HdmiReceiverOps* table, HdmiPathBinding* binding);
    RESULT (*Stop)(HdmiReceiverOps* table);
    PVOID Slots[16];
};
static_assert(sizeof(HdmiReceiverOps) == 19 * sizeof(PVOID), "HdmiReceiverOps has 19 entries");

// Nine entries; the frame calls slots 0, 1, 2 and 7 (Fire).
struct HdmiEventSourceOps {
    RESULT (*Close)(HdmiEventSourceOps* table);
    RESULT (*Open)(HdmiEventSourceOps* table, HdmiPathBinding* binding);
    RESULT (*Stop)(HdmiEventSourceOps* table);
    PVOID Slots3To6[4];
    RESULT (*Fire)(HdmiEventSourceOps* table, ULONG eventId);
    PVOID Context;
};
static_assert(sizeof(HdmiEventSourceOps) == 9 * sizeof(PVOID),
              "HdmiEventSourceOps has 9 entries");
