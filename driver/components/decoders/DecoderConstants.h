// Numbers shared by the decoder components of all chip variants and their
// callers: variants, power states, requesters, standard indexes, lock states,
// control-range kinds and selectors, TV audio modes, and the instance count
// of the per-driver instance tables.
#pragma once

#include "platform/nt.h"

// The component record's 16-bit parameter: which chip variant a path's
// decoder chip, interrupt unit, video and audio decoder belong to.
enum : ULONG {
    DECODER_VARIANT_1 = 1,
    DECODER_VARIANT_2 = 2,
    DECODER_VARIANT_3 = 3,
};

// Power states of the decoder components (slots 3 and 4 of every table).
enum : ULONG {
    DECODER_POWER_ON = 0,
    DECODER_POWER_STANDBY1 = 1,
    DECODER_POWER_STANDBY2 = 2,
    DECODER_POWER_OFF = 3,
};

// Who asks for a power change, a blank or a mute.
enum : ULONG {
    // A stream start or stop: the stream-kind bit of that stream (analog video).
    DECODER_REQUESTER_ANALOG_VIDEO = 1,
    // The streaming side's output switching (mute and blank).
    DECODER_REQUESTER_STREAMING = 32,
    // A front end's retune (blank and mute around analog and FM tuning).
    DECODER_REQUESTER_TUNING = 64,
    // A device power change made by the path manager.
    DECODER_REQUESTER_DEVICE_POWER = 0xFFFFFFFF,
};

// Video standard indexes (video slots 6 and 7). 0 is "none detected"; 1 to
// 11 are the driver's standard numbers, in pairs whose second member is the
// 60-field form of the first: (1, 2), (3, 4), (6, 7); 5 is a 50-field
// standard; 8 and 9 are further standards. The variants map their chips'
// codes to these numbers.
enum : ULONG {
    VIDEO_STANDARD_NONE = 0,
    VIDEO_STANDARD_FIRST = 1,
    VIDEO_STANDARD_LAST = 11,
};

// True for the indexes that the streaming side treats as 525-line standards
// when it derives the capture height (2, 4, 7 and 8).
inline bool VideoStandard_Is525Line(ULONG index) {
    return index == 2 || index == 4 || index == 7 || index == 8;
}

// Signal lock states (video slot 21): 0 no video, 1 to 5 the chip's lock
// stages in the order the variants give.
enum : ULONG {
    VIDEO_LOCK_NONE = 0,
    VIDEO_LOCK_STAGE_LAST = 5,
};

// Video input ids (video slot 20): the crossbar's video multiplexer values.
enum : ULONG {
    VIDEO_INPUT_TUNER = 0,
    VIDEO_INPUT_LAST = 12,
};

// Audio inputs (audio slot 24): 0 and 5 the decoder's own demodulated tuner
// sound, 1 to 4 line inputs; the variants know further values.
enum : ULONG {
    AUDIO_INPUT_TUNER = 0,
    AUDIO_INPUT_TUNER_ALTERNATE = 5,
};

// Kinds of a ControlRange record.
enum : ULONG {
    CONTROL_RANGE_NUMERIC = 1,
    CONTROL_RANGE_LIST = 2,
    CONTROL_RANGE_BIT_SET = 4,
};

// Selectors of the video decoder's GetControlRange (slot 18).
enum : ULONG {
    VIDEO_CONTROL_BRIGHTNESS = 0,
    VIDEO_CONTROL_SATURATION = 1,
    VIDEO_CONTROL_CONTRAST = 2,
    VIDEO_CONTROL_HUE = 3,
    VIDEO_CONTROL_SHARPNESS = 4,
    VIDEO_CONTROL_NOISE_LEVEL = 5,
    VIDEO_CONTROL_BLANK = 6,
};

// Selectors of the audio decoder's GetControlRange (slot 22).
enum : ULONG {
    AUDIO_CONTROL_VOLUME = 0,
    AUDIO_CONTROL_BASS = 2,
    AUDIO_CONTROL_TREBLE = 3,
    AUDIO_CONTROL_LIST_6 = 6,
    AUDIO_CONTROL_LIST_7 = 7,
    AUDIO_CONTROL_LEVEL_INDEX = 8,
    AUDIO_CONTROL_TV_AUDIO_MODES = 10,
};

// TV audio mode flags (audio slots 16, 17 and 26 with selector 4).
enum : ULONG {
    TV_AUDIO_MONO = 0x1,
    TV_AUDIO_STEREO = 0x2,
    TV_AUDIO_LANGUAGE_A = 0x10,
    TV_AUDIO_LANGUAGE_B = 0x20,
    TV_AUDIO_LANGUAGE_C = 0x40,
    TV_AUDIO_ALL_MODES = 0x73,
};

// Audio volume channel mask bits (audio slots 8 and 9).
enum : ULONG {
    AUDIO_CHANNEL_LEFT = 0x1,
    AUDIO_CHANNEL_RIGHT = 0x2,
};

// The external decoder chip: the value both identification registers hold,
// and the two chip configuration ids a board's settings name (the id selects
// the variant-1 chip's clock settings and default register sets).
constexpr ULONG DECODER_CHIP_ID = 0x4C28;
constexpr ULONG DECODER_CONFIG_ID = 32110;
constexpr ULONG DECODER_CONFIG_ID_6000 = 0x6000;

// Number of entries of every per-driver table of component instances.
constexpr ULONG DECODER_MAX_INSTANCES = 15;
