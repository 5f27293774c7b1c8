/*
 * One table of the five picture controls drives filling a record with built-in values, reading it
 * from an input's registry subkey and writing it back. The input number picks the subkey, and an
 * input without one leaves both the registry and the record untouched. Control ranges come from a
 * separate switch, which repeats the maxima of the table and adds two controls that have no field
 * in a record. No state is kept here, so locking a shared record is up to the caller.
 */
#include "driver/components/decoders/PictureRecords.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/PictureControls.h"

namespace {

// Indexed by input number, so the order of the strings decides which input owns which stored
// values.
const PCSTR kInputSubkeys[PICTURE_REGISTRY_INPUTS] = {
    "VideoDecoder\\Tuner", "VideoDecoder\\CVBS_1", "VideoDecoder\\CVBS_2", "VideoDecoder\\SVideo_1",
    "VideoDecoder\\SVideo_2"};

// In the order the registry reads them.
const PictureControl<PictureRecord> kControls[] = {
    {"Sharpness", "DefaultSharpness", PICTURE_SHARPNESS_MAX, PICTURE_DEFAULT_SHARPNESS, &PictureRecord::sharpness,
     &PictureRecord::defaultSharpness},
    {"Hue", "DefaultHue", PICTURE_HUE_MAX, PICTURE_DEFAULT_HUE, &PictureRecord::hue, &PictureRecord::defaultHue},
    {"Brightness", "DefaultBrightness", PICTURE_BRIGHTNESS_MAX, PICTURE_DEFAULT_BRIGHTNESS,
     &PictureRecord::brightness, &PictureRecord::defaultBrightness},
    {"Contrast", "DefaultContrast", PICTURE_CONTRAST_MAX, PICTURE_DEFAULT_CONTRAST, &PictureRecord::contrast,
     &PictureRecord::defaultContrast},
    {"Saturation", "DefaultSaturation", PICTURE_SATURATION_MAX, PICTURE_DEFAULT_SATURATION,
     &PictureRecord::saturation, &PictureRecord::defaultSaturation},
};

} // namespace

PCSTR PictureRecord_Subkey(ULONG input) {
    return input < PICTURE_REGISTRY_INPUTS ? kInputSubkeys[input] : nullptr;
}

// Afterwards hue and defaultHue are both 128, for example, and no field is left unset.
void PictureRecord_SetBuiltIns(PictureRecord* picture) {
    for (const PictureControl<PictureRecord>& control : kControls) {
        picture->*control.Current = control.BuiltIn;
        picture->*control.Default = control.BuiltIn;
    }
}

void PictureRecord_Read(ComponentRegistryOps* registry, ULONG input, PictureRecord* picture) {
    const PCSTR subkey = PictureRecord_Subkey(input);
    // Returning here leaves *picture as it was, so a caller must have filled the record
    // beforehand, also for PICTURE_FALLBACK, which has no subkey.
    if (!registry || !registry->ReadDword || !subkey) return;
    PictureControls_Read(kControls, registry, subkey, picture);
}

void PictureRecord_Write(ComponentRegistryOps* registry, ULONG input, const PictureRecord& picture) {
    const PCSTR subkey = PictureRecord_Subkey(input);
    if (!registry || !registry->WriteDword || !subkey) return;
    PictureControls_Write(kControls, registry, subkey, picture);
}

RESULT PictureRecord_Range(ULONG selector, const PictureRecord* picture, ControlRange* range) {
    if (!range) return RES_NULL_ARG;
    ULONG max;
    // Stays null for noise level and blanking, which therefore need no record and report a default
    // of 0.
    ULONG PictureRecord::*def = nullptr;
    switch (selector) {
    case VIDEO_CONTROL_BRIGHTNESS: max = PICTURE_BRIGHTNESS_MAX; def = &PictureRecord::defaultBrightness; break;
    case VIDEO_CONTROL_SATURATION: max = PICTURE_SATURATION_MAX; def = &PictureRecord::defaultSaturation; break;
    case VIDEO_CONTROL_CONTRAST: max = PICTURE_CONTRAST_MAX; def = &PictureRecord::defaultContrast; break;
    case VIDEO_CONTROL_HUE: max = PICTURE_HUE_MAX; def = &PictureRecord::defaultHue; break;
    case VIDEO_CONTROL_SHARPNESS: max = PICTURE_SHARPNESS_MAX; def = &PictureRecord::defaultSharpness; break;
    case VIDEO_CONTROL_NOISE_LEVEL: max = PICTURE_NOISE_MAX; break;
    case VIDEO_CONTROL_BLANK: max = PICTURE_BLANK_MAX; break;
    default: return RES_INVALID_ARG;
    }
    // Checked after the switch, so an unknown selector gives RES_INVALID_ARG even without a
    // record. Hue with a defaultHue of 140 goes on with 0, 255, 1 and 140.
    if (def && !picture) return RES_NULL_ARG;
    ControlRange_SetNumeric(range, 0, (LONG)max, 1, def ? (LONG)(picture->*def) : 0);
    return RES_OK;
}
