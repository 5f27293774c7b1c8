// The HDMI receiver's table: nineteen entries.
//
// Holds only what the frame calls so far (slots 0 to 2); the receiver
// components complete the other slots.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HdmiPathBinding;

struct HdmiReceiverOps {
    RESULT (*Close)(HdmiReceiverOps* table);                           // 0
    RESULT (*Start)(HdmiReceiverOps* table, HdmiPathBinding* binding); // 1
    RESULT (*Stop)(HdmiReceiverOps* table);                            // 2
    PVOID Slots[16];                                                   // 3 to 18
};

static_assert(sizeof(HdmiReceiverOps) == 19 * sizeof(PVOID), "HdmiReceiverOps has 19 entries");
