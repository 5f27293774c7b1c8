/*
 * Answers property queries from constant rows: a caller checks the argument sizes, finds the row
 * by id and has it described together with a current value of its own. Nothing here keeps state or
 * touches a chip, and the describing step relies on the checks having been made, as it uses the
 * record without testing it.
 */
#include "driver/components/encoders/EncoderProperties.h"

const EncoderPropertyRow* EncoderProperty_Find(const EncoderPropertyRow* rows, ULONG count,
                                               ULONG propertyId) {
    for (ULONG i = 0; i < count; ++i)
        if (rows[i].Id == propertyId) return &rows[i];
    return nullptr;
}

RESULT EncoderProperty_CheckInfo(ULONG size, const EncoderPropertyInfo* info) {
    if (!info || size == 0) return RES_NULL_ARG;
    return size == ENCODER_PROPERTY_INFO_SIZE ? (RESULT)RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT EncoderProperty_CheckValue(ULONG size, PCVOID value) {
    if (!value || size == 0) return RES_NULL_ARG;
    return size == sizeof(ULONG) ? (RESULT)RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT EncoderProperty_Describe(const EncoderPropertyRow& row, ULONG current,
                                EncoderPropertyInfo* info) {
    info->Kind = row.Kind;
    info->Current = current;
    info->Default = row.Default;
    if (row.Kind != ENCODER_PROPERTY_LIST) {
        info->Minimum = row.Minimum;
        info->Maximum = row.Kind == ENCODER_PROPERTY_RANGE ? row.Maximum : 0;
        info->Step = row.Kind == ENCODER_PROPERTY_RANGE ? row.Step : 0;
        return RES_OK;
    }
    // The caller's list is only written when it has room for every value.
    ULONG* list = info->ListPointer();
    // Step carries the list's capacity in and the value count out, so it is read before being
    // overwritten. For a list of two values, a capacity of 1 returns a count of 2 and an error.
    const ULONG room = info->Step;
    info->Step = row.ListCount;
    if (!list) return RES_OK;
    if (room < row.ListCount) return RES_INVALID_ARG;
    for (ULONG i = 0; i < row.ListCount; ++i) list[i] = row.List[i];
    return RES_OK;
}
