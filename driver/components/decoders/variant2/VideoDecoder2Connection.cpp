// The variant-2 video decoder's connections: selecting one at the front
// end (calibrating first where it needs it), applying it to the core with
// its input row, and changing the video input for the route table.
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"

namespace {

// The wait between selecting a connection and reading the core's lock state in
// Video2_ChangeVideoInput. The delay runs with no lock held.
constexpr ULONG kSettleMs = 80;

// The same four connections as kCalibratedConnections in VideoDecoder2.cpp, compared here as
// single values because one connection is selected at a time, while Open tests a mask of all wired
// ones. A change to one needs the same change in the other.
bool NeedsCalibration(ULONG connection) {
    return connection == 0x200 || connection == 0x400 || connection == 0x80 || connection == 0x100;
}

// The connections of channel A and B that the scan measures and chooses
// among.
bool Scanned(ULONG connection) {
    // A connection outside this set is selected exactly as asked, even with auto-scan on.
    switch (connection) {
    case 0x1: case 0x20: case 0x200: case 0x2: case 0x40: case 0x400: return true;
    default: return false;
    }
}

// A partial lock counts as locked, so an input change applies the connection to the core at once
// instead of leaving it to the search.
bool Locked(ULONG state) { return state == VIDEO_CORE2_LOCKED || state == VIDEO_CORE2_PARTIAL_LOCK; }

} // namespace

// One shared ADC is enough: a connection that uses mask 0x6 is claimed when the auxiliary side
// holds 0x4. Without a front end, or for a connection it does not know, the answer is false.
bool Video2_ClaimedByAuxiliary(const VideoDecoder2Context* c, ULONG connection) {
    UCHAR mask = 0;
    if (!c->FrontEnd || AnalogFrontEnd_AdcMaskOf(c->FrontEnd, connection, &mask) != RES_OK) return false;
    return (mask & c->Routes.AuxiliaryClaims) != 0;
}

// For callers that do not hold the supervision lock; those that do use
// Video2_SelectConnectionHeld. Calibration happens before the lock is taken, so its long waits do
// not block the supervision.
RESULT Video2_SelectConnection(VideoDecoder2Context* c, ULONG connection) {
    AnalogFrontEnd* frontEnd = c->FrontEnd;
    if (!frontEnd) return RES_OK;
    // Calibration waits 30 ms per phase: only where the caller may sleep.
    if (NeedsCalibration(connection) && !frontEnd->Calibrated && KeGetCurrentIrql() < DISPATCH_LEVEL) {
        Video2_SetBlank(c, 1, DECODER_REQUESTER_STREAMING);
        AnalogFrontEnd_Calibrate(frontEnd);
        Video2_SetBlank(c, 0, DECODER_REQUESTER_STREAMING);
    }
    ComponentOs_LockAcquire(c->SupervisionLock);
    AnalogFrontEnd_Select(frontEnd, connection);
    ComponentOs_LockRelease(c->SupervisionLock);
    return RES_OK;
}

RESULT Video2_SelectConnectionHeld(VideoDecoder2Context* c, ULONG connection) {
    // No calibration under the lock: the connection is selected as it is,
    // its gains corrected from what an earlier calibration measured.
    if (c->FrontEnd) AnalogFrontEnd_Select(c->FrontEnd, connection);
    return RES_OK;
}

// Powers down the ADCs of the group's current connection except those in keep. With mask 0x3 and
// keep 0x1 only 0x2 goes off; if keep covers the whole mask, nothing is written. The connection is
// read under the lock because the supervision may be switching it.
RESULT Video2_PowerDownCurrent(VideoDecoder2Context* c, ULONG group, UCHAR keep) {
    if (!c->FrontEnd) return RES_OK;
    RESULT result = RES_OK;
    ComponentOs_LockAcquire(c->SupervisionLock);
    const ULONG connection =
        group == FRONT_END_GROUP_VIDEO ? c->FrontEnd->CurrentGroup0 : c->FrontEnd->CurrentGroup1;
    UCHAR mask = 0;
    if (AnalogFrontEnd_AdcMaskOf(c->FrontEnd, connection, &mask) == RES_OK) {
        mask &= ~keep;
        if (mask) result = AnalogFrontEnd_PowerAdcs(c->FrontEnd, mask, 0);
    }
    ComponentOs_LockRelease(c->SupervisionLock);
    return result;
}

// Has no keep mask, so the caller must already have removed ADCs that others have claimed.
RESULT Video2_PowerDownAdcs(VideoDecoder2Context* c, UCHAR mask) {
    if (!c->FrontEnd || !mask) return RES_OK;
    ComponentOs_LockAcquire(c->SupervisionLock);
    const RESULT result = AnalogFrontEnd_PowerAdcs(c->FrontEnd, mask, 0);
    ComponentOs_LockRelease(c->SupervisionLock);
    return result;
}

ULONG Video2_CurrentVideoInput(VideoDecoder2Context* c) {
    Video2_Lock(c);
    const ULONG input = c->CurrentVideoInput;
    Video2_Unlock(c);
    return input;
}

// Holds both locks, so a reader is protected by holding either one. The supervision lock is always
// the outer one, as in Video2_ChangeVideoInput; taking them the other way round could deadlock.
void Video2_SetCurrentVideoInput(VideoDecoder2Context* c, ULONG input) {
    ComponentOs_LockAcquire(c->SupervisionLock);
    Video2_Lock(c);
    c->CurrentVideoInput = input;
    Video2_Unlock(c);
    ComponentOs_LockRelease(c->SupervisionLock);
}

// The caller must hold the supervision lock. The front end is switched first, then the core is set
// from the input row, and the current input is recorded only once all four core writes have
// succeeded.
RESULT Video2_ApplyConnection(VideoDecoder2Context* c, ULONG connection) {
    ULONG mode = 0;
    VideoCore2_PathMode(c->Core, &mode);
    if (c->AutoScan && mode == VIDEO_CORE2_PATH_COMPOSITE && Scanned(connection)) {
        const ULONG choice = Video2_ScanChoice(c);
        // A choice of 0 keeps the present selection. Either way the connection is then read back
        // from the front end, so the row below matches what is really selected and not what was
        // asked for.
        if (choice) Video2_SelectConnectionHeld(c, choice);
        if (!c->FrontEnd) return VIDEO2_NO_FRONT_END;
        connection = c->FrontEnd->CurrentGroup0;
    } else {
        Video2_SelectConnectionHeld(c, connection);
    }
    const Video2InputRow* row = VideoInputs2_RowOfConnection(c, connection);
    if (!row) return RES_INVALID_ARG;
    VideoCore2* core = c->Core;
    if (!core) return VIDEO2_NO_CORE;
    if (row->YC > 1) return VIDEO2_BAD_VALUE;
    RESULT result = VideoCore2_WriteField(core, &kCore2YcInput, row->YC);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2OutputSelect, row->OutputSelect);
    // This field and the next have inverted sense: a row with Rgb set writes 0, and one without it
    // writes 1.
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2NotRgb, row->Rgb ? 0 : 1);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2NotComposite, row->Composite ? 0 : 1);
    if (result != RES_OK) return result;
    Video2_Lock(c);
    c->CurrentVideoInput = row->Id;
    c->OutputSelect = row->OutputSelect;
    Video2_Unlock(c);
    return Video2_ApplyPicture(c, row->Id);
}

// Order matters: blank, select, settle, read the lock state, update the shared state, then raise
// the event that starts the search. The supervision lock must not be held on entry, because
// selecting the connection takes it.
RESULT Video2_ChangeVideoInput(VideoDecoder2Context* c, ULONG input) {
    InterruptUnitOps* unit = c && c->Params ? c->Params->InterruptUnit : nullptr;
    if (!c || !c->CurrentPicture || !unit) return RES_NULL_ARG;
    // The tuner input is switched without a blank and gets a reset pulse after the selection
    // instead.
    if (input != VIDEO2_INPUT_TUNER) {
        const RESULT result = Video2_SetBlank(c, 1, DECODER_REQUESTER_STREAMING);
        if (result != RES_OK) return result;
    }
    ULONG connection = 0;
    RESULT result = VideoInputs2_ConnectionOf(c, input, &connection);
    if (result != RES_OK) return result;
    Video2_SelectConnection(c, connection);
    if (input == VIDEO2_INPUT_TUNER) AnalogFrontEnd_ResetPulse(c->FrontEnd);
    ComponentOs_Delay(kSettleMs);

    if (!c->Core) return RES_NO_BUS_HANDLE;
    ULONG lock = 0;
    result = VideoCore2_LockState(c->Core, &lock);
    // The input, the connection and the signal flags change under the
    // supervision's lock, as the supervision changes them: it reads them
    // there on the interrupt dispatcher's thread.
    ComponentOs_LockAcquire(c->SupervisionLock);
    // A failed read is treated like no lock: only the input id is recorded, and setting up the
    // core is left to the supervision's search.
    if (result == RES_OK && Locked(lock)) {
        Video2_ApplyConnection(c, connection);
    } else {
        Video2_Lock(c);
        c->CurrentVideoInput = input;
        Video2_Unlock(c);
    }
    // The old flag is kept for comparison and the present one cleared, so the signal of the new
    // input has to be found afresh.
    c->PreviousSignalPresent = c->SignalPresent;
    c->SignalPresent = 0;
    ComponentOs_LockRelease(c->SupervisionLock);
    // Sent after the supervision lock is released, because the handling of this event needs that
    // lock.
    return InterruptUnit_Dispatch(unit, DECODER2_EVENT_INPUT_CHANGED);
}
