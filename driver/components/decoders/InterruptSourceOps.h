// The table over a path's interrupt dispatcher that the board set-up hands to
// the decoder interrupt unit (entry 6 of DecoderOpenParams): enable and
// disable one bridge interrupt source for the unit. The board set-up builds
// and frees it; the variant-2 interrupt unit requires it.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct InterruptUnitOps;
class CInterruptDispatcher;

struct InterruptSourceContext {
    CInterruptDispatcher* Dispatcher;
};

struct InterruptSourceOps {
    // 0: enables the source for the unit with the mode (0 to 2); forwards to
    // the dispatcher's EnableSource(unit, mode, source).
    RESULT (*Enable)(InterruptSourceOps* table, InterruptUnitOps* unit, ULONG mode, ULONG source);
    // 1: disables the source; forwards to the dispatcher's DisableSource.
    RESULT (*Disable)(InterruptSourceOps* table, ULONG source);
    InterruptSourceContext* Context; // 2
};

static_assert(sizeof(InterruptSourceOps) == 3 * sizeof(PVOID), "two operations and a context");
