// The variant-2 video decoder's standard detection and output timing.
//
// Standards follow the driver's numbering: 1, 3, 5, 6 at 50 fields and 2,
// 4, 7 at 60 fields from the composite path (6 and 7 without a decoded
// colour system), 8 and 9 the component formats.
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"

namespace {

// Inputs decoded on the composite path (tuner, composite, S-Video).
bool CompositeInput(ULONG input) { return input <= VIDEO2_INPUT_SVIDEO_2 || input == 11 || input == 12; }

// On an error the output is left untouched, as in CompositeRule below.
RESULT ComponentRule(VideoCore2* core, ULONG* standard) {
    ULONG format = 0;
    RESULT result = VideoCore2_ComponentFormat(core, &format);
    if (result != RES_OK) return result;
    // Indexed by the core's format: 0 means no standard, 1 and 2 give the 60-field 4 and the
    // 50-field 1, and 3 and 4 give the component standards 8 and 9.
    static const ULONG kStandards[5] = {0, 4, 1, 8, 9};
    if (format >= ARRAYSIZE(kStandards)) return RES_INVALID_ARG;
    *standard = kStandards[format];
    return RES_OK;
}

RESULT CompositeRule(VideoCore2* core, ULONG* standard) {
    VideoCore2Standard detected = {};
    RESULT result = VideoCore2_CompositeStandard(core, &detected);
    if (result != RES_OK) return result;
    const bool sixty = detected.Sixty != 0;
    switch (detected.Colour) {
    // No standard is still a success, so callers must test for 0 besides the result.
    case 0: *standard = 0; return RES_OK;
    case 1: *standard = sixty ? 7 : 6; return RES_OK;
    case 2: case 4: case 9: *standard = sixty ? 2 : 1; return RES_OK;
    case 3: case 5: case 7: case 8: *standard = sixty ? 4 : 3; return RES_OK;
    // The one colour code that ignores the field rate: it gives 5 at 50 and at 60 fields.
    case 6: *standard = 5; return RES_OK;
    default: return RES_INVALID_ARG;
    }
}

LONG volatile* LatchedWord(VideoDecoder2Context* c) { return reinterpret_cast<LONG volatile*>(&c->LatchedStandard); }

} // namespace

ULONG Video2_LatchedStandard(VideoDecoder2Context* c) { return (ULONG)ReadAcquire(LatchedWord(c)); }

// Storing and fetching the former value is one atomic step; the supervision compares the two to
// decide whether a standard is new.
ULONG Video2_ExchangeLatchedStandard(VideoDecoder2Context* c, ULONG standard) {
    return (ULONG)InterlockedExchange(LatchedWord(c), (LONG)standard);
}

RESULT Video2_GetStandard(VideoDecoder2Context* c, ULONG* standard) {
    const RESULT result = Video2_DetectStandard(c, standard);
    // Fills the latch only while it is 0. With 3 latched, a later 4 is returned to the caller but
    // the latch stays 3 until Video2_ExchangeLatchedStandard replaces it.
    if (result == RES_OK && *standard != 0) InterlockedCompareExchange(LatchedWord(c), (LONG)*standard, 0);
    return result;
}

// Leaves the latch alone, and writes the output only on success.
RESULT Video2_DetectStandard(VideoDecoder2Context* c, ULONG* standard) {
    if (!c || !standard) return RES_NULL_ARG;
    if (!c->Core) return RES_NO_BUS_HANDLE;
    // The lock covers just the copy of the input; the core is read after its release.
    Video2_Lock(c);
    const ULONG input = c->CurrentVideoInput;
    Video2_Unlock(c);
    ULONG mode = 0;
    RESULT result = VideoCore2_PathMode(c->Core, &mode);
    if (result != RES_OK) return result;
    ULONG found = 0;
    // The composite rule needs both a core in composite mode and a composite input; if either is
    // missing, the component rule decides.
    result = mode != VIDEO_CORE2_PATH_COMPOSITE || !CompositeInput(input) ? ComponentRule(c->Core, &found)
                                                                           : CompositeRule(c->Core, &found);
    if (result != RES_OK) return result;
    *standard = found;
    return RES_OK;
}

// Groups by field rate: 0 for 60 fields, 1 for 50, then one choice for each component standard. On
// false the output is not written.
bool Video2_TimingChoice(ULONG standard, ULONG* choice) {
    switch (standard) {
    case 2: case 4: case 7: *choice = 0; return true;
    case 1: case 3: case 5: case 6: *choice = 1; return true;
    case 8: *choice = 2; return true;
    case 9: *choice = 3; return true;
    default: return false;
    }
}

RESULT Video2_RefreshOutputTiming(VideoDecoder2Context* c, bool latch) {
    ULONG standard = 0;
    RESULT result = latch ? Video2_GetStandard(c, &standard) : Video2_DetectStandard(c, &standard);
    if (result != RES_OK) return result;
    ULONG choice = 0;
    // Standard 0 ends here with RES_OK, so the stored timing outlives a loss of signal.
    if (!Video2_TimingChoice(standard, &choice)) return RES_OK;
    ULONG syncType = 0;
    if (VideoCore2_SyncTypeFlag(c->Core, &syncType) == RES_OK && syncType == 1)
        VideoCore2_ApplyTimingSet(c->Core, c->OutputTiming);
    Video2_Lock(c);
    c->OutputTiming = choice;
    Video2_Unlock(c);
    return RES_OK;
}
