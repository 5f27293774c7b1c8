// The range record the decoder adapters answer GetControlRange with: seven
// words. The decoders' own record is (kind, not used, two value words, step,
// default); the adapter copies kind, both value words (for a list they hold
// its pointer), step and default, and puts -1 between the last two.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ControlRange.h"

struct AdapterControlRange {
    ULONG kind;
    ULONG notWritten;
    ULONG value[2];
    ULONG step;
    LONG separator;     // always -1
    LONG defaultValue;
};
static_assert(sizeof(AdapterControlRange) == 28, "the adapter range record is seven words");

// RES_NOT_SUPPORTED for a kind other than numeric, list or bit set; 0 otherwise.
RESULT CopyDecoderRange(const ControlRange& from, AdapterControlRange* to);
