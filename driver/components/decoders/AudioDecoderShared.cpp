/*
 * Answers which values an audio control accepts and holds the registry names and defaults of the
 * audio levels. A selector runs through one switch that fills the caller's range record.
 */
#include "driver/components/decoders/AudioDecoderShared.h"

const AudioLevelSetting kAudioLevelSettings[AUDIO_LEVEL_SETTINGS] = {
    {"DefaultDecoderLevel", 6}, {"DefaultMonoLevel", 0}, {"DefaultNicamLevel", 0},
    {"DefaultSAPLevel", 0},     {"DefaultADCLevel", 0},
};

namespace {
const ULONG kFourValues[] = {0, 1, 2, 3};
} // namespace

// The range pointer is not checked here: the GetControlRange template rejects null before it
// calls. An unknown selector returns before the range is touched.
RESULT AudioDecoder_ControlRange(ULONG selector, ControlRange* range) {
    switch (selector) {
    case AUDIO_CONTROL_VOLUME: ControlRange_SetNumeric(range, AUDIO_VOLUME_MIN, AUDIO_VOLUME_MAX, 1, 0); break;
    case AUDIO_CONTROL_BASS:
    case AUDIO_CONTROL_TREBLE: ControlRange_SetNumeric(range, AUDIO_TONE_MIN, AUDIO_TONE_MAX, 1, 0); break;
    case AUDIO_CONTROL_LIST_6:
    case AUDIO_CONTROL_LIST_7: ControlRange_SetList(range, kFourValues, ARRAYSIZE(kFourValues), 0); break;
    case AUDIO_CONTROL_LEVEL_INDEX: ControlRange_SetNumeric(range, 0, (LONG)AUDIO_LEVEL_INDEX_MAX, 1, 0); break;
    case AUDIO_CONTROL_TV_AUDIO_MODES: ControlRange_SetBits(range, TV_AUDIO_ALL_MODES, TV_AUDIO_MONO); break;
    default: return RES_INVALID_ARG;
    }
    return RES_OK;
}
