// The picture records of the video decoders of the external chip (variants
// 1 and 3): the five picture controls of an input with their defaults, the
// registry subkeys of the five inputs that keep them (tuner, two composite,
// two S-video), their life in the registry and their control ranges.
//
// A record is read at Open from the input's subkey: the five defaults
// ("DefaultSharpness" ... "DefaultSaturation", written back when missing),
// then the five current values ("Sharpness" ... "Saturation") with those
// defaults. A value outside its control's range takes the input's default
// (a default outside it the built-in one), so that a bad registry value can
// never reach a register.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentRegistryOps;
struct ControlRange;

// Current and default values of the five picture controls of an input.
struct PictureRecord {
    ULONG sharpness, hue, brightness, contrast, saturation;
    ULONG defaultSharpness, defaultHue, defaultBrightness, defaultContrast, defaultSaturation;
};

constexpr ULONG PICTURE_REGISTRY_INPUTS = 5; // inputs 0..4 keep their values
constexpr ULONG PICTURE_FALLBACK = 5;        // the record of every other input
constexpr ULONG PICTURE_RECORDS = 6;

// Ranges and built-in defaults of the controls.
enum : ULONG {
    PICTURE_BRIGHTNESS_MAX = 255,
    PICTURE_CONTRAST_MAX = 127,
    PICTURE_SATURATION_MAX = 127,
    PICTURE_HUE_MAX = 255,
    PICTURE_SHARPNESS_MAX = 15,
    PICTURE_NOISE_MAX = 1023,
    PICTURE_BLANK_MAX = 1,
    PICTURE_DEFAULT_SHARPNESS = 8,
    PICTURE_DEFAULT_HUE = 128,
    PICTURE_DEFAULT_BRIGHTNESS = 128,
    PICTURE_DEFAULT_CONTRAST = 64,
    PICTURE_DEFAULT_SATURATION = 64,
};

// The registry subkey of an input 0..4 ("VideoDecoder\Tuner" ...); null for
// any other.
PCSTR PictureRecord_Subkey(ULONG input);
// The built-in values, as current values and as defaults.
void PictureRecord_SetBuiltIns(PictureRecord* picture);
// The record of an input 0..4 from its subkey (see above).
void PictureRecord_Read(ComponentRegistryOps* registry, ULONG input, PictureRecord* picture);
// Writes the five current values of an input 0..4 under its subkey.
void PictureRecord_Write(ComponentRegistryOps* registry, ULONG input, const PictureRecord& picture);
// The range of a control selector (brightness .. blanking), with the
// default of the given record for the five picture controls: RES_INVALID_ARG for an
// unknown selector; RES_NULL_ARG when a picture control has no record.
RESULT PictureRecord_Range(ULONG selector, const PictureRecord* picture, ControlRange* range);
