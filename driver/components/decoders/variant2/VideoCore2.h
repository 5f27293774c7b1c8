// The video core of the variant-2 decoder block, as the variant-2 video
// decoder and its supervision drive it: a small core object (the chip's bus
// handle, an open flag and the last requested sharpness) and the register
// sequences run on it — initialisation, composite or component path, lock
// and standard detection, forcing a standard, the sharpness code, noise
// reduction, the field-rate dependent output parameters and the output
// timing sets.
//
// Every operation answers 6 for a missing core object or bus handle, except
// the noise-reduction set and the timing sets (they then write nothing and
// answer 0) and the output-stage bit (0x88156006 without a core object).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct RegisterFieldDescriptor;

constexpr UCHAR VIDEO_CORE2_DEFAULT_SHARPNESS = 8;
constexpr ULONG VIDEO_CORE2_MAX_SHARPNESS = 15;
constexpr ULONG VIDEO_CORE2_MAX_NOISE_LEVEL = 7;
constexpr ULONG VIDEO_CORE2_TIMING_SETS = 5;

struct VideoCore2 {
    HalBusFunctionTable* Bus; // the chip's bus handle, set at the decoder's Open
    ULONG Open;               // 1 between the decoder's Open and Close
    UCHAR CachedSharpness;    // the last requested sharpness (8 after Open)
};

// Path modes: 0 composite; 1, 2, 3 the component path's sub-modes 0, 1, other.
enum : ULONG {
    VIDEO_CORE2_PATH_COMPOSITE = 0,
};

// Lock states 0..3: 3 locked, 2 signal without full lock (see the .cpp).
enum : ULONG {
    VIDEO_CORE2_LOCKED = 3,
    VIDEO_CORE2_PARTIAL_LOCK = 2,
};

// The composite path's standard: field-rate flag and colour class.
struct VideoCore2Standard {
    ULONG Sixty;  // 1: 60 fields per second
    ULONG Colour; // colour class 0..9 (0 none, 1 colour not detected)
};

RESULT VideoCore2_WriteField(VideoCore2* core, const RegisterFieldDescriptor* field, ULONG value);
RESULT VideoCore2_ReadField(VideoCore2* core, const RegisterFieldDescriptor* field, ULONG* value);

// The core's start-up values; write failures are ignored.
RESULT VideoCore2_Initialise(VideoCore2* core);
RESULT VideoCore2_PathMode(VideoCore2* core, ULONG* mode);
RESULT VideoCore2_SelectComposite(VideoCore2* core);
RESULT VideoCore2_SelectComponent(VideoCore2* core);
RESULT VideoCore2_LockState(VideoCore2* core, ULONG* state);
// The lock code 0..5 that the video decoder reports as its lock status.
RESULT VideoCore2_LockCode(VideoCore2* core, ULONG* code);
RESULT VideoCore2_CompositeStandard(VideoCore2* core, VideoCore2Standard* standard);
// Component format 0..6 (0 none).
RESULT VideoCore2_ComponentFormat(VideoCore2* core, ULONG* format);
// Forces a standard: field rate 50 or 60 and a colour code of that rate's
// table; 0x88156009 for another code (after the field rate was written),
// 0x88156018 for a failed write.
RESULT VideoCore2_ForceStandard(VideoCore2* core, ULONG fieldRate, ULONG colourCode);
// Writes the sharpness code of a value 0..15 (0x88156009 above) and caches
// the value.
RESULT VideoCore2_SetSharpness(VideoCore2* core, ULONG value);
// Noise-reduction level 0 (off) to 7; write failures are not reported.
RESULT VideoCore2_SetNoiseReduction(VideoCore2* core, ULONG level);
// The output parameters of the detected field rate; a failed read of the
// rate is returned, write failures are not.
RESULT VideoCore2_SetFieldRateOutput(VideoCore2* core);
// Output timing set 0..4; other numbers write nothing.
RESULT VideoCore2_ApplyTimingSet(VideoCore2* core, ULONG set);
// 0x33F4 bit 0: cleared for argument 1, set for any other.
RESULT VideoCore2_SetOutputStageBit(VideoCore2* core, ULONG argument);
RESULT VideoCore2_SyncTypeFlag(VideoCore2* core, ULONG* flag);
