// The variant-2 audio decoder's events: the output paths' event levels, the
// status-event subscriptions and their callbacks, and the capture queue of
// event 277.
#include "driver/components/decoders/ComponentCallbackGuard.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant2/AudioBlock2Registers.h"
#include "driver/components/decoders/variant2/AudioDecoder2Internal.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The selector that switches an output path's event level off: pair (11, 11).
constexpr ULONG kEventLevelOff = 7;
constexpr ULONG kPilotStandard = 10;
// The count saturates here: anything above the queue's length is an overflow.
constexpr UCHAR kCountLimit = 0xFF;

const ULONG kStatusEvents[AUDIO2_STATUS_SUBSCRIPTIONS] = {
    DECODER2_EVENT_AUDIO_STANDARD, DECODER2_EVENT_COMPOSITE, DECODER2_EVENT_PILOT_A, DECODER2_EVENT_PILOT_B};

// The decoder of the path whose block a callback got as its context.
AudioDecoder2Context* DecoderOf(PVOID context) {
    DecoderOpenParams* params = static_cast<DecoderOpenParams*>(context);
    AudioDecoder2Context* c = params ? AudioDecoder2_Context(params->AudioDecoder) : nullptr;
    return c && c->Open ? c : nullptr;
}

void SetBusy(AudioDecoder2Context* c, ULONG flag) { InterlockedIncrement(&c->Busy[flag]); }
void ClearBusy(AudioDecoder2Context* c, ULONG flag) { InterlockedDecrement(&c->Busy[flag]); }

InterruptUnitOps* UnitOf(AudioDecoder2Context* c) { return c->Params ? c->Params->InterruptUnit : nullptr; }

// Event 256: a standard was detected; a real one (code 4..14) gets the TV
// audio mode again. The code is the word's bits 0..4: the flags above it
// (pilot, second carrier) are what the mode's routing depends on, so a
// broadcast that carries them needs the new mapping most.
void OnStandard(ULONG, PVOID context, ULONG, PVOID) {
    AudioDecoder2Context* c = DecoderOf(context);
    if (!c) return;
    SetBusy(c, AUDIO2_BUSY_STANDARD);
    ULONG status = 0;
    Audio2_ReadStatusField(c->Registers, AUDIO2_FIELD_STATUS_WORD, &status);
    const ULONG code = status & 0x1F;
    if (code >= 4 && code <= 14) Audio2_SetTvAudioMode(c, c->TvAudioMode);
    ClearBusy(c, AUDIO2_BUSY_STANDARD);
}

// Event 523: the composite path changed; detection starts again on the tuner.
void OnComposite(ULONG, PVOID context, ULONG, PVOID) {
    AudioDecoder2Context* c = DecoderOf(context);
    if (!c) return;
    SetBusy(c, AUDIO2_BUSY_COMPOSITE);
    if (c->CurrentInput == AUDIO_INPUT_TUNER) Audio2_RestartPulse(c->Registers);
    ClearBusy(c, AUDIO2_BUSY_COMPOSITE);
}

// Events 268 and 270: the pilot copy follows the pilot of standard 10.
void OnPilot(ULONG, PVOID context, ULONG, PVOID) {
    AudioDecoder2Context* c = DecoderOf(context);
    if (!c) return;
    SetBusy(c, AUDIO2_BUSY_PILOT);
    ULONG w = 0;
    Audio2_ReadStatusField(c->Registers, AUDIO2_FIELD_STATUS_WORD, &w);
    const bool pilotStandard = (w & 0x1F) == kPilotStandard;
    const bool lost = pilotStandard && (w & (1u << 15)) && !(w & (1u << 18));
    Audio2_PilotCopy(c->Registers, pilotStandard && !lost);
    ClearBusy(c, AUDIO2_BUSY_PILOT);
}

// Event 277: the two captured words join the queue. A capture being
// stopped is left alone: its queue and lock are about to go.
void OnCapture(ULONG, PVOID context, ULONG, PVOID) {
    AudioDecoder2Context* c = DecoderOf(context);
    if (!c || !CallbackGuard_Enter(&c->CaptureGuard)) return;
    if (ComponentOs_LockAcquire(c->CaptureLock) == RES_OK) {
        AudioRegisters2* r = c->Registers;
        bool keep = true;
        if (c->Queue && r->Open) {
            if (ReadUCharAcquire(&r->Powered)) {
                AudioCapture2& record = c->Queue[c->WriteIndex];
                Audio2_Read(r, &kAudio2CaptureSecond, &record.Second);
                keep = Audio2_Read(r, &kAudio2CaptureFirst, &record.First) == RES_OK;
            }
            if (keep) {
                c->WriteIndex = (UCHAR)((c->WriteIndex + 1) % AUDIO_DECODER2_QUEUE_LENGTH);
                if (c->Count < kCountLimit) ++c->Count;
            }
        }
        ComponentOs_LockRelease(c->CaptureLock);
    }
    CallbackGuard_Leave(&c->CaptureGuard);
}

const InterruptEventCallback kStatusCallbacks[AUDIO2_STATUS_SUBSCRIPTIONS] = {OnStandard, OnComposite, OnPilot,
                                                                              OnPilot};

} // namespace

RESULT Audio2_SubscribeStatusEvents(AudioDecoder2Context* c) {
    InterruptUnitOps* unit = UnitOf(c);
    RESULT failure = RES_OK;
    for (ULONG i = 0; i < AUDIO2_STATUS_SUBSCRIPTIONS; ++i) {
        if (c->StatusHandles[i]) continue;
        RESULT result = InterruptUnit_Subscribe(unit, &c->StatusHandles[i], kStatusEvents[i], kStatusCallbacks[i],
                                                c->Params);
        if (result != RES_OK) {
            c->StatusHandles[i] = nullptr;
            if (failure == RES_OK) failure = result;
        }
    }
    return failure;
}

RESULT Audio2_UnsubscribeStatusEvents(AudioDecoder2Context* c) {
    InterruptUnitOps* unit = UnitOf(c);
    RESULT failure = RES_OK;
    for (PVOID& handle : c->StatusHandles) {
        if (!handle) continue;
        RESULT result = InterruptUnit_Unsubscribe(unit, handle);
        if (result == RES_OK) handle = nullptr;
        else if (failure == RES_OK) failure = result;
    }
    return failure;
}

void Audio2_EmptyQueue(AudioDecoder2Context* c) {
    if (!c->CaptureLock || ComponentOs_LockAcquire(c->CaptureLock) != RES_OK) return;
    c->ReadIndex = 0;
    c->WriteIndex = 0;
    c->Count = 0;
    ComponentOs_LockRelease(c->CaptureLock);
}

RESULT Audio2_StartCapture(AudioDecoder2Context* c) {
    InterruptUnitOps* unit = UnitOf(c);
    if (!unit) return RES_NULL_ARG;
    if (!c->CaptureLock) {
        RESULT result = ComponentOs_LockCreate(&c->CaptureLock);
        if (result != RES_OK) return result;
    }
    if (!c->Queue) {
        PVOID block = nullptr;
        RESULT result = AllocateBlock(&block, AUDIO_DECODER2_QUEUE_LENGTH * sizeof(AudioCapture2));
        if (result != RES_OK) return result;
        c->Queue = static_cast<AudioCapture2*>(block);
        c->ReadIndex = c->WriteIndex = c->Count = 0;
    }
    if (c->CaptureHandle) return RES_OK;
    CallbackGuard_Open(&c->CaptureGuard);
    RESULT result = InterruptUnit_Subscribe(unit, &c->CaptureHandle, DECODER2_EVENT_AUDIO_CAPTURE, OnCapture,
                                            c->Params);
    if (result != RES_OK) c->CaptureHandle = nullptr;
    return result;
}

RESULT Audio2_StopCapture(AudioDecoder2Context* c) {
    // A capture that never ran (or is already stopped) stops at once.
    CallbackGuard_Close(&c->CaptureGuard);
    if (c->CaptureHandle) {
        InterruptUnitOps* unit = UnitOf(c);
        RESULT result = unit ? InterruptUnit_Unsubscribe(unit, c->CaptureHandle) : (RESULT)RES_NULL_ARG;
        if (result != RES_OK) {
            CallbackGuard_Open(&c->CaptureGuard); // still subscribed: capture goes on
            return result;
        }
        c->CaptureHandle = nullptr;
    }
    // A capture callback on its way out keeps the queue and the lock.
    CallbackGuard_Drain(&c->CaptureGuard);
    FreeMemory(c->Queue);
    c->Queue = nullptr;
    c->ReadIndex = c->WriteIndex = c->Count = 0;
    if (c->CaptureLock) ComponentOs_LockDestroy(c->CaptureLock);
    c->CaptureLock = nullptr;
    return RES_OK;
}

void Audio2_WaitWhileBusy(AudioDecoder2Context* c, ULONG first, ULONG last) {
    for (ULONG flag = first; flag <= last; ++flag)
        while (ReadAcquire(&c->Busy[flag])) ComponentOs_Stall(1);
}

RESULT Audio2_ApplyEventLevel(AudioDecoder2Context* c, ULONG kind, ULONG on) {
    const ULONG word = Audio2_SettingsWord(c->Registers, 4);
    ULONG path, selector;
    switch (kind) {
    case AUDIO2_EVENTS_PATH0: path = 0; selector = (word >> 6) & 7; break;
    case AUDIO2_EVENTS_PATH1: path = 1; selector = (word >> 3) & 7; break;
    case AUDIO2_EVENTS_PATH2: path = 2; selector = word & 7; break;
    default: return RES_NOT_SUPPORTED;
    }
    return Audio2_EventLevel(c->Registers, path, on ? selector : kEventLevelOff);
}

RESULT AudioDecoder2_EnableEvents(AudioDecoderOps* table, ULONG kind, ULONG on) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c) return RES_NULL_ARG;
    if (!c->Open) return RES_NOT_OPEN;
    if (kind == AUDIO2_EVENTS_CAPTURE) {
        if ((on != 0) == (c->CaptureOn != 0)) return RES_NOT_SUPPORTED;
        c->CaptureOn = on ? 1 : 0;
        return on ? Audio2_StartCapture(c) : Audio2_StopCapture(c);
    }
    if (kind < AUDIO2_EVENTS_PATH0 || kind > AUDIO2_EVENTS_PATH2) return RES_NOT_SUPPORTED;
    if (on ? c->ActiveEventKind != 0 : c->ActiveEventKind != kind) return RES_NOT_SUPPORTED;
    if (on && UnitOf(c)) {
        RESULT result = Audio2_SubscribeStatusEvents(c);
        if (result != RES_OK) return result;
    }
    c->ActiveEventKind = on ? kind : 0;
    return Audio2_ApplyEventLevel(c, kind, on);
}

RESULT AudioDecoder2_ReadEvent(AudioDecoderOps* table, ULONG* first, ULONG* second) {
    AudioDecoder2Context* c = AudioDecoder2_Context(table);
    if (!c || !first || !second) return RES_NULL_ARG;
    if (!c->Open) return RES_NOT_OPEN;
    // Before the first capture start there is no lock: the lock layer's 9.
    RESULT result = ComponentOs_LockAcquire(c->CaptureLock);
    if (result != RES_OK) return result;
    result = RES_OK;
    if (c->Count > AUDIO_DECODER2_QUEUE_LENGTH) {
        // Older records were overwritten: the four newest remain.
        c->Count = AUDIO_DECODER2_QUEUE_LENGTH;
        c->ReadIndex = c->WriteIndex;
        result = RES_TOO_LONG;
    }
    if (c->Count && c->Queue) {
        *first = c->Queue[c->ReadIndex].First;
        *second = c->Queue[c->ReadIndex].Second;
        c->ReadIndex = (UCHAR)((c->ReadIndex + 1) % AUDIO_DECODER2_QUEUE_LENGTH);
        --c->Count;
    } else {
        *first = 0;
        *second = 0;
        result = RES_QUEUE_EMPTY;
    }
    ComponentOs_LockRelease(c->CaptureLock);
    return result;
}
