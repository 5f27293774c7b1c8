// The variant-3 video decoder's table: life cycle, power, inputs and the
// picture controls. The chip side is in VideoDecoder3Signal.cpp.
#include "driver/components/decoders/VideoDecoder3.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/PictureReads.h"
#include "driver/components/decoders/SlotStubs.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/VideoRegisters3.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

using namespace video_decoder3;

namespace {

// Open accepts revisions from first to last inclusive, so 0 and 3 are both refused with
// RES_INVALID_ARG.
constexpr ULONG CHIP_REVISION_FIRST = 1, CHIP_REVISION_LAST = 2;
constexpr ULONG VIDEO_MODE_LAST = 3;
constexpr ULONG VIDEO_STANDARD_SETTABLE_LAST = 9;
// Chip input codes of the ids 9 and 10.
constexpr ULONG CODE_OF_9 = 10, CODE_OF_10 = 11;
constexpr ULONG VIDEO_INPUT_ID_LAST = 10;
// Without the registry the tuner input starts from these.
constexpr ULONG TUNER_BRIGHTNESS = 126, TUNER_CONTRAST = 66, TUNER_SATURATION = 59;
// The hue register holds the shift from "no shift" (128).
constexpr ULONG HUE_CENTRE = 128;
// The first value that no longer fits seven bits: SetBlank lets 127 through to the contrast and
// saturation registers and holds back 128.
constexpr ULONG SEVEN_BITS = 128;
constexpr RESULT RES_VIDEO3_VALUE_TOO_LARGE = 0x88156009;
constexpr RESULT RES_VIDEO3_NULL_OUTPUT = 0x88156028;
// Sharpness: the used value when the peaking path is on and the comb filter
// reports the states below is lowered by this much.
constexpr ULONG SHARPNESS_LOWERING = 4, SHARPNESS_MIDDLE = 8, SHARPNESS_MODE = 2;
// Looked at only while the comb filter field reads nonzero; with the field at zero SetSharpness
// decides by the colour field instead.
constexpr ULONG COMB_STATE_LOWERED = 5;

// Multiplexer modes 0..4: the values of 0x0040[0..5], 0x0047[5..6],
// 0x0098[7], 0x00A9[7], 0x00A9[6], 0x0099[0..2], 0x0040[7], 0x0041[7].
constexpr RegisterFieldDescriptor kMuxFields[] = {
    kVideo3InputSelect,
    Video3Field(VIDEO3_REG_CHROMA_MODE, 5, 2),
    kVideo3PeakingOff,
    Video3Field(VIDEO3_REG_SVIDEO_MODE, 7, 1),
    Video3Field(VIDEO3_REG_SVIDEO_MODE, 6, 1),
    Video3Field(VIDEO3_REG_LUMA_MODE, 0, 3),
    Video3Field(VIDEO3_REG_INPUT_SELECT, 7, 1),
    Video3Field(VIDEO3_REG_INPUT_MODE, 7, 1),
};
// One row per input code, columns in the order of kMuxFields, so the two tables must be changed
// together. Code 3, for example, puts 18 in the input select and 1 in the peaking-off field; codes
// 3 and 4 are the rows with peaking off, and so SetSharpness never lowers its value for them.
constexpr UCHAR kMuxModes[VIDEO_DECODER3_MUX_INPUTS][ARRAYSIZE(kMuxFields)] = {
    {54, 0, 0, 1, 1, 1, 1, 1}, {1, 0, 0, 1, 1, 0, 0, 0}, {6, 1, 0, 1, 1, 0, 0, 0},
    {18, 0, 1, 0, 0, 0, 0, 0}, {19, 1, 1, 0, 0, 0, 0, 0},
};

VideoDecoder3State* StateOf(VideoDecoderOps* table) { return VideoDecoder3_State(table); }

// The state of an open decoder: RES_NULL_ARG without one, 15 when it is not open.
RESULT OpenStateOf(VideoDecoderOps* table, VideoDecoder3State** state) {
    // *state is written only on success, so a caller must leave on any other result before it
    // touches its pointer.
    VideoDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    if (!s->Open) return RES_NOT_OPEN;
    *state = s;
    return RES_OK;
}

// The controls' and ranges' reads of the current record.
using Picture = PictureReads<VideoDecoder3State, OpenStateOf, &VideoDecoder3State::Lock>;

// Params is set by Open and cleared by Close, so a closed decoder has no registry even if its last
// path had one.
ComponentRegistryOps* RegistryOf(const VideoDecoder3State* s) {
    return s->Params ? s->Params->Registry : nullptr;
}

// Needs both a registry and a nonzero "UseDecoderRegistry", which Open reads once; a change of
// that value takes effect at the next Open.
bool KeepsValues(const VideoDecoder3State* s) { return RegistryOf(s) && s->UseRegistry; }

void Lock(VideoDecoder3State* s) { ComponentOs_LockAcquire(s->Lock); }
void Unlock(VideoDecoder3State* s) { ComponentOs_LockRelease(s->Lock); }

// Takes the lock itself, so it is called with the lock not held.
ULONG CurrentInput(VideoDecoder3State* s) {
    Lock(s);
    const ULONG input = s->Input;
    Unlock(s);
    return input;
}

// Without a current record the value is dropped, although the register has already taken it.
void StoreCurrent(VideoDecoder3State* s, ULONG PictureRecord::*field, ULONG value) {
    Lock(s);
    if (s->Current) s->Current->*field = value;
    Unlock(s);
}

// The common frame of the setters: open, in range, a bus; the registers
// written by the caller; the value stored once they took it.
template <typename WriteRegisters>
RESULT SetControl(VideoDecoderOps* table, ULONG value, ULONG max, ULONG PictureRecord::*field,
                  WriteRegisters write) {
    // The checks run before the register write, and the write runs outside the lock; only the
    // store at the end takes it. A value above max is refused, not clamped.
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (value > max) return RES_INVALID_ARG;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    result = write(s, value);
    // A failed write leaves the record at its earlier value, so the Get slots keep reporting the
    // last value the chip accepted. The hue mask changes nothing for a value that passed the 255
    // limit.
    if (result == RES_OK) StoreCurrent(s, field, field == &PictureRecord::hue ? value & 0xFF : value);
    return result;
}

RESULT SetBrightness(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_BRIGHTNESS_MAX, &PictureRecord::brightness,
                      [](VideoDecoder3State* s, ULONG v) { return Write(s, kVideo3Brightness, v); });
}

RESULT SetContrast(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_CONTRAST_MAX, &PictureRecord::contrast,
                      [](VideoDecoder3State* s, ULONG v) { return Write(s, kVideo3Contrast, v); });
}

RESULT SetSaturation(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_SATURATION_MAX, &PictureRecord::saturation,
                      [](VideoDecoder3State* s, ULONG v) { return Write(s, kVideo3Saturation, v); });
}

RESULT SetHue(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_HUE_MAX, &PictureRecord::hue, [](VideoDecoder3State* s, ULONG v) {
        // The unsigned subtraction wraps and the mask keeps its low byte, which is the signed
        // shift in two's complement: 128 gives 0, 129 gives 1, 127 gives 0xFF and 0 gives 0x80.
        return Write(s, kVideo3Hue, (v - HUE_CENTRE) & 0xFF);
    });
}

// With the peaking path on (0x0098 bit 7 clear) and the comb filter in
// either of two states, the chip sharpens more by itself: the value used is
// lowered by 4. The requested value is the one kept.
RESULT SetSharpness(VideoDecoderOps* table, ULONG value) {
    return SetControl(table, value, PICTURE_SHARPNESS_MAX, &PictureRecord::sharpness,
                      [](VideoDecoder3State* s, ULONG v) {
                          // Two values from here on: used goes to the chip, v stays the requested
                          // one for the shadow and the record.
                          ULONG used = v;
                          ULONG peakingOff = 0;
                          Read(s, kVideo3PeakingOff, &peakingOff);
                          if (!peakingOff) {
                              ULONG comb = 0, colour = 0, state = 0;
                              Read(s, kVideo3CombFilter, &comb);
                              bool lower;
                              // Which field decides depends on the comb filter: at zero it is the
                              // colour field with value 3, otherwise the comb state with value 5.
                              if (!comb) {
                                  Read(s, kVideo3Colour, &colour);
                                  lower = colour == 3;
                              } else {
                                  Read(s, kVideo3CombState, &state);
                                  lower = state == COMB_STATE_LOWERED;
                              }
                              // Stops at 0 because the subtraction is unsigned and would wrap: 10
                              // becomes 6, while 3 becomes 0.
                              if (lower) used = used < SHARPNESS_LOWERING ? 0 : used - SHARPNESS_LOWERING;
                          }
                          RESULT result = Write(s, kVideo3SharpnessMode, SHARPNESS_MODE);
                          // The register counts in another order than the control: 8 gives 0, the
                          // values 0..7 give 15..8 and 9..15 give 7..1. Each of the sixteen values
                          // has its own level, so none are merged. A request of 12 that was
                          // lowered to 8 is therefore written as 0.
                          const ULONG level = used == SHARPNESS_MIDDLE ? 0
                                              : used < SHARPNESS_MIDDLE ? PICTURE_SHARPNESS_MAX - used
                                                                        : PICTURE_SHARPNESS_MAX + 1 - used;
                          if (result == RES_OK) result = Write(s, kVideo3Sharpness, level);
                          // Keeps the request, not the lowered value, and only after both writes
                          // succeeded, so that a later pass starts from what was asked for and
                          // does not lower it twice.
                          if (result == RES_OK) s->Registers->SharpnessShadow = v;
                          return result;
                      });
}


// Makes the input's record current and writes its values to the chip.
void ApplyPicture(VideoDecoder3State* s, ULONG input) {
    // The fallback record serves the inputs from 5 up, and without kept values every input. In
    // that case choosing the tuner resets brightness, contrast and saturation to the tuner's start
    // values, while hue and sharpness stay as last set; choosing another input carries all five
    // over.
    PictureRecord* picture = &s->Pictures[PICTURE_FALLBACK];
    Lock(s);
    if (KeepsValues(s)) {
        if (input < PICTURE_REGISTRY_INPUTS) picture = &s->Pictures[input];
    } else if (input == VIDEO_INPUT_TUNER) {
        picture->brightness = TUNER_BRIGHTNESS;
        picture->contrast = TUNER_CONTRAST;
        picture->saturation = TUNER_SATURATION;
    }
    s->Current = picture;
    // The values are copied and the lock released before the setters run, because each setter
    // takes the lock again to store its value.
    const PictureRecord values = *picture;
    Unlock(s);
    VideoDecoderOps* table = s->Table;
    // Going through the setters applies their range checks and register conversions. Each result
    // is ignored, so one refused control does not keep the others from being written. The setters
    // demand an open decoder, so this has to run after Open has set its flag.
    SetBrightness(table, values.brightness);
    SetContrast(table, values.contrast);
    SetHue(table, values.hue);
    SetSaturation(table, values.saturation);
    SetSharpness(table, values.sharpness);
}

// Programs the chip input of a code: 6 without a bus, RES_NOT_INITIALIZED when the register
// object is not usable, 6 for the refused codes 5..8; other codes are only
// recorded.
RESULT SelectChipInput(VideoDecoder3State* s, ULONG code) {
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    if (!s->Registers->Usable) return RES_NOT_INITIALIZED;
    // Codes 0..4 have a row in kMuxModes. The refused codes return before InputCode is touched, so
    // GetInput still reports the previous input after a refusal.
    if (code < VIDEO_DECODER3_MUX_INPUTS) {
        for (ULONG i = 0; i < ARRAYSIZE(kMuxFields); ++i) Write(s, kMuxFields[i], kMuxModes[code][i]);
    } else if (code <= VIDEO_DECODER3_REFUSED_LAST) {
        return RES_NO_BUS_HANDLE;
    }
    s->Registers->InputCode = code;
    return RES_OK;
}

RESULT SetInput(VideoDecoderOps* table, ULONG input) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Refused before the sound is touched, so an unknown id causes no mute.
    if (input > VIDEO_INPUT_ID_LAST) return RES_NOT_SUPPORTED;
    const ULONG code = input == 9 ? CODE_OF_9 : input == 10 ? CODE_OF_10 : input;
    // The sound is muted while the input switches and comes back afterwards
    // unless it was muted before: the only other unmute is a capture's
    // output enable, so a switch during a running capture left it silent.
    AudioDecoderOps* audio = s->Params->AudioDecoder;
    // Counts as muted until GetMute proves otherwise: when the slot is empty or the call fails,
    // the sound is not switched on at the end, since its earlier state is unknown.
    ULONG wasMuted = 1;
    if (audio) {
        if (!audio->GetMute || audio->GetMute(audio, &wasMuted) != RES_OK) wasMuted = 1;
        DECODER_CALL(audio, SetMute, 1, DECODER_REQUESTER_STREAMING);
    }
    result = SelectChipInput(s, code);
    // If the chip input was refused, Input, the current record and the change count all stay as
    // they were.
    if (result == RES_OK) {
        Lock(s);
        s->Input = input;
        Unlock(s);
        // Called with the lock released, as ApplyPicture takes it itself.
        ApplyPicture(s, input);
        Lock(s);
        // Counts each successful call, including one that selects the same input again, and only
        // after the new input's picture values have been sent.
        ++s->InputChanges;
        Unlock(s);
    }
    // Runs after a failed switch too; otherwise a refused input would leave the sound muted by the
    // step above.
    if (audio && !wasMuted) DECODER_CALL(audio, SetMute, 0, DECODER_REQUESTER_STREAMING);
    return result;
}

RESULT GetInput(VideoDecoderOps* table, ULONG* input) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!input || !s->Registers) return RES_NULL_ARG;
    // Answers from the recorded chip code, not from Input, and undoes the mapping of SetInput:
    // code 10 is id 9, code 11 is id 10, and the codes 0..4 are their own ids.
    const ULONG code = s->Registers->InputCode;
    *input = code == CODE_OF_9 ? 9 : code == CODE_OF_10 ? 10 : code;
    return RES_OK;
}

RESULT SetBlank(VideoDecoderOps* table, ULONG on, ULONG requester) {
    VideoDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // A closed decoder answers RES_NO_BUS_HANDLE here, because RES_NOT_OPEN is what a requester
    // gets whose call has no effect.
    if (!s->Open) return RES_NO_BUS_HANDLE;
    // The streaming side may blank on every input, the tuning side only while the tuner is the
    // current input, so a channel change cannot black out a picture from another source.
    const bool acts = requester == DECODER_REQUESTER_STREAMING ||
                      (requester == DECODER_REQUESTER_TUNING && CurrentInput(s) == VIDEO_INPUT_TUNER);
    if (!acts) return RES_NOT_OPEN;
    if (on) {
        // Written straight to the registers and not through the setters: those would store the
        // zeros in the current record, and the values needed for unblanking would be lost.
        RESULT result = Write(s, kVideo3Brightness, 0);
        if (result == RES_OK) result = Write(s, kVideo3Contrast, 0);
        if (result == RES_OK) result = Write(s, kVideo3Saturation, 0);
        return result;
    }
    // These stand in when no record is current.
    ULONG brightness = PICTURE_DEFAULT_BRIGHTNESS, contrast = PICTURE_DEFAULT_CONTRAST,
          saturation = PICTURE_DEFAULT_SATURATION;
    Lock(s);
    if (const PictureRecord* picture = s->Current) {
        brightness = picture->brightness;
        contrast = picture->contrast;
        saturation = picture->saturation;
    }
    Unlock(s);
    RESULT result = Write(s, kVideo3Brightness, brightness);
    // A contrast of 128 or more is left out without an error, while such a saturation ends the
    // call with an error after brightness and contrast have been written. Values stored by the
    // setters are at most 127 and pass both tests.
    if (result == RES_OK && contrast < SEVEN_BITS) result = Write(s, kVideo3Contrast, contrast);
    if (result != RES_OK) return result;
    if (saturation >= SEVEN_BITS) return RES_VIDEO3_VALUE_TOO_LARGE;
    return Write(s, kVideo3Saturation, saturation);
}

RESULT SetMute(VideoDecoderOps* table, ULONG on) {
    // Mutes the picture, not the sound. It goes in as the streaming requester, so it acts whatever
    // the current input is; any nonzero on counts as 1.
    return SetBlank(table, on != 0 ? 1 : 0, DECODER_REQUESTER_STREAMING);
}

RESULT EnableOutput(VideoDecoderOps* table, UCHAR port, ULONG on) {
    UNREFERENCED_PARAMETER(port);
    if (!table) return RES_NULL_ARG;
    // Acts on the audio decoder alone and needs no open video decoder: once Close has cleared
    // Params there is nothing to mute and the answer is still RES_OK. The result of SetMute is not
    // passed on.
    VideoDecoder3State* s = StateOf(table);
    AudioDecoderOps* audio = s && s->Params ? s->Params->AudioDecoder : nullptr;
    if (audio) DECODER_CALL(audio, SetMute, on == 0 ? 1 : 0, DECODER_REQUESTER_STREAMING);
    return RES_OK;
}

RESULT SetMode(VideoDecoderOps* table, ULONG mode) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Only checks its argument and the bus; no register is written and the mode is not kept.
    if (mode > VIDEO_MODE_LAST) return RES_INVALID_ARG;
    return BusAccess(s) ? (RESULT)RES_OK : (RESULT)RES_NO_BUS_HANDLE;
}

RESULT SetVideoStandard(VideoDecoderOps* table, ULONG index) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Like SetMode this validates and stores nothing; GetVideoStandard reports what is detected,
    // not what was passed here. An index above 9 answers RES_NULL_ARG.
    if (index > VIDEO_STANDARD_SETTABLE_LAST) return RES_NULL_ARG;
    return BusAccess(s) ? (RESULT)RES_OK : (RESULT)RES_NO_BUS_HANDLE;
}

RESULT GetVideoStandard(VideoDecoderOps* table, ULONG* index) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!index) return RES_NULL_ARG;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    // Detects anew on each call. The input is fetched under the lock first, and the detection then
    // runs without it.
    return DetectStandard(s, CurrentInput(s), index);
}

RESULT GetLockStatus(VideoDecoderOps* table, ULONG* status) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!status) return RES_NULL_ARG;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    return ReadLockStatus(s, status);
}

RESULT GetFieldRate(VideoDecoderOps* table, ULONG* sixtyFields) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!sixtyFields) return RES_NULL_ARG;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    // The same step the field event takes, done before the reading so that a query does not depend
    // on the event having arrived.
    ApplyFieldRateSet(s);
    return ReadFieldRate(s, sixtyFields);
}

RESULT SetAuxControl(VideoDecoderOps* table, ULONG value) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    return Write(s, kVideo3Gate, value);
}

RESULT GetNoiseLevel(VideoDecoderOps* table, ULONG* level) {
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!BusAccess(s)) return RES_NO_BUS_HANDLE;
    if (!level) return RES_VIDEO3_NULL_OUTPUT;
    // The level is put together from two registers, the high part counting in steps of 64: high 3
    // and low 5 give 3 * 64 + 5 = 197. *level is written only when both reads succeeded.
    ULONG high = 0, low = 0;
    result = Read(s, kVideo3NoiseHigh, &high);
    if (result == RES_OK) result = Read(s, kVideo3NoiseLow, &low);
    if (result != RES_OK) return result;
    *level = (high * 64) | low;
    return RES_OK;
}

RESULT GetPowerState(VideoDecoderOps* table, ULONG* state) {
    // Needs no open decoder, unlike SetPowerState; a closed one reports the state it was last
    // given.
    VideoDecoder3State* s = StateOf(table);
    if (!s || !state) return RES_NULL_ARG;
    *state = s->PowerState;
    return RES_OK;
}

RESULT SetPowerState(VideoDecoderOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    VideoDecoder3State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    // Asking for the present state does nothing, so a repeated power-on neither initialises the
    // chip again nor restores over its running values.
    if (state == s->PowerState) return RES_OK;
    if (state == DECODER_POWER_ON) {
        // Initialise comes first so that the saved blocks are restored on top of it.
        Initialise(s);
        result = RestoreBlocks(s);
    } else if (s->PowerState == DECODER_POWER_ON) {
        // Saved once on the way down: the chip keeps nothing below state 0.
        result = SaveBlocks(s);
    }
    // Recorded even when saving or restoring failed; the caller learns of the failure from the
    // result, and a second call with the same state returns RES_OK without another try.
    s->PowerState = state;
    return result;
}

// Event callbacks: the context is the path's DecoderOpenParams, whose entry
// 3 is this decoder.
void OnStandardEvent(ULONG, PVOID context, ULONG, PVOID) {
    DecoderOpenParams* params = static_cast<DecoderOpenParams*>(context);
    VideoDecoderOps* table = params ? params->VideoDecoder : nullptr;
    // The index is dropped: the call is made for the detection itself. It goes through the table's
    // slot, which also turns away a decoder that is not open.
    ULONG index = 0;
    if (table && table->GetVideoStandard) table->GetVideoStandard(table, &index);
}

void OnFieldEvent(ULONG, PVOID context, ULONG, PVOID) {
    DecoderOpenParams* params = static_cast<DecoderOpenParams*>(context);
    // StateOf copes with a null table, and Open is tested here because ApplyFieldRateSet is called
    // directly and not through a slot that would test it.
    VideoDecoder3State* s = params ? StateOf(params->VideoDecoder) : nullptr;
    if (s && s->Open) ApplyFieldRateSet(s);
}

void ReadPictureDefaults(VideoDecoder3State* s) {
    // Done with or without the registry, since the inputs from 5 up use this record in both cases.
    PictureRecord_SetBuiltIns(&s->Pictures[PICTURE_FALLBACK]);
    PictureRecord* current = &s->Pictures[PICTURE_FALLBACK];
    if (KeepsValues(s)) {
        for (ULONG input = 0; input < PICTURE_REGISTRY_INPUTS; ++input)
            PictureRecord_Read(RegistryOf(s), input, &s->Pictures[input]);
        // Input may still hold the choice of an earlier Open; Open itself selects the tuner later
        // on.
        if (s->Input < PICTURE_REGISTRY_INPUTS) current = &s->Pictures[s->Input];
    }
    s->Current = current;
}

// "DefaultNRLevel" and "DefaultCTIEnable", written back when missing;
// without the registry level 2 with CTI on.
void ReadNoiseSettings(VideoDecoder3State* s, ULONG* level, ULONG* cti) {
    *level = VIDEO_DECODER3_NR_DEFAULT;
    *cti = 1;
    // Without a registry the two values set above are final.
    ComponentRegistryOps* registry = RegistryOf(s);
    if (!registry) return;
    ComponentRegistry_ReadDwordWithWriteBack(registry, "DefaultNRLevel", level, "Parameters",
                                             VIDEO_DECODER3_NR_DEFAULT);
    ComponentRegistry_ReadDwordWithWriteBack(registry, "DefaultCTIEnable", cti, "Parameters", 1);
    // The level travels as a byte; the chip knows levels 0..7 only.
    *level &= 0xFF;
    // The cut to a byte comes before this test: a stored 0x105 becomes 5 and is kept, while 9 is
    // out of range and becomes 2.
    if (*level > VIDEO_DECODER3_NR_MAX) *level = VIDEO_DECODER3_NR_DEFAULT;
}

// Clearing the pointer makes a second call harmless, as when Destroy follows Close, and tells Open
// to create a new lock.
void CloseLock(VideoDecoder3State* s) {
    if (s->Lock) ComponentOs_LockDestroy(s->Lock);
    s->Lock = nullptr;
}

RESULT Open(VideoDecoderOps* table, DecoderOpenParams* params) {
    VideoDecoder3State* s = StateOf(table);
    // The params' own VideoDecoder entry is required as well, because the event callbacks find the
    // decoder only through it.
    if (!table || !params || !s || !params->DecoderChip || !params->InterruptUnit || !params->VideoDecoder)
        return RES_NULL_ARG;
    if (s->Open) return RES_BUSY;
    if (s->Table != table) return RES_INVALID_ARG;
    // Fetched before the lock is made, so a failure here leaves nothing to undo.
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &s->Bus);
    if (result != RES_OK) return result;
    if (!s->Lock && ComponentOs_LockCreate(&s->Lock) != RES_OK) return RES_NO_MEMORY;
    s->PowerState = DECODER_POWER_ON;
    // Must be set before the registry is looked up, as RegistryOf goes through it.
    s->Params = params;
    s->UseRegistry = 0;
    if (ComponentRegistryOps* registry = RegistryOf(s))
        registry->ReadDword(registry, "UseDecoderRegistry", &s->UseRegistry, "Parameters", 0);
    // Needs the lookup just done: KeepsValues decides whether the five inputs' records are read at
    // all.
    ReadPictureDefaults(s);

    DecoderChipState* chip = DecoderChip_State(params->DecoderChip);
    if (!chip || !chip->Open) result = RES_NOT_INITIALIZED;
    else if (chip->Revision < CHIP_REVISION_FIRST || chip->Revision > CHIP_REVISION_LAST) result = RES_INVALID_ARG;
    else if (!s->Registers || !s->Bus) result = RES_NO_BUS_HANDLE;
    // From the creation of the lock on, every failing path has to free it and clear Params, so
    // that the next Open starts afresh.
    if (result != RES_OK) {
        CloseLock(s);
        s->Params = nullptr;
        return result;
    }
    s->ChipRevision = chip->Revision;
    // Write and Read reach the chip through this handle, so it is set before Initialise; Usable
    // likewise has to be set before SetInput, as SelectChipInput refuses without it.
    s->Registers->Access.Bus = s->Bus;
    s->Registers->Usable = 1;
    s->Registers->SharpnessShadow = PICTURE_DEFAULT_SHARPNESS;
    Initialise(s);

    ULONG level = 0, cti = 0;
    ReadNoiseSettings(s, &level, &cti);
    // Takes back the bus handle and Usable as well as the lock. The caller sees RES_WRONG_STATE
    // whatever code the noise reduction returned.
    if (ApplyNoiseReduction(s, level, cti != 0) != RES_OK) {
        s->Registers->Usable = 0;
        s->Registers->Access.Bus = nullptr;
        CloseLock(s);
        s->Params = nullptr;
        return RES_WRONG_STATE;
    }

    // Set before the subscriptions and SetInput: the setters refuse a closed decoder, and an event
    // arriving at once would be ignored. The params are the callbacks' context and must stay valid
    // until Close has unsubscribed.
    s->Open = 1;
    InterruptUnit_Subscribe(params->InterruptUnit, &s->StandardEvent, DECODER3_EVENT_STANDARD, OnStandardEvent,
                            params);
    InterruptUnit_Subscribe(params->InterruptUnit, &s->FieldEvent, DECODER3_EVENT_FIELD, OnFieldEvent, params);
    // Its result is not passed on: Open succeeds even if the tuner input could not be selected.
    SetInput(table, VIDEO_INPUT_TUNER);
    // Both handlers are run once by hand, so that standard and field rate are dealt with without
    // waiting for the first event.
    OnStandardEvent(DECODER3_EVENT_STANDARD, params, 0, nullptr);
    OnFieldEvent(DECODER3_EVENT_FIELD, params, 0, nullptr);
    return RES_OK;
}

RESULT Close(VideoDecoderOps* table) {
    VideoDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // A closed decoder may still hold a lock, which is freed here before the refusal.
    if (!s->Open) {
        CloseLock(s);
        return RES_NOT_OPEN;
    }
    if (!s->Registers) return RES_NO_BUS_HANDLE;
    const ULONG input = CurrentInput(s);
    // Only the record of the input current at this moment is written. Inputs from 5 up have no
    // subkey and are skipped.
    if (KeepsValues(s) && input < PICTURE_REGISTRY_INPUTS) {
        Lock(s);
        // Copied under the lock so that the registry is written without holding it.
        const PictureRecord values = s->Pictures[input];
        Unlock(s);
        PictureRecord_Write(RegistryOf(s), input, values);
    }
    // The unit's Unsubscribe waits for a callback that is still running.
    InterruptUnitOps* unit = s->Params ? s->Params->InterruptUnit : nullptr;
    // Comes before the flag, bus handle, lock and Params are taken away, since a callback still
    // running uses them.
    if (s->StandardEvent) InterruptUnit_Unsubscribe(unit, s->StandardEvent);
    if (s->FieldEvent) InterruptUnit_Unsubscribe(unit, s->FieldEvent);
    s->StandardEvent = s->FieldEvent = nullptr;
    s->Open = 0;
    s->Registers->Usable = 0;
    s->Registers->Access.Bus = nullptr;
    CloseLock(s);
    // Cleared last, as the registry and the interrupt unit above are both reached through it.
    s->Params = nullptr;
    return RES_OK;
}

RESULT Destroy(VideoDecoderOps* table) {
    VideoDecoder3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // Neither unsubscribes the events nor saves the picture values; that is the work of Close,
    // which has to come first for an open decoder.
    CloseLock(s);
    FreeMemory(s->Registers);
    FreeMemory(s);
    // The table itself is not freed. With State cleared, StateOf finds nothing and later calls
    // that need the state answer RES_NULL_ARG.
    table->State = nullptr;
    return RES_OK;
}

} // namespace

namespace video_decoder3 {

// Doubles as the test for a usable bus: null when the state, its register object or the bus handle
// is missing.
const RegisterAccess* BusAccess(const VideoDecoder3State* s) {
    return s && s->Registers && s->Registers->Access.Bus ? &s->Registers->Access : nullptr;
}

RESULT Write(const VideoDecoder3State* s, const RegisterFieldDescriptor& field, ULONG value) {
    // Without a bus a null access is passed on and comes back as 6, so callers that make no check
    // of their own, such as SetBlank, still get an error.
    return RegisterAccess_Write(BusAccess(s), &field, value);
}

RESULT Read(const VideoDecoder3State* s, const RegisterFieldDescriptor& field, ULONG* value) {
    return RegisterAccess_Read(BusAccess(s), &field, value);
}

} // namespace video_decoder3

VideoDecoder3State* VideoDecoder3_State(VideoDecoderOps* table) {
    VideoDecoder3State* s = table ? static_cast<VideoDecoder3State*>(table->State) : nullptr;
    // The state must point back at the table it was made for. A table copied to another address
    // carries the same State pointer but is not recognised, so its calls are refused.
    return s && s->Table == table ? s : nullptr;
}

RESULT VideoDecoder3_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength) {
    if (!table) return RES_NULL_ARG;
    PVOID state = nullptr, registers = nullptr;
    // The second allocation is tried only after the first succeeded; if it fails, the first block
    // is released and the table is left untouched.
    if (AllocateBlock(&state, sizeof(VideoDecoder3State)) != RES_OK ||
        AllocateBlock(&registers, sizeof(VideoRegisterAccess3)) != RES_OK) {
        if (state) FreeMemory(state);
        return RES_NO_MEMORY;
    }
    VideoDecoder3State* s = static_cast<VideoDecoder3State*>(state);
    s->Registers = static_cast<VideoRegisterAccess3*>(registers);
    s->Table = table;
    DecoderSettings_Copy(s->Settings, sizeof(s->Settings), block, blockLength);
    table->State = s;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->SetMode = SetMode;
    table->GetVideoStandard = GetVideoStandard;
    table->SetVideoStandard = SetVideoStandard;
    // The five Get slots answer from the current record, not from the chip, so during a blank they
    // still report the values that will return.
    table->GetBrightness = Picture::Get<&PictureRecord::brightness>;
    table->SetBrightness = SetBrightness;
    table->GetSaturation = Picture::Get<&PictureRecord::saturation>;
    table->SetSaturation = SetSaturation;
    table->GetContrast = Picture::Get<&PictureRecord::contrast>;
    table->SetContrast = SetContrast;
    table->GetHue = Picture::Get<&PictureRecord::hue>;
    table->SetHue = SetHue;
    table->GetSharpness = Picture::Get<&PictureRecord::sharpness>;
    table->SetSharpness = SetSharpness;
    table->GetControlRange = Picture::GetControlRange;
    table->GetInput = GetInput;
    table->SetInput = SetInput;
    table->GetLockStatus = GetLockStatus;
    table->SetMute = SetMute;
    table->EnableOutput = EnableOutput;
    // Callers are told this succeeded although nothing is done, as with GetStatusField;
    // SetNoiseLevel below reports "not supported" instead.
    SetSlotReturnZero(table->SetOutputFormat);
    table->GetFieldRate = GetFieldRate;
    table->SetBlank = SetBlank;
    table->SetAuxControl = SetAuxControl;
    table->GetNoiseLevel = GetNoiseLevel;
    SetSlotNotSupported(table->SetNoiseLevel);
    SetSlotReturnZero(table->GetStatusField);
    return RES_OK;
}
