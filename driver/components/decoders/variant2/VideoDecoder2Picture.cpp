// The variant-2 video decoder's picture: the five controls and the noise
// reduction of the current input's record, their ranges, blanking and mute,
// and the records' life in the registry (read at Open, written at Close).
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/PictureControls.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"

namespace {

// Upper ends only: the values are unsigned, so the setters test just against these, and the
// reported ranges start at 0.
constexpr ULONG BRIGHTNESS_MAX = 255, SATURATION_MAX = 127, CONTRAST_MAX = 127, HUE_MAX = 255,
                SHARPNESS_MAX = 15, NOISE_MAX = 7, BLANK_MAX = 1;
// The register takes the hue as a signed distance from this stored value, so a stored 128 means no
// shift.
constexpr ULONG kHueCentre = 128;
// The second contrast register runs this much below the first.
constexpr ULONG kContrastOffset = 4;
// Written to the component saturation register while the picture is blanked; brightness and
// contrast go to 0 then.
constexpr ULONG kBlankSaturation = 10;
constexpr ULONG kOutputBlank = 1, kOutputMuted = 3;
// Serves twice: when the registry has no level, and when it holds one above NOISE_MAX.
constexpr ULONG kDefaultNoiseLevel = 2;
constexpr ULONG kDefaultColourTransient = 20367;
// A luma delay of 8 or more is not clamped: Video2_ApplyPicture leaves the register as it is.
constexpr ULONG kLumaDelayLimit = 8;
constexpr ULONG kNoRecord = 0xFFFFFFFF;

// Indexed by input id, not by record index: id 11 reads "CVBS_3" here but keeps its values in
// record 9. Entries 9 and 10 only hold the places of the ids without a record.
const char* const kSubkeys[VIDEO2_INPUT_ROWS] = {
    "VideoDecoder\\Tuner",   "VideoDecoder\\CVBS_1",  "VideoDecoder\\CVBS_2",  "VideoDecoder\\SVideo_1",
    "VideoDecoder\\SVideo_2", "VideoDecoder\\YPBPR_1", "VideoDecoder\\YPBPR_2", "VideoDecoder\\RGB_1",
    "VideoDecoder\\RGB_2",   "VideoDecoder\\unused0", "VideoDecoder\\unused1", "VideoDecoder\\CVBS_3",
    "VideoDecoder\\CVBS_4"};
constexpr PCSTR kDecoderKey = "VideoDecoder";

// Record index of an input id (ids 0..8, 11, 12 keep their own).
ULONG RecordIndexOf(ULONG input) {
    if (input <= 8) return input;
    // Closes the gap left by ids 9 and 10, so 11 becomes record 9 and 12 becomes record 10.
    // Callers must test for kNoRecord before they index with the result.
    if (input == 11 || input == 12) return input - 2;
    return kNoRecord;
}

// In the order the registry reads them.
const PictureControl<Picture2Record> kControls[] = {
    {"Sharpness", "DefaultSharpness", SHARPNESS_MAX, 8, &Picture2Record::Sharpness,
     &Picture2Record::DefaultSharpness},
    {"Hue", "DefaultHue", HUE_MAX, 128, &Picture2Record::Hue, &Picture2Record::DefaultHue},
    {"Brightness", "DefaultBrightness", BRIGHTNESS_MAX, 128, &Picture2Record::Brightness,
     &Picture2Record::DefaultBrightness},
    {"Contrast", "DefaultContrast", CONTRAST_MAX, 68, &Picture2Record::Contrast,
     &Picture2Record::DefaultContrast},
    {"Saturation", "DefaultSaturation", SATURATION_MAX, 64, &Picture2Record::Saturation,
     &Picture2Record::DefaultSaturation},
};

ComponentRegistryOps* RegistryOf(const VideoDecoder2Context* c) {
    ComponentRegistryOps* registry = c->Params ? c->Params->Registry : nullptr;
    // A registry lacking either callback counts as none, so callers need only the one null test
    // before they read or write.
    return registry && registry->ReadDword && registry->WriteDword ? registry : nullptr;
}

// When this is false all inputs share the fallback record, and a value set on one input shows on
// the next.
bool KeepsValues(const VideoDecoder2Context* c) { return RegistryOf(c) && c->UseRegistry; }

// The noise-reduction level is one setting of the decoder (one registry
// value): every record carries it, so that an input change keeps it and
// Close stores the level last set, whichever input is current then.
void SetNoiseLevelOfEveryRecord(VideoDecoder2Context* c, ULONG level) {
    Video2_Lock(c);
    // The loop covers the fallback record too, so the level also survives a switch to an input
    // without its own record.
    for (Picture2Record& record : c->Pictures) record.NoiseLevel = level;
    Video2_Unlock(c);
}

// The common frame of the setters: a context with a current record and a
// core; the value in range; the registers written by the caller; the value
// kept once they took it.
template <typename WriteRegisters>
RESULT SetControl(VideoDecoder2Context* c, ULONG value, ULONG max, ULONG Picture2Record::*field,
                  WriteRegisters write) {
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    if (!c->Core || !c->Core->Bus) return RES_NO_BUS_HANDLE;
    if (value > max) return RES_INVALID_ARG;
    // Runs without the lock, which is taken only to store the value.
    const RESULT result = write(c->Core, value);
    // The record keeps its former value on failure. With controls that write two registers, the
    // first may already hold the new value by then.
    if (result != RES_OK) return result;
    Video2_Lock(c);
    // The pointer is read again under the lock, so the value goes to the record that is current
    // now, which an input change may have replaced since the check above.
    c->CurrentPicture->*field = value;
    Video2_Unlock(c);
    return RES_OK;
}

RESULT Write(VideoCore2* core, const RegisterFieldDescriptor& field, ULONG value) {
    return VideoCore2_WriteField(core, &field, value);
}

} // namespace

// The context must not be null here. The result is never null: ids 9, 10 and those above 12 get
// the fallback record.
Picture2Record* Video2_PictureOf(VideoDecoder2Context* c, ULONG input) {
    const ULONG index = RecordIndexOf(input);
    if (!KeepsValues(c) || index == kNoRecord) return &c->Pictures[VIDEO2_FALLBACK_PICTURE];
    return &c->Pictures[index];
}

RESULT Video2_SetBrightness(VideoDecoder2Context* c, ULONG value) {
    return SetControl(c, value, BRIGHTNESS_MAX, &Picture2Record::Brightness, [](VideoCore2* core, ULONG v) {
        // The control has one register for each path, composite and component; the second is
        // written only if the first took the value.
        RESULT result = Write(core, kCore2Brightness, v);
        return result == RES_OK ? Write(core, kCore2ComponentBrightness, v) : result;
    });
}

RESULT Video2_SetSaturation(VideoDecoder2Context* c, ULONG value) {
    return SetControl(c, value, SATURATION_MAX, &Picture2Record::Saturation, [](VideoCore2* core, ULONG v) {
        RESULT result = Write(core, kCore2Saturation, v);
        return result == RES_OK ? Write(core, kCore2ComponentSaturation, v) : result;
    });
}

RESULT Video2_SetContrast(VideoDecoder2Context* c, ULONG value) {
    return SetControl(c, value, CONTRAST_MAX, &Picture2Record::Contrast, [](VideoCore2* core, ULONG v) {
        RESULT result = Write(core, kCore2Contrast, v);
        // Held at 0 because the unsigned subtraction would wrap: 68 gives 64, while 3 gives 0
        // instead of a huge number.
        const ULONG second = v >= kContrastOffset ? v - kContrastOffset : 0;
        return result == RES_OK ? Write(core, kCore2ComponentContrast, second) : result;
    });
}

// The hue shifts only the NTSC-type colour systems (standards 3 and 4);
// with any other standard it is left alone, whatever the value.
RESULT Video2_SetHue(VideoDecoder2Context* c, ULONG value) {
    // These tests come before the detection, which reads the hardware and does not look at the
    // current record itself.
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    if (!c->Core || !c->Core->Bus) return RES_NO_BUS_HANDLE;
    ULONG standard = 0;
    RESULT result = Video2_DetectStandard(c, &standard);
    if (result != RES_OK) return result;
    // RES_OK here does not mean the hue was taken: the value is neither range-checked, written nor
    // stored, and the record keeps its old hue.
    if (standard != 3 && standard != 4) return RES_OK;
    return SetControl(c, value, HUE_MAX, &Picture2Record::Hue, [](VideoCore2* core, ULONG v) {
        // The mask wraps the difference into one byte: 128 gives 0, 255 gives 127, 127 gives 0xFF
        // and 0 gives 0x80.
        return Write(core, kCore2Hue, (v - kHueCentre) & 0xFF);
    });
}

RESULT Video2_SetSharpness(VideoDecoder2Context* c, ULONG value) {
    return SetControl(c, value, SHARPNESS_MAX, &Picture2Record::Sharpness, [](VideoCore2* core, ULONG v) {
        // The whole value goes to the core first, then bit 0 by itself to its own field: 15 sends
        // a 1 there, 8 a 0.
        RESULT result = VideoCore2_SetSharpness(core, v);
        return result == RES_OK ? Write(core, kCore2SharpnessLowBit, v & 1) : result;
    });
}

RESULT Video2_SetNoiseLevel(VideoDecoder2Context* c, ULONG level) {
    // The range is tested before the context, so a level of 8 gives RES_INVALID_ARG even with a
    // null context.
    if (level > NOISE_MAX) return RES_INVALID_ARG;
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    VideoCore2_SetNoiseReduction(c->Core, level);
    // SetControl is not used because it would store the level in the current record only, and the
    // records would drift apart.
    SetNoiseLevelOfEveryRecord(c, level);
    return RES_OK;
}

RESULT Video2_GetControlRange(VideoDecoder2Context* c, ULONG selector, ControlRange* range) {
    if (!c || !range || !c->CurrentPicture) return RES_NULL_ARG;
    const Picture2Record& p = *c->CurrentPicture;
    struct Range {
        ULONG Max;
        ULONG Default;
    };
    // The position in this table is the selector number callers pass, from 0 for brightness to 6
    // for blank, so entries must not be reordered. Defaults come from the current record and can
    // change with the input.
    const Range ranges[] = {{BRIGHTNESS_MAX, p.DefaultBrightness}, {SATURATION_MAX, p.DefaultSaturation},
                            {CONTRAST_MAX, p.DefaultContrast},     {HUE_MAX, p.DefaultHue},
                            {SHARPNESS_MAX, p.DefaultSharpness},   {NOISE_MAX, p.DefaultNoiseLevel},
                            {BLANK_MAX, 0}};
    if (selector >= ARRAYSIZE(ranges)) return RES_INVALID_ARG;
    ControlRange_SetNumeric(range, 0, (LONG)ranges[selector].Max, 1, (LONG)ranges[selector].Default);
    return RES_OK;
}

// Blanks count up; one unblank lifts them all and writes the picture back.
RESULT Video2_SetBlank(VideoDecoder2Context* c, ULONG on, ULONG requester) {
    if (!c) return RES_NULL_ARG;
    if (!c->Open) return RES_NO_BUS_HANDLE;
    // The tuning requester is heard only while the tuner, input 0, is current. A refused call
    // leaves the blank count alone.
    const bool allowed = requester == DECODER_REQUESTER_STREAMING ||
                         (requester == DECODER_REQUESTER_TUNING && c->CurrentVideoInput == 0);
    if (!allowed) return RES_NOT_OPEN;
    VideoCore2* core = c->Core;
    if (on) {
        // Only the step from 0 to 1 touches the registers; further blanks just raise the count. It
        // rises even without a core.
        if (++c->BlankCount == 1 && core) {
            Write(core, kCore2ComponentBrightness, 0);
            Write(core, kCore2ComponentContrast, 0);
            Write(core, kCore2ComponentSaturation, kBlankSaturation);
            Write(core, kCore2OutputSelect, kOutputBlank);
        }
        return RES_OK;
    }
    // Cleared, not lowered: after three blanks one unblank gives 0, and the next blank writes the
    // registers again.
    c->BlankCount = 0;
    // Past the test above this can only be the tuning requester. The supervision lifts the blank
    // as the streaming requester when it locks, and so causes no pulse.
    if (requester != DECODER_REQUESTER_STREAMING) AnalogFrontEnd_ResetPulse(c->FrontEnd);
    if (!core) return RES_OK;
    const Picture2Record* p = c->CurrentPicture;
    const ULONG brightness = p ? p->Brightness : 128;
    const ULONG saturation = p ? p->Saturation : 64;
    Write(core, kCore2ComponentBrightness, brightness);
    // 64 is the default contrast 68 less the offset of 4. A stored contrast below 4 writes
    // nothing, so after a blank the register stays at the 0 written then.
    if (!p) Write(core, kCore2ComponentContrast, 64);
    else if (p->Contrast >= kContrastOffset) Write(core, kCore2ComponentContrast, p->Contrast - kContrastOffset);
    Write(core, kCore2ComponentSaturation, saturation);
    Write(core, kCore2OutputSelect, c->OutputSelect);
    return RES_OK;
}

RESULT Video2_SetMute(VideoDecoder2Context* c, ULONG on) {
    if (!c) return RES_NULL_ARG;
    if (!c->Core) return VIDEO2_NO_CORE;
    // Blank writes this same field, so the later of the two calls decides the output. Mute keeps
    // no count and leaves the picture registers alone.
    return Write(c->Core, kCore2OutputSelect, on ? kOutputMuted : c->OutputSelect);
}

RESULT Video2_ApplyPicture(VideoDecoder2Context* c, ULONG input) {
    Picture2Record* p = Video2_PictureOf(c, input);
    Video2_Lock(c);
    // Must precede the setters: they refuse to work without a current record and store into
    // whichever one is set here.
    c->CurrentPicture = p;
    // A copy, since the setters write back into this very record and take the lock themselves, so
    // it is released before they run.
    const Picture2Record values = *p;
    Video2_Unlock(c);
    Video2_SetBrightness(c, values.Brightness);
    Video2_SetContrast(c, values.Contrast);
    Video2_SetHue(c, values.Hue);
    Video2_SetSaturation(c, values.Saturation);
    Video2_SetSharpness(c, values.Sharpness);
    Video2_SetNoiseLevel(c, values.NoiseLevel);
    if (c->LumaDelay < kLumaDelayLimit) VideoCore2_WriteField(c->Core, &kCore2LumaDelay, c->LumaDelay);
    // One byte of the colour-transient setting in each of three registers.
    const RegisterFieldDescriptor cti[] = {Block2Register(CORE2_CTI0), Block2Register(CORE2_CTI1),
                                           Block2Register(CORE2_CTI2)};
    // Lowest byte first: the default 20367 (0x4F8F) puts 0x8F, 0x4F and 0 into the three
    // registers.
    for (ULONG i = 0; i < ARRAYSIZE(cti); ++i)
        VideoCore2_WriteField(c->Core, &cti[i], (c->ColourTransient >> (8 * i)) & 0xFF);
    return RES_OK;
}

RESULT Video2_LoadPictures(VideoDecoder2Context* c) {
    if (!c->Params) return RES_NULL_ARG;
    ComponentRegistryOps* registry = RegistryOf(c);
    if (!KeepsValues(c)) {
        c->CurrentPicture = &c->Pictures[VIDEO2_FALLBACK_PICTURE];
        c->LumaDelay = 0;
        c->ColourTransient = kDefaultColourTransient;
    } else {
        // Walks input ids, as the subkeys do, and skips 9 and 10; ids 11 and 12 fill records 9 and
        // 10.
        for (ULONG input = 0; input < VIDEO2_INPUT_ROWS; ++input) {
            const ULONG index = RecordIndexOf(input);
            if (index != kNoRecord) PictureControls_Read(kControls, registry, kSubkeys[input], &c->Pictures[index]);
        }
        c->CurrentPicture = Video2_PictureOf(c, c->CurrentVideoInput);
        registry->ReadDword(registry, "DefaultLumaDel", &c->LumaDelay, kDecoderKey, 0);
        registry->ReadDword(registry, "DefaultDctiCtrl", &c->ColourTransient, kDecoderKey,
                            kDefaultColourTransient);
    }
    // Needs a registry but not UseRegistry: the noise level is read even when the five controls
    // are not kept. It comes last so that it covers all records.
    if (registry) {
        ULONG level = kDefaultNoiseLevel;
        ComponentRegistry_ReadDwordWithWriteBack(registry, "NoiseLevel", &level, kDecoderKey, kDefaultNoiseLevel);
        SetNoiseLevelOfEveryRecord(c, level <= NOISE_MAX ? level : kDefaultNoiseLevel);
    }
    return RES_OK;
}

RESULT Video2_StorePictures(VideoDecoder2Context* c) {
    ComponentRegistryOps* registry = RegistryOf(c);
    if (!c->Open || !registry) return RES_OK;
    const ULONG input = c->CurrentVideoInput;
    // These ids have no record, and their index would lie far outside the array below. The noise
    // level is not written on this way out either.
    if (input == 9 || input == 10) {
        c->CurrentPicture = &c->Pictures[VIDEO2_FALLBACK_PICTURE];
        return RES_OK;
    }
    if (input >= VIDEO2_INPUT_ROWS) return RES_OK;
    // Only the current input's controls are written; changes made to other inputs' records are not
    // stored by this call.
    if (c->UseRegistry) {
        const Picture2Record& p = c->Pictures[RecordIndexOf(input)];
        PictureControls_Write(kControls, registry, kSubkeys[input], p);
    }
    // Outside the UseRegistry test, to match the load. Any record would do, as all carry the same
    // level.
    if (c->CurrentPicture) registry->WriteDword(registry, "NoiseLevel", c->CurrentPicture->NoiseLevel, kDecoderKey);
    return RES_OK;
}
