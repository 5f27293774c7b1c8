// The HDMI event source's table: eight operations and a context.
//
// Holds only what the frame calls so far (slots 0, 1, 2 and 7: the path's
// interrupt dispatcher fires it); the event source components complete the
// other slots.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HdmiPathBinding;

struct HdmiEventSourceOps {
    RESULT (*Close)(HdmiEventSourceOps* table);                           // 0
    RESULT (*Open)(HdmiEventSourceOps* table, HdmiPathBinding* binding);  // 1
    RESULT (*Stop)(HdmiEventSourceOps* table);                            // 2
    PVOID Slots3To6[4];                                                   // 3 to 6
    RESULT (*Fire)(HdmiEventSourceOps* table, ULONG eventId);             // 7
    PVOID Context;                                                        // 8
};

static_assert(sizeof(HdmiEventSourceOps) == 9 * sizeof(PVOID),
              "HdmiEventSourceOps has 9 entries");
