/*
 * Completes four kinds of operation tables by assigning stub functions to slots that are still
 * null. Where variants differ, a first pass picks the stub for particular empty slots; a general
 * fill then gives the not-supported stub to whatever is left. The first assignment wins, so the
 * variant pass has to come before the general fill. A null table is ignored.
 */
#include "driver/components/decoders/DecoderTableFill.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/hal/DecoderChipOps.h"

namespace {

// The slot comes in by reference, so the stub lands in the table itself, and Args is deduced from
// the slot's own type, so one template serves slots of different signatures.
template <typename... Args>
void ZeroIfEmpty(RESULT (*&slot)(Args...)) {
    if (!slot) SetSlotReturnZero(slot);
}

template <typename... Args>
void NotSupportedIfEmpty(RESULT (*&slot)(Args...)) {
    if (!slot) SetSlotNotSupported(slot);
}

// Chip slots a variant answers with 19 and a cleared output. Slot 8's output
// has no fixed type, so nothing is written through it.
RESULT ChipSlot8NotSupported(DecoderChipOps*, PVOID) { return RES_NOT_SUPPORTED; }

// Clears the output so that a stale pointer in the caller's variable does not survive the failure;
// a null output pointer is tolerated.
RESULT ChipGateControlNotSupported(DecoderChipOps*, DecoderGateControl** gate) {
    if (gate) *gate = nullptr;
    return RES_NOT_SUPPORTED;
}

RESULT ChipGateNotSupported(DecoderChipOps*, ULONG, PVOID, PVOID, PVOID* gate) {
    if (gate) *gate = nullptr;
    return RES_NOT_SUPPORTED;
}

} // namespace

void DecoderChip_CompleteTable(DecoderChipOps* t, ULONG variant) {
    if (!t) return;
    switch (variant) {
    case DECODER_VARIANT_1:
        if (!t->Slot8) t->Slot8 = ChipSlot8NotSupported;
        NotSupportedIfEmpty(t->Slot9);
        break;
    // The two getters take stubs that also null their output, while the matching release slots
    // take the shared stub.
    case DECODER_VARIANT_2:
        if (!t->Slot8) t->Slot8 = ChipSlot8NotSupported;
        NotSupportedIfEmpty(t->Slot9);
        if (!t->GetGateControl) t->GetGateControl = ChipGateControlNotSupported;
        NotSupportedIfEmpty(t->ReleaseGateControl);
        if (!t->GetGate) t->GetGate = ChipGateNotSupported;
        NotSupportedIfEmpty(t->ReleaseGate);
        break;
    // Empty close and release slots answer 0 here, so giving something back succeeds even where
    // the matching open or get slot was left empty and answers 19.
    case DECODER_VARIANT_3:
        ZeroIfEmpty(t->CloseSubBus);
        NotSupportedIfEmpty(t->Slot8);
        NotSupportedIfEmpty(t->Slot9);
        ZeroIfEmpty(t->ReleaseGateControl);
        ZeroIfEmpty(t->ReleaseGate);
        break;
    default:
        break;
    }
    // Takes only slots that are still null: for variant 3 an empty CloseSubBus already holds the
    // zero stub and keeps it, while an empty OpenSubBus gets 19 here. A slot missing from this
    // list could stay null, so a new table member has to be added to it.
    FillEmptySlotsNotSupported(t->Destroy, t->Open, t->Close, t->GetPowerState, t->SetPowerState,
                               t->OpenSubBus, t->CloseSubBus, t->GetBusHandle, t->Slot8,
                               t->Slot9, t->GetGateControl, t->ReleaseGateControl, t->GetGate,
                               t->ReleaseGate, t->GetInterface);
}

void InterruptUnit_CompleteTable(InterruptUnitOps* t, ULONG variant) {
    // The variant has no influence: an empty slot of this table answers 19 under every number.
    UNREFERENCED_PARAMETER(variant);
    if (!t) return;
    FillEmptySlotsNotSupported(t->Destroy, t->Open, t->Close, t->GetPowerState, t->SetPowerState,
                               t->Subscribe, t->Unsubscribe, t->Dispatch);
}

void VideoDecoder_CompleteTable(VideoDecoderOps* t, ULONG variant) {
    if (!t) return;
    switch (variant) {
    // An empty Destroy answers 0 for this variant only; for the others it reaches the general fill
    // and answers 19.
    case DECODER_VARIANT_1:
        ZeroIfEmpty(t->Destroy);
        NotSupportedIfEmpty(t->SetNoiseLevel);
        break;
    case DECODER_VARIANT_2:
        ZeroIfEmpty(t->SetInput);
        ZeroIfEmpty(t->GetStatusField);
        break;
    case DECODER_VARIANT_3:
        ZeroIfEmpty(t->SetOutputFormat);
        NotSupportedIfEmpty(t->SetNoiseLevel);
        ZeroIfEmpty(t->GetStatusField);
        break;
    default:
        break;
    }
    // Slot 27 of variants 1 and 2 among them.
    FillEmptySlotsNotSupported(
        t->Destroy, t->Open, t->Close, t->GetPowerState, t->SetPowerState, t->SetMode,
        t->GetVideoStandard, t->SetVideoStandard, t->GetBrightness, t->SetBrightness,
        t->GetSaturation, t->SetSaturation, t->GetContrast, t->SetContrast, t->GetHue, t->SetHue,
        t->GetSharpness, t->SetSharpness, t->GetControlRange, t->GetInput, t->SetInput,
        t->GetLockStatus, t->SetMute, t->EnableOutput, t->SetOutputFormat, t->GetFieldRate,
        t->SetBlank, t->SetAuxControl, t->GetNoiseLevel, t->SetNoiseLevel, t->GetStatusField);
}

void AudioDecoder_CompleteTable(AudioDecoderOps* t, ULONG variant) {
    if (!t) return;
    // The route slots must get their zero stub before the general fill, which would otherwise make
    // them answer 19.
    if (variant == DECODER_VARIANT_3) {
        ZeroIfEmpty(t->GetRouteMode);
        ZeroIfEmpty(t->SetRouteMode);
        NotSupportedIfEmpty(t->GetLevelIndex);
        NotSupportedIfEmpty(t->SetLevelIndex);
    }
    FillEmptySlotsNotSupported(
        t->Destroy, t->Open, t->Close, t->GetPowerState, t->SetPowerState, t->SetStandardMask,
        t->GetStandard, t->SetStandard, t->GetVolume, t->SetVolume, t->GetMute, t->SetMute,
        t->GetBass, t->SetBass, t->GetTreble, t->SetTreble, t->GetTvAudioMode, t->SetTvAudioMode,
        t->GetRouteMode, t->SetRouteMode, t->GetLevelIndex, t->SetLevelIndex, t->GetControlRange,
        t->GetInput, t->SetInput, t->EnableEvents, t->GetStatus, t->SetOutputClock, t->SetDelay,
        t->SetDelayMode, t->Restart, t->ReadEvent);
}
