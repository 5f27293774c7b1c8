// Calls into the decoder component tables for their users (board set-up,
// path manager, other components): each checks the table and the slot and
// answers RES_NULL_ARG for a missing one instead of calling through null.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

// Calls slot `Slot` of a table with the table and the arguments.
#define DECODER_CALL(table, Slot, ...)                                                             \
    ((table) && (table)->Slot ? (table)->Slot((table)__VA_OPT__(, ) __VA_ARGS__) : RES_NULL_ARG)

// The owner's end of a table: Destroy, and the table freed when it returns 0
// (a table whose Destroy fails is left alone). Returns Destroy's result.
template <typename Table>
RESULT DecoderComponent_DestroyTable(Table* table) {
    RESULT result = DECODER_CALL(table, Destroy);
    if (result == RES_OK) FreeMemory(table);
    return result;
}

inline RESULT DecoderChip_Open(DecoderChipOps* t, DecoderOpenParams* p) { return DECODER_CALL(t, Open, p); }
inline RESULT DecoderChip_Close(DecoderChipOps* t) { return DECODER_CALL(t, Close); }
inline RESULT DecoderChip_SetPowerState(DecoderChipOps* t, ULONG state, ULONG requester) {
    return DECODER_CALL(t, SetPowerState, state, requester);
}
inline RESULT DecoderChip_GetBusHandle(DecoderChipOps* t, HalBusFunctionTable** bus) {
    return DECODER_CALL(t, GetBusHandle, bus);
}

inline RESULT InterruptUnit_Open(InterruptUnitOps* t, DecoderOpenParams* p) { return DECODER_CALL(t, Open, p); }
inline RESULT InterruptUnit_Close(InterruptUnitOps* t) { return DECODER_CALL(t, Close); }
inline RESULT InterruptUnit_Subscribe(InterruptUnitOps* t, PVOID* handle, ULONG eventId,
                                      InterruptEventCallback callback, PVOID context) {
    return DECODER_CALL(t, Subscribe, handle, eventId, callback, context);
}
inline RESULT InterruptUnit_Unsubscribe(InterruptUnitOps* t, PVOID handle) {
    return DECODER_CALL(t, Unsubscribe, handle);
}
inline RESULT InterruptUnit_Dispatch(InterruptUnitOps* t, ULONG eventId) {
    return DECODER_CALL(t, Dispatch, eventId);
}
// The id the interrupt dispatcher passes for a bridge source that fired on
// a 5631 card (550x cards pass 0).
inline ULONG InterruptUnit_SourceEventId(ULONG source) { return source | INTERRUPT_DISPATCH_SOURCE_FLAG; }

inline RESULT VideoDecoder_Open(VideoDecoderOps* t, DecoderOpenParams* p) { return DECODER_CALL(t, Open, p); }
inline RESULT VideoDecoder_Close(VideoDecoderOps* t) { return DECODER_CALL(t, Close); }
inline RESULT VideoDecoder_SetPowerState(VideoDecoderOps* t, ULONG state, ULONG requester) {
    return DECODER_CALL(t, SetPowerState, state, requester);
}

inline RESULT AudioDecoder_Open(AudioDecoderOps* t, DecoderOpenParams* p) { return DECODER_CALL(t, Open, p); }
inline RESULT AudioDecoder_Close(AudioDecoderOps* t) { return DECODER_CALL(t, Close); }
inline RESULT AudioDecoder_SetPowerState(AudioDecoderOps* t, ULONG state, ULONG requester) {
    return DECODER_CALL(t, SetPowerState, state, requester);
}
