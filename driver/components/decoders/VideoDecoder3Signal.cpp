// The variant-3 video decoder's chip side: the initialisation sequence,
// noise reduction and CTI, the signal's mode, presence, field rate, standard
// and lock, and the register blocks kept across a power-down.
#include "driver/components/decoders/VideoDecoder3.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/VideoRegisters3.h"

namespace video_decoder3 {

namespace {

// One write of a sequence.
struct RegisterValue {
    // Names the register bits to write. A byte or multi-byte descriptor replaces the whole
    // register, while a narrower field keeps the register's other bits.
    RegisterFieldDescriptor Field;
    ULONG Value;
};

// The chip's video set-up after power-up, in order.
const RegisterValue kInitialisation[] = {
    {Video3Byte(0x0796), 3},          {Video3Word(0x07B4, 4), 0x31390781}, {Video3Word(0x07B8, 2), 0xC103},
    {Video3Word(0x07BA, 3), 0x234F70}, {Video3Byte(0x07BD), 2},            {Video3Byte(0x0040), 0x12},
    {Video3Byte(0x0042), 0x76},       {Video3Byte(0x0043), 0xD4},          {Video3Byte(0x0045), 0x9A},
    {Video3Byte(0x0046), 0xE9},       {Video3Byte(0x006B), 0x28},          {Video3Byte(0x0085), 0xC1},
    {Video3Byte(0x0090), 8},          {Video3Byte(0x0098), 0x80},          {Video3Byte(0x009A), 0x80},
    {Video3Byte(0x00A0), 0x3B},       {Video3Byte(0x00A4), 0x56},          {Video3Byte(0x00E6), 0xA0},
    {Video3Byte(0x0183), 0x10},       {Video3Byte(0x0182), 2},             {Video3Byte(0x0181), 0x11},
    {Video3Byte(0x0180), 0x44},       {Video3Byte(0x0186), 0x10},          {Video3Byte(0x0185), 0x11},
    {Video3Byte(0x0184), 4},          {Video3Byte(0x0189), 0x10},          {Video3Byte(0x0188), 1},
    {Video3Byte(0x0187), 0x14},       {Video3Byte(0x018D), 0x40},          {Video3Byte(0x018C), 5},
    {Video3Byte(0x018B), 0xF0},       {Video3Byte(0x019C), 8},             {Video3Byte(0x01A1), 0x8B},
};
// 0x0430..0x0440 are all written with this value after the table above.
constexpr ULONG VBI_FIRST = 0x0430, VBI_LAST = 0x0440, VBI_VALUE = 0xCC;
// Order matters where a register appears twice, because the field entries refine bytes written
// earlier. 0x04D3 is first set to 0x10 and then has bit 3 set, giving 0x18. 0x00A4 holds 0x56 from
// the first table, and its two fields turn the upper half into 0xA, giving 0xA6. The gate entry
// stays last, so the gate opens once the rest has been written.
const RegisterValue kInitialisationTail[] = {
    {Video3Byte(0x0450), 0},          {Video3Byte(0x04D0), 6},    {Video3Byte(0x04D2), 0x42},
    {Video3Byte(0x04D3), 0x10},       {Video3Byte(0x04D4), 0x73}, {Video3Byte(0x04D5), 0x10},
    {Video3Byte(0x04D6), 0x64},       {Video3Byte(0x04D8), 0x3C}, {Video3Byte(0x04D9), 1},
    {Video3Byte(0x04DE), 5},          {Video3Byte(0x04E0), 0x2D}, {Video3Byte(0x05D6), 0x64},
    {Video3Byte(0x0540), 0xFF},       {Video3Byte(0x0541), 0xC3}, {Video3Byte(0x0542), 0xFF},
    {Video3Byte(0x0543), 0x80},       {Video3Byte(0x0544), 0x21}, {Video3Byte(0x0545), 0x60},
    {Video3Byte(0x0548), 0x0D},       {Video3Byte(0x0551), 0xC0}, {Video3Byte(0x0552), 0x3F},
    {Video3Byte(0x0553), 0x3F},       {Video3Field(0x04D3, 3, 1), 1}, {Video3Field(0x00A4, 6, 2), 2},
    {Video3Field(0x00A4, 4, 2), 2},   {kVideo3Gate, 1}, // the I2C gate open
};

// Drops each write's result, so one failed write does not stop the entries after it.
void WriteAll(const VideoDecoder3State* s, const RegisterValue* values, ULONG count) {
    for (ULONG i = 0; i < count; ++i) Write(s, values[i].Field, values[i].Value);
}

// Noise-reduction level values of levels 1..7.
constexpr ULONG kNrLevel[VIDEO_DECODER3_NR_MAX + 1] = {0, 0x19028100, 0x19028200, 0x19028400, 0x19028600,
                                                       0x19028600, 0x19028800, 0x19028800};
// Indexed by level like kNrLevel. Levels 4 and 5 share a level value and differ only here (2098
// and 2638), as do levels 6 and 7 (2634 and 3142). Entry 0 of both tables is never written.
constexpr ULONG kNrThreshold[VIDEO_DECODER3_NR_MAX + 1] = {0, 1082, 1082, 1082, 2098, 2638, 2634, 3142};
constexpr ULONG NR_MOTION = 0x50C00, NR_LIMIT = 8168;
// The two control words differ only in bits 6 and 7 (0xC0).
constexpr ULONG NR_CONTROL_ON = 0x2A0001C4, NR_CONTROL_OFF = 0x2A000104;

// The field-rate register sets: 50 fields, 60 fields.
struct FieldRateSet {
    // The members are the values that depend on the field rate. What both rates share is in the
    // constants after the two sets.
    ULONG Format, Lines, Sixty, LineA, LineB, Timing, Clock;
};
constexpr FieldRateSet kFifty = {3, 0x51, 0, 0xCC, 0xCF, 0x08E4EF08, 0x36191};
constexpr FieldRateSet kSixty = {6, 0x47, 1, 0xFF, 0xFF, 0x0884EF08, 0x35B8B};
constexpr ULONG FIELD_MODE = 3, VBI_FIELD_VALUE = 0xCC;

// Signal modes and presence values.
constexpr ULONG SIGNAL_MODE_0 = 0;
// PRESENCE_UNLOCKED comes only from the mode 0 branch of SignalPresence. DetectStandard goes on
// only with that value or PRESENCE_LOCKED.
constexpr ULONG PRESENCE_NONE = 0, PRESENCE_WEAK = 1, PRESENCE_UNLOCKED = 2, PRESENCE_LOCKED = 3;
// At most 30 waits of 10 ms, so detection can hold its caller for about 300 ms plus the register
// reads.
constexpr ULONG LOCK_WAITS = 30, LOCK_WAIT_MS = 10;
// Lock values above this are not the chip's.
constexpr ULONG LOCK_VALUE_MAX = 7;
constexpr RESULT RES_VIDEO3_BAD_LOCK_VALUE = 0x88156017;
// Lock value -> lock status.
constexpr ULONG kLockStatus[LOCK_VALUE_MAX + 1] = {0, 3, 1, 4, 0, 0, 2, 5};

// Returns 0 while the mode bit is off, otherwise 1 to 3. Callers use it to choose between two sets
// of status registers. Read results are ignored and both values start at zero, so a failed read
// that stores nothing counts as off, or as mode 1 when only the second read fails.
ULONG SignalMode(const VideoDecoder3State* s) {
    ULONG on = 0, mode = 0;
    Read(s, kVideo3SignalModeOn, &on);
    if (!on) return SIGNAL_MODE_0;
    Read(s, kVideo3SignalMode, &mode);
    // The field is two bits wide, so raw values 2 and 3 both become mode 3.
    return mode == 0 ? 1 : mode == 1 ? 2 : 3;
}

ULONG SignalPresence(const VideoDecoder3State* s) {
    ULONG a = 0, b = 0, c = 0;
    if (SignalMode(s) == SIGNAL_MODE_0) {
        Read(s, kVideo3PresenceA, &a);
        Read(s, kVideo3PresenceB, &b);
        Read(s, kVideo3PresenceC, &c);
        if (c) return PRESENCE_LOCKED;
        // Bit A matters only while B is set and C is clear. With B and C both clear the answer is
        // PRESENCE_UNLOCKED whatever A holds.
        if (b) return a ? PRESENCE_NONE : PRESENCE_WEAK;
        return PRESENCE_UNLOCKED;
    }
    Read(s, kVideo3ModePresent, &a);
    Read(s, kVideo3ModeLocked, &c);
    if (c) return PRESENCE_LOCKED;
    return a ? PRESENCE_WEAK : PRESENCE_NONE;
}

// Writes a complete set for one rate, so switching back and forth leaves no value of the other
// rate behind. Write results are ignored. DetectStandard calls it with the rate it has just read,
// ApplyFieldRateSet with the rate at the time of the call.
void ApplyFieldRate(const VideoDecoder3State* s, bool sixty) {
    const FieldRateSet& set = sixty ? kSixty : kFifty;
    Write(s, Video3Byte(VIDEO3_REG_FIELD_FORMAT), set.Format);
    Write(s, Video3Byte(VIDEO3_REG_FIELD_FORMAT2), 0);
    Write(s, Video3Byte(VIDEO3_REG_FIELD_LINES), set.Lines);
    Write(s, Video3Field(VIDEO3_REG_FIELD_MODE, 0, 4), FIELD_MODE);
    Write(s, Video3Field(VIDEO3_REG_FIELD_SIXTY, 2, 1), set.Sixty);
    // This range overlaps the one Initialise fills at 0x043D to 0x0440, and both write 0xCC there.
    for (ULONG reg = VIDEO3_REG_VBI_FIRST; reg <= VIDEO3_REG_VBI_LAST; ++reg) Write(s, Video3Byte(reg), VBI_FIELD_VALUE);
    Write(s, Video3Byte(VIDEO3_REG_VBI_LINE_A), set.LineA);
    Write(s, Video3Byte(VIDEO3_REG_VBI_LINE_B), set.LineB);
    Write(s, Video3Word(VIDEO3_REG_FIELD_TIMING, 4), set.Timing);
    Write(s, Video3Word(VIDEO3_REG_FIELD_CLOCK, 4), set.Clock);
}

// The chip's standard code for the detected standard value S.
ULONG CodeOf(ULONG standard, bool sixty) {
    // The same standard value means different things at the two rates, so the rate is part of the
    // key. Value 0 gives code 7 and then index 4 at 60 fields, but code 2 and then index 1 at 50
    // fields. Values without a case give code 0, which IndexOf turns into index 0.
    if (sixty) {
        switch (standard) {
        case 0: case 4: return 7;
        case 1: return 2;
        case 2: return 3;
        case 3: return 9;
        default: return 0;
        }
    }
    switch (standard) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 4;
    case 3: return 5;
    case 5: return 6;
    default: return 0;
    }
}

ULONG IndexOf(ULONG code, bool sixty) {
    // Several codes fold into one index, and the rate picks between neighbours: code 3 gives index
    // 4 at 60 fields and 3 at 50. Code 1 does not come from CodeOf. DetectStandard uses it when no
    // colour standard was read, giving 7 or 6.
    switch (code) {
    case 0: return 0;
    case 1: return sixty ? 7 : 6;
    case 2: case 4: case 9: return sixty ? 2 : 1;
    case 3: case 5: case 7: case 8: return sixty ? 4 : 3;
    case 6: return 5;
    default: return 0;
    }
}

// The saved blocks: first register and length, one transfer each.
struct SavedBlock {
    ULONG First;
    ULONG Length;
};
// The lengths add up to 37, which must equal VIDEO_DECODER3_SAVED_BYTES because the blocks lie
// back to back in Saved. Save and restore both walk this table, so a changed block needs the
// constant changed with it.
const SavedBlock kSavedBlocks[] = {{0x0090, 14}, {0x00A0, 5}, {0x00A8, 2}, {0x00B0, 1}, {0x00E0, 11}, {0x0101, 4}};
// The whole byte, not just the six input bits of kVideo3InputSelect, so mode bit 7 also survives a
// power-down.
constexpr RegisterFieldDescriptor kInputSelectByte = Video3Byte(VIDEO3_REG_INPUT_SELECT);

} // namespace

void Initialise(VideoDecoder3State* s) {
    WriteAll(s, kInitialisation, ARRAYSIZE(kInitialisation));
    for (ULONG reg = VBI_FIRST; reg <= VBI_LAST; ++reg) Write(s, Video3Byte(reg), VBI_VALUE);
    WriteAll(s, kInitialisationTail, ARRAYSIZE(kInitialisationTail));
}

RESULT ApplyNoiseReduction(VideoDecoder3State* s, ULONG level, bool cti) {
    if (!s->Current) return RES_NULL_ARG;
    RESULT result = RES_OK;
    // Once a write fails, the later calls do nothing, so the first failure is what the method
    // returns. Registers already written keep their new values.
    auto write = [&](const RegisterFieldDescriptor& field, ULONG value) {
        if (result == RES_OK) result = Write(s, field, value);
    };
    // Level 0 has no values to load, and the upper bound keeps the index inside both tables.
    if (level >= 1 && level <= VIDEO_DECODER3_NR_MAX) {
        write(Video3Word(VIDEO3_REG_NR_LEVEL, 4), kNrLevel[level]);
        write(Video3Word(VIDEO3_REG_NR_THRESHOLD, 4), kNrThreshold[level]);
        write(Video3Word(VIDEO3_REG_NR_MOTION, 4), NR_MOTION);
        write(Video3Word(VIDEO3_REG_NR_LIMIT, 4), NR_LIMIT);
    }
    write(Video3Byte(VIDEO3_REG_NR_START), 1);
    // Level 0 leaves the enable field as it stands and is told apart by the control word that
    // follows.
    if (level != 0) write(Video3Field(VIDEO3_REG_NR_ENABLE, 0, 2), 1);
    write(Video3Word(VIDEO3_REG_NR_CONTROL, 4), level != 0 ? NR_CONTROL_ON : NR_CONTROL_OFF);
    if (cti) {
        write(Video3Byte(VIDEO3_REG_CTI_FIRST), 39);
        write(Video3Byte(VIDEO3_REG_CTI_GAIN), 139);
        write(Video3Byte(VIDEO3_REG_CTI_CORE), 0);
        write(Video3Field(VIDEO3_REG_CTI_LIMIT, 0, 3), 0);
        write(Video3Byte(VIDEO3_REG_CTI_DELAY), 0);
        write(Video3Byte(VIDEO3_REG_CTI_ENABLE), 1);
    }
    // Written in both cases. With CTI off it is the only CTI register touched, and the others keep
    // their values.
    write(Video3Byte(VIDEO3_REG_CTI_BYPASS), cti ? 0 : 1);
    return result;
}

void ApplyFieldRateSet(VideoDecoder3State* s) {
    ULONG sixty = 0;
    // Without a known rate the current register set stays in place.
    if (Read(s, kVideo3SixtyFields, &sixty) != RES_OK) return;
    ApplyFieldRate(s, sixty != 0);
}

RESULT ReadFieldRate(VideoDecoder3State* s, ULONG* sixtyFields) {
    // Outside mode 0 the rate comes from the mode status register and nothing is written.
    if (SignalMode(s) != SIGNAL_MODE_0) return Read(s, kVideo3ModeSixty, sixtyFields);
    ULONG standard = 0;
    RESULT result = Read(s, kVideo3StandardByte, &standard);
    if (result != RES_OK) return result;
    // Tests bit 5 of the whole byte, the bit kVideo3SixtyFields describes: 0x20 set means 60
    // fields.
    const bool sixty = (standard & (1u << kVideo3SixtyFields.Shift)) != 0;
    // A query with a side effect: in mode 0 each successful read also sets both field-rate fields,
    // to 12 and 8 for 60 fields or 14 and 4 for 50. Failures of these writes are not reported.
    Write(s, kVideo3FieldRateA, sixty ? 12 : 14);
    Write(s, kVideo3FieldRateB, sixty ? 8 : 4);
    *sixtyFields = sixty ? 1 : 0;
    return RES_OK;
}

RESULT DetectStandard(VideoDecoder3State* s, ULONG input, ULONG* index) {
    // The input is only checked for range here. Detection works on the signal the chip currently
    // receives.
    if (input >= VIDEO_DECODER3_MUX_INPUTS) return RES_INVALID_ARG;
    *index = 0;
    const ULONG presence = SignalPresence(s);
    // Without a usable signal this succeeds with index 0, so callers must read index 0 as no
    // standard found, not as an error.
    if (presence != PRESENCE_UNLOCKED && presence != PRESENCE_LOCKED) return RES_OK;
    ULONG sixtyValue = 0;
    RESULT result = Read(s, kVideo3SixtyFields, &sixtyValue);
    if (result != RES_OK) return result;
    const bool sixty = sixtyValue != 0;
    // Ends early once the lock bit reads 1. A failed read counts as not locked, and running out of
    // waits is no error: detection goes on with what the chip reports.
    for (ULONG wait = 0; wait < LOCK_WAITS; ++wait) {
        ULONG locked = 0;
        if (Read(s, kVideo3PresenceC, &locked) == RES_OK && locked == 1) break;
        ComponentOs_Delay(LOCK_WAIT_MS);
    }
    ULONG colour = 0;
    Read(s, kVideo3Colour, &colour);
    ULONG code = 1;
    // Presence is the value taken before the wait. Without colour, or with an unlocked signal,
    // code stays 1 and the field-rate registers are not touched.
    if (colour != 0 && presence != PRESENCE_UNLOCKED) {
        ULONG standard = 0;
        Read(s, kVideo3StandardCode, &standard);
        ApplyFieldRate(s, sixty);
        code = CodeOf(standard, sixty);
    }
    *index = IndexOf(code, sixty);
    return RES_OK;
}

RESULT ReadLockStatus(VideoDecoder3State* s, ULONG* status) {
    *status = 0;
    ULONG value = 0;
    RESULT result;
    if (SignalMode(s) == SIGNAL_MODE_0) {
        result = Read(s, kVideo3LockValue, &value);
        if (result != RES_OK) return result;
        // The register is a full byte, so the value is checked before it indexes kLockStatus. On
        // this error the status stays 0.
        if (value > LOCK_VALUE_MAX) return RES_VIDEO3_BAD_LOCK_VALUE;
    } else {
        // A one-bit field, so it needs no range check: 0 gives status 0 and 1 gives status 3.
        result = Read(s, kVideo3ModeLock, &value);
        if (result != RES_OK) return result;
    }
    *status = kLockStatus[value];
    return RES_OK;
}

RESULT SaveBlocks(VideoDecoder3State* s) {
    const RegisterAccess* access = BusAccess(s);
    if (!access) return RES_NO_BUS_HANDLE;
    UCHAR* saved = s->Registers->Saved;
    for (const SavedBlock& block : kSavedBlocks) {
        // Each block is one transfer. A failure ends the save, leaving the remaining bytes of
        // Saved and SavedInputSelect as they were.
        RESULT result = DecoderIo_Read(access->Bus, block.First, saved, block.Length);
        if (result != RES_OK) return result;
        saved += block.Length;
    }
    return Read(s, kInputSelectByte, &s->Registers->SavedInputSelect);
}

RESULT RestoreBlocks(VideoDecoder3State* s) {
    const RegisterAccess* access = BusAccess(s);
    if (!access) return RES_NO_BUS_HANDLE;
    const UCHAR* saved = s->Registers->Saved;
    for (const SavedBlock& block : kSavedBlocks) {
        RESULT result = DecoderIo_Write(access->Bus, block.First, saved, block.Length);
        if (result != RES_OK) return result;
        saved += block.Length;
    }
    // The input selection goes back last, and only after all blocks were written without error.
    return Write(s, kInputSelectByte, s->Registers->SavedInputSelect);
}

} // namespace video_decoder3
