// What the variant-1 and variant-3 audio decoders do alike, each over its
// own state record: the registry levels they read, the control ranges they
// offer and the reads of values they keep.
//
// OpenState is a decoder's own lookup of its state for a table: an error
// code for a table without state or a decoder that is not open.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderConstants.h"

constexpr LONG AUDIO_VOLUME_MIN = -83, AUDIO_VOLUME_MAX = 24;
constexpr LONG AUDIO_TONE_MIN = -16, AUDIO_TONE_MAX = 15; // bass and treble
constexpr ULONG AUDIO_LEVEL_INDEX_MAX = 5;

// The registry values of the levels ("AudioDecoder" section), in level-kind
// order: decoder, mono, NICAM, SAP, ADC.
struct AudioLevelSetting {
    PCSTR Name;
    ULONG Default;
};
constexpr ULONG AUDIO_LEVEL_SETTINGS = 5;
extern const AudioLevelSetting kAudioLevelSettings[AUDIO_LEVEL_SETTINGS];

// The range of an audio control (volume, bass, treble, the two four-value
// lists, level index, TV audio modes): invalid argument for another selector.
RESULT AudioDecoder_ControlRange(ULONG selector, ControlRange* range);

template <typename State>
using AudioOpenStateFn = RESULT (*)(AudioDecoderOps* table, State** state);

// The GetControlRange slot.
template <typename State, AudioOpenStateFn<State> OpenState>
RESULT AudioDecoder_GetControlRange(AudioDecoderOps* table, ULONG selector, ControlRange* range) {
    State* s;
    RESULT result = OpenState(table, &s);
    if (result != RES_OK) return result;
    if (!range) return RES_NULL_ARG;
    return AudioDecoder_ControlRange(selector, range);
}

// A getter slot of a value the decoder keeps (mute, bass, input, ...).
template <typename State, AudioOpenStateFn<State> OpenState, typename Value, Value State::*Kept>
RESULT AudioDecoder_GetKept(AudioDecoderOps* table, Value* value) {
    State* s;
    RESULT result = OpenState(table, &s);
    if (result != RES_OK) return result;
    if (!value) return RES_NULL_ARG;
    *value = s->*Kept;
    return RES_OK;
}

// The GetVolume slot: the left channel's kept volume when the mask names
// it, else the right one's; neither is not supported.
template <typename State, AudioOpenStateFn<State> OpenState>
RESULT AudioDecoder_GetVolume(AudioDecoderOps* table, ULONG channels, LONG* value) {
    State* s;
    RESULT result = OpenState(table, &s);
    if (result != RES_OK) return result;
    if (!value) return RES_NULL_ARG;
    if (channels & AUDIO_CHANNEL_LEFT) *value = s->VolumeLeft;
    else if (channels & AUDIO_CHANNEL_RIGHT) *value = s->VolumeRight;
    else return RES_NOT_SUPPORTED;
    return RES_OK;
}
