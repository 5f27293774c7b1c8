/*
 * A status query reads carrier offset, carrier level and the stereo selector from the audio
 * decoder, turns the offset word into signed steps, and derives the lock decision from offset and
 * level. Strength and AFC both depend on that lock. Nothing is stored, so each query reads the
 * decoder afresh.
 */
#include "driver/frontends/FrontEndFmStatus.h"

#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/tuning/TuningTypes.h"

namespace {

enum : ULONG {
    AUDIO_STATUS_STEREO = 0,
    AUDIO_STATUS_FM_OFFSET = 2,
    AUDIO_STATUS_FM_LEVEL = 3,
};

constexpr LONG OFFSET_STEP = 43690;
constexpr ULONG OFFSET_WORD_MAX_POSITIVE = 0x7FFFFF;
constexpr ULONG OFFSET_WORD_MASK = 0xFFFFFF;
constexpr LONG SIGNAL_OFFSET = 150;

// The offset in steps: a 24-bit word above 0x7FFFFF is negative; a word the
// adapter sign-extended reads as a small negative number already.
LONG OffsetSteps(ULONG word) {
    // Division truncates towards zero. The word 0xF00000 takes the second path: 0xFFFFFF -
    // 0xF00000 = 1,048,575, and divided by 43,690 that gives -24. Its sign-extended form
    // 0xFFF00000 is negative as a LONG and gives -24 here.
    if ((LONG)word <= (LONG)OFFSET_WORD_MAX_POSITIVE) return (LONG)word / OFFSET_STEP;
    return -(LONG)((OFFSET_WORD_MASK - (word & OFFSET_WORD_MASK)) / OFFSET_STEP);
}

ULONG Strength(ULONG level, ULONG fmLockLevel) {
    if (level <= 50000) return 5;   // 0 is the best reading there is
    if (level <= 100000) return 3;
    if (level <= 150000) return 2;
    if (level <= 500000) return 1;
    // Reached only above 500,000, so it matters when the registry raises the lock level beyond
    // that.
    return level <= fmLockLevel ? 1 : 0;
}

LONG AfcStep(LONG offset) {
    if (offset >= 100 && offset <= 150) return 2;
    if (offset >= 30 && offset <= 99) return 1;
    if (offset >= -30 && offset <= 29) return 0;
    if (offset >= -100 && offset <= -31) return -1;
    if (offset >= -150 && offset <= -101) return -2;
    return 0;
}

} // namespace

RESULT FrontEnd_GetFmStatus(CAudioDecoderAdapter* audio, ULONG fmLockLevel, ULONG kind,
                            ULONG* out, FmLockWindow lockWindow) {
    if (!out || !audio) return RES_NULL_ARG;
    ULONG offsetWord = 0, level = 0, stereo = 0;
    RESULT result = audio->GetStatus(AUDIO_STATUS_FM_OFFSET, &offsetWord);
    if (result == RES_OK) result = audio->GetStatus(AUDIO_STATUS_FM_LEVEL, &level);
    if (result == RES_OK) result = audio->GetStatus(AUDIO_STATUS_STEREO, &stereo);
    // Any failed read ends the query before the kind is looked at, so a read error takes
    // precedence over RES_WRONG_STATE.
    if (result != RES_OK) return result;

    const LONG offset = OffsetSteps(offsetWord);
    // The window ends are included but the level limit is not: a level equal to fmLockLevel is
    // unlocked.
    const bool locked = offset >= lockWindow.Low && offset <= lockWindow.High && level < fmLockLevel;
    const bool inRange = offset >= -SIGNAL_OFFSET && offset <= SIGNAL_OFFSET;
    switch (kind) {
    case FE_STATUS_LOCKED:
        *out = locked ? 1 : 0;
        return RES_OK;
    case FE_STATUS_SIGNAL_STRENGTH:
        *out = locked && inRange ? Strength(level, fmLockLevel) : 0;
        return RES_OK;
    case FE_STATUS_AFC:
        *out = locked ? (ULONG)AfcStep(offset) : 0;
        return RES_OK;
    default:
        return RES_WRONG_STATE;
    }
}
