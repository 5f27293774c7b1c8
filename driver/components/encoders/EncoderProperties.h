// The property descriptions every encoder serves, as rows of a table: the
// checks of the three property slots and the filling of EncoderPropertyInfo
// live here once.
#pragma once

#include "driver/components/encoders/EncoderBase.h"

struct EncoderPropertyRow {
    ULONG Id;
    ULONG Kind;         // ENCODER_PROPERTY_RANGE, _LIST or _MASK
    ULONG Minimum;      // range: the minimum; mask: the mask
    ULONG Maximum;      // range only
    ULONG Step;         // range only
    ULONG Default;
    const ULONG* List;  // list only: the values
    ULONG ListCount;
};

// The row of an id, or null.
const EncoderPropertyRow* EncoderProperty_Find(const EncoderPropertyRow* rows, ULONG count,
                                               ULONG propertyId);

// Arguments of GetPropertyInfo: RES_NULL_ARG for a null record or size 0, RES_INVALID_ARG for any
// other size than 32, else 0.
RESULT EncoderProperty_CheckInfo(ULONG size, const EncoderPropertyInfo* info);
// Arguments of GetProperty and SetProperty: RES_NULL_ARG for size 0 or a null value,
// RES_INVALID_ARG for any other size than 4, else 0.
RESULT EncoderProperty_CheckValue(ULONG size, PCVOID value);

// Fills the record from the row with the current value. A list goes into the
// caller's list when the record carries one: 9 (count set, nothing copied)
// when its count is below the row's; with a null list only the count is
// given. 0 otherwise.
RESULT EncoderProperty_Describe(const EncoderPropertyRow& row, ULONG current,
                                EncoderPropertyInfo* info);

// A property value as the caller's u32 (sizes already checked).
inline ULONG EncoderProperty_Read(PCVOID value) {
    ULONG v;
    RtlCopyMemory(&v, value, sizeof(v));
    return v;
}
inline void EncoderProperty_Write(PVOID value, ULONG v) { RtlCopyMemory(value, &v, sizeof(v)); }
