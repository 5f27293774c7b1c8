// Signal quality and strength of the DMB-TH filter, which on boards with the
// DMB-TH/analog tuner module (front-end type 68) also set the path's
// transport-stream input up once per open filter, after its first tune: the
// control words 0x7060, then 0x7080 1000 ms later, go to the path's default
// transport-stream port (only the 550x transport-stream input acts on them).
//
// A statistics call holds no port stream afterwards: each word goes through
// a stream of its own when the port is free (opened, written, closed at
// once), or through the stream that holds the port when the bridge hands it
// out (550x, result 13), which stays with its owner. When neither is
// possible the set-up is left for a later call.
#include "driver/streaming/BdaTunerHandlers.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/paths/PathRecord.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/streaming/BdaTuningState.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// The board whose first tuner record names this front-end type needs the
// transport-port set-up.
constexpr ULONG TUNER_MODULE_FRONT_END_TYPE = 68;
// The tuner record looked up: the first path's.
constexpr ULONG SET_UP_TUNER_RECORD = 0;
constexpr ULONG PORT_SET_UP_FIRST = 0x7060;
constexpr ULONG PORT_SET_UP_SECOND = 0x7080;
constexpr LONG PORT_SET_UP_WAIT_MS = 1000;

// Writes a control word to the port; false when the port is neither free nor
// handed out by the bridge.
bool WritePortControl(CBridgeDevice* bridge, ULONG port, ULONG value) {
    CPortStream* stream = nullptr;
    const RESULT opened = OpenPortStream(bridge, port, &stream);
    if (opened == RES_OK && stream) {
        stream->WriteControl(value);
        ClosePortStream(bridge, stream);
        return true;
    }
    if (opened == RES_BUSY && stream) {
        stream->WriteControl(value);
        return true;
    }
    return false;
}

} // namespace

NTSTATUS DmbthSignalStatGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    auto* state = static_cast<CDmbthTuningState*>(BdaTuningStateOf(irp, request, data));
    if (!state) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = state->GetDeviceFromIrp(irp);
    CBoardConfig* board = device ? device->GetBoardConfig() : nullptr;
    FrontEndConfig tuner = {};
    if (!board || board->Status != RES_OK || board->GetTunerConfig(&tuner, SET_UP_TUNER_RECORD) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    PathRecord* path = state->GetPathFromIrp(irp);
    const bool setUp = tuner.FrontEndType == TUNER_MODULE_FRONT_END_TYPE && !state->PortSetUpDone();
    if (setUp && (!path || !path->bridge)) return STATUS_UNSUCCESSFUL;

    const ULONG kind = request->Id == KSPROPERTY_BDA_SIGNAL_QUALITY ? FE_STATUS_QUALITY : FE_STATUS_SIGNAL_STRENGTH;
    CFrontEnd* frontEnd = BdaActiveFrontEnd(state, irp);
    ULONG value = 0;
    if (!frontEnd || frontEnd->GetStatus(kind, TUNER_STANDARD_DMBTH, &value) != RES_OK) {
        *static_cast<ULONG*>(data) = 0;
        return STATUS_UNSUCCESSFUL;
    }
    *static_cast<ULONG*>(data) = value;

    if (setUp && state->TunedSinceOpen() &&
        WritePortControl(path->bridge, path->digitalDemodConfig, PORT_SET_UP_FIRST)) {
        state->Delay()->SleepMs(PORT_SET_UP_WAIT_MS);
        WritePortControl(path->bridge, path->digitalDemodConfig, PORT_SET_UP_SECOND);
        state->MarkPortSetUpDone();
    }
    return STATUS_SUCCESS;
}
