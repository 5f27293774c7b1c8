// The table over a path's interrupt dispatcher that the board set-up hands to
// an HDMI event source (the fourth entry of HdmiPathBinding): the source
// registers its tick event and disables its bridge sources through it. The
// board set-up builds and frees it (frame/InterruptSourceTables.h).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/InterruptSourceOps.h"

struct HdmiSourceOps {
    // 0: (table, unused, unused, event id): the dispatcher's status, and
    // when that is 0 the dispatcher keeps the event id in a field of its own
    // that nothing reads (the interrupt mode the creator gave stays).
    RESULT (*SetMode)(HdmiSourceOps* table, ULONG unused1, ULONG unused2, ULONG value);
    // 1: disables one bridge source; forwards to the dispatcher.
    RESULT (*Disable)(HdmiSourceOps* table, ULONG source);
    InterruptSourceContext* Context; // 2
};

static_assert(sizeof(HdmiSourceOps) == 3 * sizeof(PVOID), "two operations and a context");
