// The variant-3 audio decoder: the TV-sound section of the external chip.
// It detects the broadcast sound standard (by a mask of standards, or one
// forced standard), reports the TV audio modes available now, selects the
// tuner sound or a line input, mutes, and clocks the audio output; volume,
// bass, treble and delay are kept without reaching the chip. Event 2 of the
// path's interrupt unit (the video lock changed) restarts the audio
// processing.
//
// Registers go through the chip object's serialised bus handle; the decoder
// has no lock of its own.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/RegisterField.h"

struct AudioDecoderOps;
struct DecoderOpenParams;
struct ComponentSettings;

constexpr ULONG AUDIO_DECODER3_SETTINGS_SIZE = 28;
constexpr ULONG AUDIO_DECODER3_CONFIG_ID_OFFSET = 20;

// The audio input modes of the profile.
enum : UCHAR {
    AUDIO3_INPUT_MODE_LINE = 3,
    AUDIO3_INPUT_MODE_INITIAL = 4,
    AUDIO3_INPUT_MODE_TUNER = 6,
};

// The chip's audio set-up of a board kind, copied at Open.
struct AudioProfile3 {
    UCHAR InputMode;   // the input mode in use
    ULONG ChipRevision; // stored at Open
    ULONG ConfigId;    // the board kind the record is for
};

// The register access: the usable flag, the bus, the profile in use.
struct AudioRegisterAccess3 {
    ULONG Usable;
    RegisterAccess Access;
    AudioProfile3* Profile;
};

struct AudioDecoder3State {
    AudioRegisterAccess3* Registers;
    DecoderOpenParams* Params;
    UCHAR Settings[AUDIO_DECODER3_SETTINGS_SIZE]; // bytes 20..23: the configuration id
    AudioDecoderOps* Table;
    ULONG Open;
    LONG VolumeLeft, VolumeRight;
    ULONG Mute;
    LONG Bass, Treble;
    ULONG PowerState;
    ULONG StandardMode; // 0 detection by mask, 1 forced standard
    ULONG StandardMask;
    ULONG ForcedStandard;
    ULONG TvAudioMode;
    ULONG Input;
    HalBusFunctionTable* Bus;
    AudioProfile3 Profile;
    PVOID EventHandle;
    ULONG DecoderLevel, MonoLevel, NicamLevel, SapLevel, AdcLevel;
};

// Fills a zeroed table from the settings payload: RES_NULL_ARG for nulls; RES_NO_MEMORY when
// memory runs out.
RESULT AudioDecoder3_Create(AudioDecoderOps* table, const ComponentSettings* settings);
AudioDecoder3State* AudioDecoder3_State(AudioDecoderOps* table);
