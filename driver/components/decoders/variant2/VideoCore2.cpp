/*
 * Turns requests on a decoder core into register reads and writes over the bus handle held in the
 * core object. The queries build on each other: the path mode decides which status register gives
 * the lock state, and the lock state decides whether a standard or format is read at all. The
 * set-up routines replay constant tables, mostly ignoring failed writes, and then adjust single
 * fields. Forcing a standard ends by running the sharpness routine again, because the sharpness
 * code depends on the colour standard. CachedSharpness is the one member of the core object
 * changed here, and no lock is taken around the multi-step sequences.
 */
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"

namespace {

// Looks at the pointer and the bus handle only. The Open flag is not consulted, so a core with a
// bus is driven whatever Open says.
bool Ready(const VideoCore2* core) { return core && core->Bus; }

// A whole register; failures are the caller's to ignore or return.
RESULT Put(VideoCore2* core, ULONG address, ULONG value) {
    // A temporary descriptor covering the register lets plain registers use the same write routine
    // as bit fields. There is no null check here, so callers must have passed Ready or a
    // successful field read first.
    const RegisterFieldDescriptor field = Block2Register(address);
    return Block2_WriteField(core->Bus, &field, value);
}

struct RegisterValue {
    ULONG Address;
    ULONG Value;
};

void PutAll(VideoCore2* core, const RegisterValue* values, ULONG count) {
    // Writes in table order and carries on after a failed write, so one bad register does not stop
    // the rest.
    for (ULONG i = 0; i < count; ++i) Put(core, values[i].Address, values[i].Value);
}

// Colour code → colour standard and class, per field rate.
struct ColourRow {
    ULONG Code;
    ULONG Standard;
    // Class 0 clears the class bit, while 1 and 2 set it. Class 2 also changes the low mode field
    // from 2 to 1.
    ULONG Class;
};

// The same code means different things at the two rates: code 2 is standard 0 at 50 fields but
// standard 1 at 60. The rate must therefore pick the table before the code is looked up.
const ColourRow kFifty[] = {{2, 0, 0}, {3, 1, 1}, {4, 2, 0}, {5, 3, 1}, {6, 5, 2}};
const ColourRow kSixty[] = {{7, 0, 1}, {2, 1, 0}, {3, 2, 1}, {9, 3, 0}, {8, 4, 1}};

// Returns null for a code that the table does not hold, which is how a code of the other rate gets
// refused.
const ColourRow* FindColour(const ColourRow* rows, ULONG count, ULONG code) {
    for (ULONG i = 0; i < count; ++i)
        if (rows[i].Code == code) return &rows[i];
    return nullptr;
}

// Noise-reduction parameters of levels 1 to 7.
struct NoiseRow {
    ULONG Parameter0; // 0x1008
    ULONG Parameter3; // 0x1038
};

// Indexed by level minus one, since level 0 has no row. Neighbouring levels may differ in one
// parameter only: 4 and 5 share 0x19028600 and move from 2098 to 2638.
const NoiseRow kNoise[VIDEO_CORE2_MAX_NOISE_LEVEL] = {
    {0x19028100, 1082}, {0x19028200, 1082}, {0x19028400, 1082}, {0x19028600, 2098},
    {0x19028600, 2638}, {0x19028800, 2634}, {0x19028800, 3142},
};

const RegisterValue kTiming0[] = {
    {CORE2_TIMING_394, 15}, {CORE2_TIMING_390, 185}, {CORE2_TIMING_398, 61}, {CORE2_TIMING_39C, 0},
    {CORE2_TIMING_3A0, 10}, {CORE2_TIMING_3A4, 0},   {CORE2_TIMING_3A8, 32}, {CORE2_TIMING_3AC, 0},
    {CORE2_TIMING_3C0, 40}, {CORE2_TIMING_3C4, 0},   {CORE2_TIMING_3C8, 6},  {CORE2_TIMING_3CC, 2},
};
const RegisterValue kTiming1[] = {
    {CORE2_TIMING_390, 170}, {CORE2_TIMING_394, 15}, {CORE2_TIMING_398, 61}, {CORE2_TIMING_39C, 0},
    {CORE2_TIMING_3A0, 10},  {CORE2_TIMING_3A4, 0},  {CORE2_TIMING_3A8, 42}, {CORE2_TIMING_3AC, 0},
    {CORE2_TIMING_3C0, 52},  {CORE2_TIMING_3C4, 0},  {CORE2_TIMING_3C8, 1},  {CORE2_TIMING_3CC, 0},
};
// Sets 2 and 3 write four registers and set 4 only two. The other timing registers keep whatever
// an earlier set left there, so the result of these sets depends on what was applied before.
const RegisterValue kTiming2[] = {
    {CORE2_TIMING_3C0, 72}, {CORE2_TIMING_3C4, 0}, {CORE2_TIMING_3C8, 4}, {CORE2_TIMING_3CC, 4}};
const RegisterValue kTiming3[] = {
    {CORE2_TIMING_3C0, 88}, {CORE2_TIMING_3C4, 0}, {CORE2_TIMING_3C8, 212}, {CORE2_TIMING_3CC, 4}};
const RegisterValue kTiming4[] = {{CORE2_TIMING_3C8, 1}, {CORE2_TIMING_3CC, 0}};

struct TimingSet {
    const RegisterValue* Values;
    // The tables have 12, 12, 4, 4 and 2 entries, so the length has to travel with the pointer.
    ULONG Count;
};

// The position in this array is the set number callers pass, so reordering the rows changes the
// interface.
const TimingSet kTimingSets[VIDEO_CORE2_TIMING_SETS] = {
    {kTiming0, ARRAYSIZE(kTiming0)}, {kTiming1, ARRAYSIZE(kTiming1)}, {kTiming2, ARRAYSIZE(kTiming2)},
    {kTiming3, ARRAYSIZE(kTiming3)}, {kTiming4, ARRAYSIZE(kTiming4)},
};

// The field-rate dependent output parameters: (60 fields, 50 fields).
struct RateValue {
    ULONG Address;
    ULONG Sixty;
    ULONG Fifty;
};

const RateValue kRateBefore[] = {
    {CORE2_RATE_MODE, 6, 3}, {CORE2_RATE_MODE2, 0, 0}, {CORE2_RATE_LINES, 71, 81}, {CORE2_RATE_LINES2, 3, 3}};
// Written after the 0xCC fill of the rate filters, so a register touched by both ends with the
// value given here.
const RateValue kRateAfter[] = {
    {CORE2_RATE_FILTER2, 0xFF, 0xCC},
    {CORE2_RATE_FILTER3, 0xFF, 0xCF},
    {CORE2_OUTPUT_RATE0, 0x0884EF08, 0x08E4EF08},
    {CORE2_OUTPUT_RATE1, 0x35B8B, 0x36191},
};

} // namespace

RESULT VideoCore2_WriteField(VideoCore2* core, const RegisterFieldDescriptor* field, ULONG value) {
    if (!Ready(core)) return RES_NO_BUS_HANDLE;
    return Block2_WriteField(core->Bus, field, value);
}

RESULT VideoCore2_ReadField(VideoCore2* core, const RegisterFieldDescriptor* field, ULONG* value) {
    if (!Ready(core)) return RES_NO_BUS_HANDLE;
    return Block2_ReadField(core->Bus, field, value);
}

RESULT VideoCore2_Initialise(VideoCore2* core) {
    if (!Ready(core)) return RES_NO_BUS_HANDLE;
    static const RegisterValue kStart[] = {
        {CORE2_INIT, 0x88}, {CORE2_INPUT, 0x40}};
    PutAll(core, kStart, ARRAYSIZE(kStart));
    VideoCore2_WriteField(core, &kCore2LumaDelay, 0);
    static const RegisterValue kMiddle[] = {
        {CORE2_INIT2, 64}, {CORE2_SATURATION, 64}, {CORE2_STANDARD_MODE, 0x56}, {CORE2_COMPOSITE_PATH, 0xA0},
        {CORE2_CTI0, 143}, {CORE2_CTI1, 79},       {CORE2_CTI2, 0},             {CORE2_INIT3, 0xC0}};
    PutAll(core, kMiddle, ARRAYSIZE(kMiddle));
    // The last address is included, and the step of 4 moves from one 32-bit register to the next.
    for (ULONG address = CORE2_FILTER_FIRST; address <= CORE2_FILTER_LAST; address += 4) Put(core, address, 0xCC);
    // The rate mode starts at 0 and gets its working value, 6 or 3, when
    // VideoCore2_SetFieldRateOutput runs.
    static const RegisterValue kOutput[] = {
        {CORE2_RATE_MODE, 0}, {CORE2_OUT0, 6},   {CORE2_OUT1, 2},  {CORE2_OUT2, 16}, {CORE2_OUT3, 16},
        {CORE2_OUT4, 100},    {CORE2_OUT5, 60}, {CORE2_OUT6, 1},  {CORE2_OUT7, 5}};
    PutAll(core, kOutput, ARRAYSIZE(kOutput));
    VideoCore2_WriteField(core, &kCore2OutputBit3, 1);
    // These two field writes must follow the whole-register write of 0x56 in kMiddle, which would
    // overwrite them. They leave 0x46: bits 6..7 become 1 and bits 4..5 become 0.
    VideoCore2_WriteField(core, &kCore2ModeHigh, 1);
    VideoCore2_WriteField(core, &kCore2ModeMiddle, 0);
    return RES_OK;
}

// Reads the sub-mode only when the component path is selected, and shifts it up by one so that 0
// stays free for composite. Sub-mode 0 gives 1, 1 gives 2 and anything else gives 3. On a failed
// read the output is left untouched.
RESULT VideoCore2_PathMode(VideoCore2* core, ULONG* mode) {
    if (!mode) return RES_NULL_ARG;
    ULONG component = 0;
    RESULT result = VideoCore2_ReadField(core, &kCore2ComponentSelected, &component);
    if (result != RES_OK) return result;
    if (!component) {
        *mode = VIDEO_CORE2_PATH_COMPOSITE;
        return RES_OK;
    }
    ULONG subMode = 0;
    result = VideoCore2_ReadField(core, &kCore2ComponentSubMode, &subMode);
    if (result != RES_OK) return result;
    *mode = subMode == 0 ? 1 : subMode == 1 ? 2 : 3;
    return RES_OK;
}

RESULT VideoCore2_SelectComposite(VideoCore2* core) {
    // VideoCore2_PathMode looks at this field alone, so the core reports composite from here on
    // even if the second write fails.
    RESULT result = VideoCore2_WriteField(core, &kCore2ComponentSelected, 0);
    if (result != RES_OK) return result;
    return VideoCore2_WriteField(core, &kCore2CompositeSelected, 1);
}

// The first failed write ends the chain and is returned, leaving the earlier ones in force.
// Writing sub-mode 0 makes the path mode read 1 after success.
RESULT VideoCore2_SelectComponent(VideoCore2* core) {
    RESULT result = VideoCore2_WriteField(core, &kCore2ComponentSelected, 1);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2CompositeSelected, 0);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ComponentSubMode, 0);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ComponentBit1, 0);
    return result;
}

RESULT VideoCore2_LockState(VideoCore2* core, ULONG* state) {
    if (!state) return RES_NULL_ARG;
    ULONG mode = 0;
    RESULT result = VideoCore2_PathMode(core, &mode);
    if (result != RES_OK) return result;
    ULONG bits = 0;
    if (mode == VIDEO_CORE2_PATH_COMPOSITE) {
        result = VideoCore2_ReadField(core, &kCore2CompositeLock, &bits);
        if (result != RES_OK) return result;
        // Bit 0 wins over the others. Without it, bit 1 gives 0 or 1 depending on bit 2, and with
        // both bits 0 and 1 clear the state is partial lock. So 0x6 gives 0, 0x2 gives 1, and an
        // all-zero field gives 2, not "no signal".
        if (bits & 0x1) *state = VIDEO_CORE2_LOCKED;
        else if (bits & 0x2) *state = (bits & 0x4) ? 0 : 1;
        else *state = VIDEO_CORE2_PARTIAL_LOCK;
        return RES_OK;
    }
    // The component path has no partial state: bit 0 gives 3, bit 6 alone gives 1, and the rest
    // give 0.
    result = VideoCore2_ReadField(core, &kCore2ComponentStatus, &bits);
    if (result != RES_OK) return result;
    *state = (bits & 0x1) ? (ULONG)VIDEO_CORE2_LOCKED : (bits & 0x40) ? 1u : 0u;
    return RES_OK;
}

RESULT VideoCore2_LockCode(VideoCore2* core, ULONG* code) {
    if (!code) return RES_NULL_ARG;
    ULONG mode = 0;
    RESULT result = VideoCore2_PathMode(core, &mode);
    if (result != RES_OK) return result;
    ULONG raw = 0;
    if (mode == VIDEO_CORE2_PATH_COMPOSITE) {
        // The mask at the lookup keeps the index inside the table. Raw values 4 and 5 share code 0
        // with raw 0, and raw 7 gives the highest code, 5.
        static const ULONG kCodes[8] = {0, 3, 1, 4, 0, 0, 2, 5};
        result = VideoCore2_ReadField(core, &kCore2LockCode, &raw);
        if (result == RES_OK) *code = kCodes[raw & 7];
        return result;
    }
    result = VideoCore2_ReadField(core, &kCore2ComponentLockFlag, &raw);
    if (result == RES_OK) *code = raw ? 3 : 0;
    return result;
}

RESULT VideoCore2_CompositeStandard(VideoCore2* core, VideoCore2Standard* standard) {
    if (!standard) return RES_NULL_ARG;
    ULONG lock = 0;
    RESULT result = VideoCore2_LockState(core, &lock);
    if (result != RES_OK) return result;
    // Cleared before the lock test, so an unlocked core answers success with rate 0 and colour
    // class 0.
    standard->Sixty = 0;
    standard->Colour = 0;
    if (lock != VIDEO_CORE2_LOCKED && lock != VIDEO_CORE2_PARTIAL_LOCK) return RES_OK;
    ULONG sixty = 0, detected = 0;
    result = VideoCore2_ReadField(core, &kCore2CompositeSixty, &sixty);
    if (result == RES_OK) result = VideoCore2_ReadField(core, &kCore2ColourDetected, &detected);
    if (result != RES_OK) return result;
    standard->Sixty = sixty;
    // With partial lock or no detected colour the rate is still reported, but the colour system is
    // not read and the class is fixed at 1.
    if (!detected || lock == VIDEO_CORE2_PARTIAL_LOCK) {
        standard->Colour = 1;
        return RES_OK;
    }
    ULONG system = 0;
    result = VideoCore2_ReadField(core, &kCore2ColourSystem, &system);
    if (result != RES_OK) return result;
    // The colour system is translated per rate: system 1 is class 2 at 60 fields and 3 at 50. The
    // 50-field classes match the codes of kFifty, so system 5 gives class 6, and forcing code 6
    // selects standard 5.
    static const ULONG kSixtyClass[8] = {7, 2, 3, 9, 7, 0, 0, 0};
    static const ULONG kFiftyClass[8] = {2, 3, 4, 5, 0, 6, 0, 0};
    standard->Colour = sixty ? kSixtyClass[system & 7] : kFiftyClass[system & 7];
    return RES_OK;
}

// Answers on both paths: composite yields 1 for 60 fields or 2 for 50, while component yields 0 or
// 3 to 6 from the table. Without full or partial lock the format is 0 and the call still succeeds.
RESULT VideoCore2_ComponentFormat(VideoCore2* core, ULONG* format) {
    if (!format) return RES_NULL_ARG;
    ULONG lock = 0, mode = 0;
    RESULT result = VideoCore2_LockState(core, &lock);
    if (result == RES_OK) result = VideoCore2_PathMode(core, &mode);
    if (result != RES_OK) return result;
    *format = 0;
    if (lock != VIDEO_CORE2_LOCKED && lock != VIDEO_CORE2_PARTIAL_LOCK) return RES_OK;
    ULONG raw = 0;
    if (mode == VIDEO_CORE2_PATH_COMPOSITE) {
        result = VideoCore2_ReadField(core, &kCore2CompositeSixty, &raw);
        if (result == RES_OK) *format = raw ? 1 : 2;
        return result;
    }
    // Not in numeric order: raw 4 gives format 5 and raw 5 gives format 4.
    static const ULONG kFormats[8] = {0, 0, 0, 3, 5, 4, 6, 0};
    result = VideoCore2_ReadField(core, &kCore2ComponentFormat, &raw);
    if (result == RES_OK) *format = kFormats[raw & 7];
    return result;
}

RESULT VideoCore2_ForceStandard(VideoCore2* core, ULONG fieldRate, ULONG colourCode) {
    if (!Ready(core)) return RES_NO_BUS_HANDLE;
    if (fieldRate != 50 && fieldRate != 60) return VIDEO2_BAD_VALUE;
    ULONG yc = 0;
    VideoCore2_ReadField(core, &kCore2YcInput, &yc); // the same last step for every input
    const bool sixty = fieldRate == 60;
    // Goes out before the colour code is looked up, so a refused code still leaves the new rate in
    // the register.
    if (VideoCore2_WriteField(core, &kCore2ForcedSixty, sixty ? 1 : 0) != RES_OK) return VIDEO2_WRITE_FAILED;
    const ColourRow* row = sixty ? FindColour(kSixty, ARRAYSIZE(kSixty), colourCode)
                                 : FindColour(kFifty, ARRAYSIZE(kFifty), colourCode);
    if (!row) return VIDEO2_BAD_VALUE;
    RESULT result = VideoCore2_WriteField(core, &kCore2ColourStandard, row->Standard);
    // Splits the row's class over two fields. Code 6 at 50 fields has class 2 and writes 1 and 1;
    // code 3 has class 1 and writes 1 and 2; code 2 has class 0 and writes 0 and 2.
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ColourClass, row->Class == 0 ? 0 : 1);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ModeLow, row->Class == 2 ? 1 : 2);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ForcedInputBit, 0);
    if (result == RES_OK) result = VideoCore2_WriteField(core, &kCore2ForcedFlag, 1);
    if (result != RES_OK) return VIDEO2_WRITE_FAILED;
    // Has to come after the colour standard write, because the sharpness routine reads that field
    // back to choose its rule. Its own result code is returned, not VIDEO2_WRITE_FAILED.
    result = VideoCore2_SetSharpness(core, core->CachedSharpness);
    if (result != RES_OK) return result;
    return VideoCore2_WriteField(core, &kCore2ModeBit3, 0);
}

RESULT VideoCore2_SetSharpness(VideoCore2* core, ULONG value) {
    if (!Ready(core)) return RES_NO_BUS_HANDLE;
    if (value > VIDEO_CORE2_MAX_SHARPNESS) return VIDEO2_BAD_VALUE;
    ULONG effective = value;
    ULONG yc = 0;
    RESULT result = VideoCore2_ReadField(core, &kCore2YcInput, &yc);
    if (result != RES_OK) return result;
    if (!yc) {
        // On composite inputs two standard and detection combinations take a
        // softer code.
        ULONG rule = 0, standard = 0;
        result = VideoCore2_ReadField(core, &kCore2SharpnessRule, &rule);
        if (result == RES_OK) result = VideoCore2_ReadField(core, &kCore2ColourStandard, &standard);
        if (result != RES_OK) return result;
        // Lowers the value by 4 and stops at 0, since the unsigned subtraction would wrap for
        // values below 4. A value of 3 thus becomes 0 and is written as code 15.
        if ((rule == 0 && standard == 5) || (rule == 1 && standard == 3)) effective = value >= 4 ? value - 4 : 0;
    }
    // Values 0 to 7 give codes 15 down to 8, value 8 gives 0, and 9 to 15 give 7 down to 1. Each
    // value has its own code.
    const ULONG code = effective == 8 ? 0 : effective < 8 ? 15 - effective : 16 - effective;
    result = VideoCore2_WriteField(core, &kCore2Sharpness, code);
    // Keeps the requested value, not the lowered one, and only after a successful write. Caching
    // the lowered value would make repeated forcing drop 8 to 4 and then to 0.
    if (result == RES_OK) core->CachedSharpness = (UCHAR)value;
    return result;
}

RESULT VideoCore2_SetNoiseReduction(VideoCore2* core, ULONG level) {
    // Checked before the level, so without a bus even a level above 7 answers success.
    if (!Ready(core)) return RES_OK;
    if (level > VIDEO_CORE2_MAX_NOISE_LEVEL) return VIDEO2_BAD_VALUE;
    if (level == 0) {
        // Differs from the enabling word 0x2A0001C4 only in bits 6 and 7. The parameter registers
        // keep their last level.
        Put(core, CORE2_NR_ENABLE, 0x2A000104);
        return RES_OK;
    }
    const NoiseRow& row = kNoise[level - 1];
    Put(core, CORE2_NR_PARAMETER0, row.Parameter0);
    Put(core, CORE2_NR_PARAMETER3, row.Parameter3);
    Put(core, CORE2_NR_PARAMETER1, 0x50C00);
    Put(core, CORE2_NR_PARAMETER2, 8168);
    VideoCore2_WriteField(core, &kCore2NoiseReductionOn, 1);
    // Comes last, so the level's parameters are in place before the enabling word is written.
    Put(core, CORE2_NR_ENABLE, 0x2A0001C4);
    return RES_OK;
}

RESULT VideoCore2_SetFieldRateOutput(VideoCore2* core) {
    ULONG sixty = 0;
    // This read also guards the routine: a missing core or bus is returned here, before the
    // unchecked writes below.
    RESULT result = VideoCore2_ReadField(core, &kCore2CompositeSixty, &sixty);
    if (result != RES_OK) return result;
    for (const RateValue& v : kRateBefore) Put(core, v.Address, sixty ? v.Sixty : v.Fifty);
    VideoCore2_WriteField(core, &kCore2RateFlag, sixty ? 1 : 0);
    for (ULONG address = CORE2_RATE_FILTER_FIRST; address <= CORE2_RATE_FILTER_LAST; address += 4)
        Put(core, address, 0xCC);
    for (const RateValue& v : kRateAfter) Put(core, v.Address, sixty ? v.Sixty : v.Fifty);
    return RES_OK;
}

RESULT VideoCore2_ApplyTimingSet(VideoCore2* core, ULONG set) {
    if (!Ready(core) || set >= VIDEO_CORE2_TIMING_SETS) return RES_OK;
    PutAll(core, kTimingSets[set].Values, kTimingSets[set].Count);
    return RES_OK;
}

RESULT VideoCore2_SetOutputStageBit(VideoCore2* core, ULONG argument) {
    if (!core) return VIDEO2_NO_CORE;
    ULONG word = 0;
    RESULT result = VideoCore2_ReadField(core, &kCore2OutputStage, &word);
    if (result != RES_OK) return result;
    // The rest of the word is written back as read, so 0x10 becomes 0x11 for argument 2 and
    // returns to 0x10 for argument 1.
    word = argument == 1 ? (word & ~1u) : (word | 1u);
    return VideoCore2_WriteField(core, &kCore2OutputStage, word);
}

RESULT VideoCore2_SyncTypeFlag(VideoCore2* core, ULONG* flag) {
    return VideoCore2_ReadField(core, &kCore2SyncType, flag);
}
