#include "driver/frame/DecoderAdapterRange.h"

RESULT CopyDecoderRange(const ControlRange& from, AdapterControlRange* to) {
    if (from.kind != CONTROL_RANGE_NUMERIC && from.kind != CONTROL_RANGE_LIST &&
        from.kind != CONTROL_RANGE_BITS)
        return RES_NOT_SUPPORTED;
    to->kind = from.kind;
    // The value area as two words, whichever form it has (a list pointer is
    // carried over as one 64-bit value).
    RtlCopyMemory(to->value, &from.value, sizeof(to->value));
    to->step = from.step;
    to->separator = -1;
    to->defaultValue = from.defaultValue;
    return RES_OK;
}
