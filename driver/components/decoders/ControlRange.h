// The record that the GetControlRange operations of the video decoder
// (slot 18) and the audio decoder (slot 22) fill.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/DecoderConstants.h"

struct ControlRange {
    ULONG Kind;     // CONTROL_RANGE_NUMERIC, _LIST or _BIT_SET
    ULONG Reserved; // keeps the value area pointer-aligned
    union {
        struct {
            LONG Minimum;
            LONG Maximum;
        } Range;          // numeric range
        const ULONG* List; // list of u32 entries
        struct {
            ULONG Bits;
            ULONG Zero;
        } Set;            // set of supported bits
    } Values;
    ULONG StepOrCount; // numeric: step; list: number of entries; bit set: 0
    LONG Default;
};

static_assert(sizeof(ControlRange) == 24, "kind, reserved, value area, step, default");
static_assert(offsetof(ControlRange, Values) == 8, "value area at offset 8");

// Fills a numeric range record.
inline void ControlRange_SetNumeric(ControlRange* range, LONG minimum, LONG maximum, ULONG step,
                                    LONG defaultValue) {
    range->Kind = CONTROL_RANGE_NUMERIC;
    range->Reserved = 0;
    range->Values.Range.Minimum = minimum;
    range->Values.Range.Maximum = maximum;
    range->StepOrCount = step;
    range->Default = defaultValue;
}

// Fills a list record.
inline void ControlRange_SetList(ControlRange* range, const ULONG* entries, ULONG count,
                                 LONG defaultValue) {
    range->Kind = CONTROL_RANGE_LIST;
    range->Reserved = 0;
    range->Values.List = entries;
    range->StepOrCount = count;
    range->Default = defaultValue;
}

// Fills a bit-set record.
inline void ControlRange_SetBits(ControlRange* range, ULONG bits, LONG defaultValue) {
    range->Kind = CONTROL_RANGE_BIT_SET;
    range->Reserved = 0;
    range->Values.Set.Bits = bits;
    range->Values.Set.Zero = 0;
    range->StepOrCount = 0;
    range->Default = defaultValue;
}
