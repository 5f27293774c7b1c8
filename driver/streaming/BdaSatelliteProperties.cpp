// The DVB-S filter's DiSEqC messages: a send goes to the front end at once,
// outside the change set; the response is a fixed reply (no reply is read
// from the bus). The satellite words themselves (polarisation, range,
// transponder, LNB, symbol rate, the DiSEqC settings) are plain words of the
// DVB-S state's table (BdaTuningState.cpp).
#include "driver/streaming/BdaTunerHandlers.h"

#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/BdaTuningState.h"

namespace {

constexpr ULONG DISEQC_MAX_BYTES = 8;
constexpr ULONG DISEQC_REPEATS_WORD = 22;
constexpr UCHAR kFixedResponse[DISEQC_MAX_BYTES] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

static_assert(sizeof(BDA_DISEQC_SEND) == 16 && sizeof(BDA_DISEQC_RESPONSE) == 16);

} // namespace

NTSTATUS BdaDiseqcSend(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    const ULONG* repeats = state ? state->Word(DISEQC_REPEATS_WORD) : nullptr;
    if (!repeats || !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    BDA_DISEQC_SEND send;
    RtlCopyMemory(&send, data, sizeof(send));
    if (send.ulPacketLength > DISEQC_MAX_BYTES) return STATUS_UNSUCCESSFUL;

    DiseqcMessageRecord message = {};
    message.RepeatCount = *repeats;
    RtlCopyMemory(message.Message, send.argbPacketData, send.ulPacketLength);
    message.Length = (UCHAR)send.ulPacketLength;
    // The path is not activated for a message: it goes to the front end as
    // it stands.
    PathRecord* path = state->GetPathFromIrp(irp);
    CFrontEnd* frontEnd = path ? path->frontEnd : nullptr;
    if (!frontEnd || frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &message, sizeof(message)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS BdaDiseqcResponse(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CTuningState* state = BdaTuningStateOf(irp, request, data);
    if (!state || !BdaOwnsTuning(state, irp)) return STATUS_UNSUCCESSFUL;
    // The caller's request id stays as it was passed.
    auto* response = static_cast<BDA_DISEQC_RESPONSE*>(data);
    response->ulPacketLength = DISEQC_MAX_BYTES;
    RtlCopyMemory(response->argbPacketData, kFixedResponse, sizeof(kFixedResponse));
    return STATUS_SUCCESS;
}
