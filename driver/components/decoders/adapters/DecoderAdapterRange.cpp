#include "driver/components/decoders/adapters/DecoderAdapterRange.h"

RESULT CopyDecoderRange(const ControlRange& from, AdapterControlRange* to) {
    if (from.Kind != CONTROL_RANGE_NUMERIC && from.Kind != CONTROL_RANGE_LIST &&
        from.Kind != CONTROL_RANGE_BIT_SET)
        return RES_NOT_SUPPORTED;
    to->kind = from.Kind;
    // The value area as two words, whichever form it has (a list pointer is
    // carried over as one 64-bit value).
    RtlCopyMemory(to->value, &from.Values, sizeof(to->value));
    to->step = from.StepOrCount;
    to->separator = -1;
    to->defaultValue = from.Default;
    return RES_OK;
}
