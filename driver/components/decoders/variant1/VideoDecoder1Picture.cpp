// The variant-1 video decoder's picture: the five controls of the current
// input's record, their ranges, blanking and mute, and the records' life in
// the registry (read at Open, written when an input is left and at Close).
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/PictureReads.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"
#include "driver/components/decoders/variant1/VideoDecoder1Internal.h"

namespace {

using namespace video_decoder1;

// The hue register holds the shift from "no shift" (128).
constexpr ULONG HUE_CENTRE = 128;
constexpr ULONG PEAKING_MIN = 7, PEAKING_MAX = 9;
// A value at or above this does not fit the 7-bit second contrast and
// saturation registers and is not written back when unblanking.
constexpr ULONG SEVEN_BITS = 128;
constexpr UCHAR BLANK_SATURATION = 10;
constexpr ULONG MUX_UPPER = 2, MUX_BLANK = 1, MUX_MUTED = 3, MUX_UNMUTED = 0;

// The controls' and ranges' reads of the current record.
using Picture = PictureReads<VideoDecoder1State, OpenStateOf, &VideoDecoder1State::StateLock>;

ComponentRegistryOps* RegistryOf(const VideoDecoder1State* s) {
    ComponentRegistryOps* registry = s->Params ? s->Params->Registry : nullptr;
    return registry && registry->ReadDword && registry->WriteDword ? registry : nullptr;
}

bool KeepsValues(const VideoDecoder1State* s) { return RegistryOf(s) && s->UseRegistry; }

PictureRecord* PictureOf(VideoDecoder1State* s, ULONG input) {
    return &s->Pictures[input < VIDEO_DECODER1_REGISTRY_INPUTS ? input : VIDEO_DECODER1_FALLBACK_PICTURE];
}

RESULT WriteCore(const VideoDecoder1State* s, const RegisterFieldDescriptor& field, ULONG value) {
    return VideoCore1_WriteField(s->Instance, &field, (UCHAR)value);
}

// The common frame of the five setters: open, in range, a current record;
// the registers written by the caller; the value stored once they took it.
template <typename WriteRegisters>
RESULT SetControl(VideoDecoderOps* table, ULONG value, ULONG max, ULONG PictureRecord::*field,
                  WriteRegisters write) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (value > max) return RES_INVALID_ARG;
    if (!Current(s)) return RES_NULL_ARG;
    result = write(s, value);
    if (result == RES_OK) StoreCurrent(s, field, value);
    return result;
}

RESULT SetBrightness(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_BRIGHTNESS_MAX, &PictureRecord::brightness, [](VideoDecoder1State* s, ULONG v) {
        RESULT result = WriteCore(s, kCore1Brightness, v);
        return result == RES_OK ? WriteCore(s, kCore1Brightness2, v) : result;
    });
}

RESULT SetContrast(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_CONTRAST_MAX, &PictureRecord::contrast, [](VideoDecoder1State* s, ULONG v) {
        RESULT result = WriteCore(s, kCore1Contrast, v);
        return result == RES_OK ? WriteCore(s, kCore1Contrast2, v) : result;
    });
}

RESULT SetSaturation(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_SATURATION_MAX, &PictureRecord::saturation, [](VideoDecoder1State* s, ULONG v) {
        RESULT result = WriteCore(s, kCore1Saturation, v);
        return result == RES_OK ? WriteCore(s, kCore1Saturation2, v) : result;
    });
}

RESULT SetHue(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_HUE_MAX, &PictureRecord::hue, [](VideoDecoder1State* s, ULONG v) {
        return WriteCore(s, kCore1Hue, (v + HUE_CENTRE) & 0xFF);
    });
}

RESULT SetSharpness(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_SHARPNESS_MAX, &PictureRecord::sharpness, [](VideoDecoder1State* s, ULONG v) {
        RESULT result = VideoCore1_SetSharpness(s->Instance, (UCHAR)v);
        const ULONG peaking = v < PEAKING_MIN ? PEAKING_MIN : v > PEAKING_MAX ? PEAKING_MAX : v;
        return result == RES_OK ? VideoCore1_SetPeaking(s->Instance, peaking) : result;
    });
}


// Blanking writes the picture registers for a black picture and mutes the
// scaler path through the upper mux field; unblanking writes the current
// record's values back. The record itself never changes, so the getters go
// on reporting the unblanked picture. Register failures are ignored.
RESULT SetBlank(VideoDecoderOps* table, ULONG on, ULONG requester) {
    VideoDecoder1State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    if (!s->Open) return RES_NO_BUS_HANDLE;
    const bool acts = requester == DECODER_REQUESTER_STREAMING ||
                      (requester == DECODER_REQUESTER_TUNING && Input(s) == VIDEO_INPUT_TUNER);
    if (!acts) return RES_OK;
    if (on) {
        WriteCore(s, kCore1Brightness2, 0);
        WriteCore(s, kCore1Contrast2, 0);
        WriteCore(s, kCore1Saturation2, BLANK_SATURATION);
        VideoCore1_SetOutputMux(s->Instance, MUX_UPPER, MUX_BLANK);
        WriteCore(s, kCore1Brightness, 0);
        WriteCore(s, kCore1Contrast, 0);
        WriteCore(s, kCore1Saturation, BLANK_SATURATION);
        return RES_OK;
    }
    ULONG brightness = PICTURE_DEFAULT_BRIGHTNESS, contrast = PICTURE_DEFAULT_CONTRAST, saturation = PICTURE_DEFAULT_SATURATION;
    ComponentOs_LockAcquire(s->StateLock);
    if (const PictureRecord* picture = s->Current) {
        brightness = picture->brightness;
        contrast = picture->contrast;
        saturation = picture->saturation;
    }
    ComponentOs_LockRelease(s->StateLock);
    WriteCore(s, kCore1Brightness2, brightness);
    if (contrast < SEVEN_BITS) WriteCore(s, kCore1Contrast2, contrast);
    if (saturation < SEVEN_BITS) WriteCore(s, kCore1Saturation2, saturation);
    VideoCore1_SetOutputMux(s->Instance, MUX_UPPER, s->MuxValue);
    WriteCore(s, kCore1Brightness, brightness);
    if (contrast < SEVEN_BITS) WriteCore(s, kCore1Contrast, contrast);
    if (saturation < SEVEN_BITS) WriteCore(s, kCore1Saturation, saturation);
    return RES_OK;
}

RESULT ApplyMute(VideoDecoder1State* s, ULONG on) {
    const RESULT mux = VideoCore1_SetOutputMux(s->Instance, MUX_UPPER, on ? MUX_MUTED : MUX_UNMUTED);
    const RESULT scaler = UnderStateLock(s, [s, on] { return VideoScaler1_SetMute(s->Instance, on ? 1 : 0); });
    if (mux == RES_OK && scaler == RES_OK) s->Muted = on != 0;
    return mux | scaler;
}

// Out of power state 0 only the wish is kept, and applied when the power
// comes back.
RESULT SetMute(VideoDecoderOps* table, ULONG on) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (ReadAcquire(&s->PowerState) != DECODER_POWER_ON) {
        s->Muted = on != 0;
        s->MutePending = 1;
        return RES_OK;
    }
    s->MutePending = 0;
    return ApplyMute(s, on);
}

} // namespace

namespace video_decoder1 {

void ApplyPendingMute(VideoDecoder1State* s) {
    if (!s->MutePending) return;
    s->MutePending = 0;
    ApplyMute(s, s->Muted);
}

ULONG Input(VideoDecoder1State* s) {
    ComponentOs_LockAcquire(s->StateLock);
    const ULONG input = s->Input;
    ComponentOs_LockRelease(s->StateLock);
    return input;
}

PictureRecord* Current(VideoDecoder1State* s) {
    ComponentOs_LockAcquire(s->StateLock);
    PictureRecord* picture = s->Current;
    ComponentOs_LockRelease(s->StateLock);
    return picture;
}

void SetInputAndPicture(VideoDecoder1State* s, ULONG input, PictureRecord* picture) {
    ComponentOs_LockAcquire(s->StateLock);
    s->Input = input;
    s->Current = picture;
    ComponentOs_LockRelease(s->StateLock);
}

void StoreCurrent(VideoDecoder1State* s, ULONG PictureRecord::*field, ULONG value) {
    ComponentOs_LockAcquire(s->StateLock);
    if (s->Current) s->Current->*field = value;
    ComponentOs_LockRelease(s->StateLock);
}

void ReadPictureDefaults(VideoDecoder1State* s) {
    PictureRecord* fallback = &s->Pictures[VIDEO_DECODER1_FALLBACK_PICTURE];
    PictureRecord_SetBuiltIns(fallback);
    PictureRecord* current = fallback;
    if (KeepsValues(s)) {
        ComponentRegistryOps* registry = RegistryOf(s);
        for (ULONG input = 0; input < VIDEO_DECODER1_REGISTRY_INPUTS; ++input)
            PictureRecord_Read(registry, input, &s->Pictures[input]);
        current = PictureOf(s, Input(s));
    }
    SetInputAndPicture(s, Input(s), current);
}

void SaveInput(VideoDecoder1State* s, ULONG input) {
    if (!KeepsValues(s) || !s->CoreReady || input >= VIDEO_DECODER1_REGISTRY_INPUTS) return;
    // The registry takes no calls above PASSIVE_LEVEL (a switch by the poll
    // timer): the input is written by the next passive SetInput or Close.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        InterlockedOr(&s->UnsavedInputs, (LONG)(1u << input));
        return;
    }
    InterlockedAnd(&s->UnsavedInputs, ~(LONG)(1u << input));
    ComponentOs_LockAcquire(s->StateLock);
    const PictureRecord picture = s->Pictures[input];
    ComponentOs_LockRelease(s->StateLock);
    PictureRecord_Write(RegistryOf(s), input, picture);
}

void SaveMarkedInputs(VideoDecoder1State* s) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
    const ULONG marked = (ULONG)ReadAcquire(&s->UnsavedInputs);
    for (ULONG input = 0; input < VIDEO_DECODER1_REGISTRY_INPUTS; ++input)
        if (marked & (1u << input)) SaveInput(s, input);
}

void ApplyInput(VideoDecoder1State* s, ULONG input) {
    if (!KeepsValues(s)) return;
    PictureRecord* picture = PictureOf(s, input);
    ComponentOs_LockAcquire(s->StateLock);
    s->Current = picture;
    const PictureRecord values = *picture;
    ComponentOs_LockRelease(s->StateLock);
    VideoDecoderOps* table = s->Owner;
    SetBrightness(table, values.brightness);
    SetContrast(table, values.contrast);
    SetHue(table, values.hue);
    SetSaturation(table, values.saturation);
    SetSharpness(table, values.sharpness);
}

void FillPictureSlots(VideoDecoderOps* t) {
    t->GetBrightness = Picture::Get<&PictureRecord::brightness>;
    t->SetBrightness = SetBrightness;
    t->GetSaturation = Picture::Get<&PictureRecord::saturation>;
    t->SetSaturation = SetSaturation;
    t->GetContrast = Picture::Get<&PictureRecord::contrast>;
    t->SetContrast = SetContrast;
    t->GetHue = Picture::Get<&PictureRecord::hue>;
    t->SetHue = SetHue;
    t->GetSharpness = Picture::Get<&PictureRecord::sharpness>;
    t->SetSharpness = SetSharpness;
    t->GetControlRange = Picture::GetControlRange;
    t->SetBlank = SetBlank;
    t->SetMute = SetMute;
}

} // namespace video_decoder1
