/*
 * Brings up the audio section of the chip and afterwards changes its levels, sources, outputs and
 * pair code one register field at a time. Callers name an instance; its record in a driver-wide
 * table holds a copy of the bus handle, and the register traffic goes through AudioCore1_Write and
 * AudioCore1_Read, which look that record up. AudioCore1_Init must therefore bind the record
 * before other register work. Output, source and selector numbers are translated through constant
 * tables, and a number without an entry is refused before the chip is touched. Sequences stop at
 * the first failing write and leave the earlier writes in the chip.
 */
#include "driver/components/decoders/variant1/AudioCore1.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/RegisterField.h"
#include "driver/components/decoders/variant1/AudioCore1Registers.h"

namespace {

AudioCore1Record g_records[DECODER_MAX_INSTANCES];

// The level fields are five bits wide, so 31 is the largest value they hold.
constexpr ULONG LEVEL_MAX = 31;
constexpr ULONG VALUE_24_BITS = 0xFFFFFF;

// The processor's program: twelve words with two revision-dependent ones,
// loaded at address 0 of bank 2, then two single words.
constexpr ULONG PROGRAM_BANK = 2;
constexpr ULONG PROGRAM_WORDS = 12;
// The zeros at these two positions of kProgram are placeholders; the loader puts the revision's
// own words there.
constexpr ULONG PROGRAM_FIRST_SLOT = 0, PROGRAM_SECOND_SLOT = 6;
constexpr ULONG kProgram[PROGRAM_WORDS] = {
    0, 0x7c00001d, 0x7c000000, 0x7fd00000, 0x7c00001e, 0x7c000000,
    0, 0x7c00001d, 0x7c000000, 0x7fd00000, 0x7c00001e, 0x7c000000,
};
struct ProgramWords {
    ULONG Revision, First, Second;
};
constexpr ProgramWords kProgramWords[] = {{2, 0x7fe012bb, 0x7fe0133f}, {4, 0x7fe012c6, 0x7fe0134a}};
struct ProcessorWord {
    ULONG Address, Data;
};
// These go to bank 0, after the loader has released the hold and left bank 2.
constexpr ProcessorWord kAfterProgram[] = {{251, 0x4000}, {254, 0x4006}};
// Revisions below 4 take one more word, addressed twice.
constexpr ULONG OLD_REVISION_ADDRESS_1 = 374, OLD_REVISION_ADDRESS_2 = 375, OLD_REVISION_DATA = 0x34004;

// One field write of a sequence. The order of an array of steps is the order on the bus.
struct Step {
    const RegisterFieldDescriptor* Field;
    ULONG Value;
};

// Runs the steps until one fails.
RESULT WriteSteps(ULONG instance, const Step* steps, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        RESULT result = AudioCore1_Write(instance, steps[i].Field, steps[i].Value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// Sets the two line input bits of 0x0794 first, then the clock enables. Bits are written one field
// at a time: 0x0518 gets the mask 0xFD (bit 1 is not written), 0x0519 gets 0x0F, 0x051A gets 0x08
// and 0x051B gets 0x3D.
RESULT PowerUp(ULONG instance) {
    const Step steps[] = {
        {&kAudio1LineInput17, 1},   {&kAudio1LineInput16, 1},   {&kAudio1Clock0518Bits32, 3},
        {&kAudio1Clock0518Bit0, 1}, {&kAudio1Clock0518Bit4, 1}, {&kAudio1Clock0518Bit5, 1},
        {&kAudio1Clock0518Bit6, 1}, {&kAudio1Clock0518Bit7, 1}, {&kAudio1Clock0519Bit0, 1},
        {&kAudio1Clock0519Bit1, 1}, {&kAudio1Clock0519Bit2, 1}, {&kAudio1Clock0519Bit3, 1},
        {&kAudio1Clock051ABit3, 1}, {&kAudio1Clock051BBit0, 1}, {&kAudio1Clock051BBit2, 1},
        {&kAudio1Clock051BBit5, 1}, {&kAudio1Clock051BBit4, 1}, {&kAudio1Clock051BBit3, 1},
    };
    return WriteSteps(instance, steps, ARRAYSIZE(steps));
}

// The set's revision, read from the chip when the set has none.
RESULT Revision(ULONG instance, AudioDefaultSet* set) {
    // A revision given by the caller is taken as it is, without reading the chip.
    if (set->Revision != 0) return RES_OK;
    ULONG word = 0;
    // A failed read gives the same code as an unknown revision word; the bus's own code is not
    // passed on. In both cases the set keeps revision 0.
    if (AudioCore1_Read(instance, &kAudio1Revision, &word) != RES_OK) return AUDIO_CORE1_UNKNOWN_VALUE;
    switch (word) {
    case AUDIO_REVISION_WORD_2: set->Revision = 2; return RES_OK;
    case AUDIO_REVISION_WORD_1: set->Revision = 1; return RES_OK;
    case AUDIO_REVISION_WORD_4: set->Revision = 4; return RES_OK;
    default: return AUDIO_CORE1_UNKNOWN_VALUE;
    }
}

// Pairs fields[i] with values[i], so the set's bytes must follow the order of the field table. The
// standard set's 0x07A8 bytes {0, 7, 1, 1, 0x4f, 0, 9} put 7 in bits 4:0, 1 in bit 15, 1 in bits
// 12:8, 0x4f in bits 23:16 and 9 in bits 27:24, which makes 0x094F8107 when the remaining bits are
// zero.
RESULT WriteGroup(ULONG instance, const RegisterFieldDescriptor* fields, const UCHAR* values, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        RESULT result = AudioCore1_Write(instance, &fields[i], values[i]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

RESULT WriteDefaults(ULONG instance, const AudioDefaultSet* set) {
    const Step steps[] = {
        {&kAudio1PairCodeHigh, set->PairCodeHigh},      {&kAudio1PairCode, set->PairCode},
        {&kAudio1Control790Bit2, set->Control790Bit2},   {&kAudio1Control790Bit13, set->Control790Bit13},
        {&kAudio1Control790Bit12, set->Control790Bit12}, {&kAudio1Clock7AE, set->Clock7AE},
        {&kAudio1DelayValue, set->Delay},                {&kAudio1Clock7B1, set->Clock7B1},
        {&kAudio1DelayMode, set->DelayMode},
    };
    RESULT result = WriteSteps(instance, steps, ARRAYSIZE(steps));
    // The count comes from the field table, so the set's array must have at least as many bytes as
    // the table has fields.
    if (result == RES_OK) result = WriteGroup(instance, kAudio1Clock7A8, set->Clock7A8, ARRAYSIZE(kAudio1Clock7A8));
    if (result == RES_OK) result = WriteGroup(instance, kAudio1Clock7AC, set->Clock7AC, ARRAYSIZE(kAudio1Clock7AC));
    if (result == RES_OK) result = WriteGroup(instance, kAudio1Clock7B4, set->Clock7B4, ARRAYSIZE(kAudio1Clock7B4));
    if (result == RES_OK) result = WriteGroup(instance, kAudio1Clock7B8, set->Clock7B8, ARRAYSIZE(kAudio1Clock7B8));
    return result;
}

// The data write must follow the second address write: the word is meant for bank 0, and the
// address register holds 375 by then. The last two steps clear bits 20:5 of 0x064C.
RESULT WriteOldRevisionWord(ULONG instance) {
    const Step steps[] = {
        {&kAudio1ProcessorEnable, 0},
        {&kAudio1ProcessorBank, 0},
        {&kAudio1ProcessorAddress, OLD_REVISION_ADDRESS_1},
        {&kAudio1ProcessorAddress, OLD_REVISION_ADDRESS_2},
        {&kAudio1ProcessorData, OLD_REVISION_DATA},
        {&kAudio1Init064CLow, 0},
        {&kAudio1Init064CHigh, 0},
    };
    return WriteSteps(instance, steps, ARRAYSIZE(steps));
}

// An output's source and mode fields by its mask bit.
struct OutputFields {
    ULONG Output;
    const RegisterFieldDescriptor* Source;
    const RegisterFieldDescriptor* Mode;
};

// There is no entry for 21, so that output is refused.
constexpr OutputFields kOutputs[] = {
    {20, &kAudio1Output20Source, &kAudio1Output20Mode}, {22, &kAudio1Output22Source, &kAudio1Output22Mode},
    {23, &kAudio1Output23Source, &kAudio1Output23Mode}, {24, &kAudio1Output24Source, &kAudio1Output24Mode},
    {25, &kAudio1Output25Source, &kAudio1Output25Mode},
};

// The output field's value of a source.
bool SourceField(ULONG source, ULONG* field) {
    switch (source) {
    case 3: *field = 0; return true;
    case 4: *field = 4; return true;
    case 5: *field = 1; return true;
    case 6: *field = 2; return true;
    case 7: *field = 3; return true;
    default: return false;
    }
}

// The pair (A, B) of an input source value.
bool PairOf(ULONG value, ULONG* a, ULONG* b) {
    if (value <= 5 || value == 10 || value == 11) {
        *a = *b = value;
        return true;
    }
    switch (value) {
    case 20: *a = 0; *b = 1; return true;
    case 22: *a = 2; *b = 3; return true;
    case 23: *a = 4; *b = 5; return true;
    case 24: *a = 6; *b = 7; return true;
    case 25: *a = 8; *b = 9; return true;
    case 26: *a = *b = 6; return true;
    case 27: *a = *b = 7; return true;
    case 28: *a = *b = 8; return true;
    case 29: *a = *b = 9; return true;
    default: return false;
    }
}

struct PairFields {
    ULONG Selector;
    const RegisterFieldDescriptor* A;
    const RegisterFieldDescriptor* B; // null: A alone
};

// Selectors 14 and 15 reach the two halves of pair 18 separately, so setting 18 overwrites what
// they wrote. Through them only the first number of a pair is used: selector 15 with value 20
// writes 0 and drops the 1.
constexpr PairFields kPairFields[] = {
    {14, &kAudio1Pair18A, nullptr},        {15, &kAudio1Pair18B, nullptr},
    {16, &kAudio1Pair16A, &kAudio1Pair16B}, {17, &kAudio1Pair17A, &kAudio1Pair17B},
    {18, &kAudio1Pair18A, &kAudio1Pair18B}, {19, &kAudio1Pair19A, &kAudio1Pair19B},
    {20, &kAudio1Pair20A, &kAudio1Pair20B},
};

// The halves (first, second) of the channel pair codes 0..7.
constexpr UCHAR kPairHalves[8][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {0, 0}};

// Indexed by AudioLevelKind, so the order must match that enumeration.
const RegisterFieldDescriptor* const kLevelFields[AUDIO_LEVEL_KINDS] = {
    &kAudio1DecoderLevel, &kAudio1MonoLevel, &kAudio1NicamLevel, &kAudio1SapLevel, &kAudio1AdcLevel};

} // namespace

// Bytes 29..52 (the clock groups) in the order kAudio1Clock7A8 and its
// sisters list their fields.
const AudioDefaultSet AUDIO_DEFAULT_SET_STANDARD = {
    0x106, 4, 0, 1, 1, 0x231188, 0x22d828, 2, 2, {0, 0}, 0x40104, {0, 0, 0, 0}, 0,
    {0, 7, 1, 1, 0x4f, 0, 9}, {0x1f, 1, 0, 0, 1}, {1, 1, 0, 7, 0x35, 3, 1}, {3, 0, 0, 0, 1}, {0, 0, 0},
};

// Its standard word 0x40111 differs from the standard set's 0x40104 in the low bits: mode 1 and
// code 4 instead of mode 0 and code 1, with the tuner source bit set in both.
const AudioDefaultSet AUDIO_DEFAULT_SET_32110 = {
    0x106, 4, 0, 1, 1, 0x1ad720, 0x1acb60, 2, 2, {0, 0}, 0x40111, {0, 0, 0, 0}, 0,
    {1, 0, 1, 1, 0x48, 0, 9}, {0x1f, 0, 0, 0, 1}, {1, 1, 0, 7, 0x26, 3, 1}, {3, 0, 0, 0, 1}, {0, 0, 0},
};

// The sets are constant, while AudioCore1_Init stores the revision it reads in the set it is
// given, so a caller has to pass it a writable copy.
const AudioDefaultSet* AudioCore1_DefaultSetFor(ULONG configId) {
    return configId == DECODER_CONFIG_ID ? &AUDIO_DEFAULT_SET_32110 : &AUDIO_DEFAULT_SET_STANDARD;
}

AudioCore1Record* AudioCore1_Record(ULONG instance) {
    return instance < DECODER_MAX_INSTANCES ? &g_records[instance] : nullptr;
}

// Clears the bus pointers as well, so an instance needs AudioCore1_Init again before its next
// register access.
void AudioCore1_ResetRecords() { RtlZeroMemory(g_records, sizeof(g_records)); }

RESULT AudioCore1_Write(ULONG instance, const RegisterFieldDescriptor* field, ULONG value) {
    AudioCore1Record* record = AudioCore1_Record(instance);
    if (!record) return AUDIO_CORE1_BAD_INSTANCE;
    return RegisterField_Write(record->Bus, 0, field, &value);
}

RESULT AudioCore1_Read(ULONG instance, const RegisterFieldDescriptor* field, ULONG* value) {
    AudioCore1Record* record = AudioCore1_Record(instance);
    if (!record) return AUDIO_CORE1_BAD_READ;
    if (!value) return AUDIO_CORE1_NULL_OUTPUT;
    return RegisterField_Read(record->Bus, 0, field, value);
}

// The first 0 makes sure that the 1 is a rising edge whatever the bit held before.
RESULT AudioCore1_Restart(ULONG instance) {
    const Step steps[] = {{&kAudio1Restart, 0}, {&kAudio1Restart, 1}, {&kAudio1Restart, 0}};
    return WriteSteps(instance, steps, ARRAYSIZE(steps));
}

// Writes the address once and relies on the data register to advance it, so the twelve words land
// at 0 to 11 of bank 2. The hold bit is set before the first word and released after the last.
// Another revision than 1, 2 or 4 is refused before any write.
RESULT AudioCore1_LoadProcessor(ULONG instance, ULONG revision) {
    if (revision == 1) return RES_OK;
    const ProgramWords* words = nullptr;
    for (const ProgramWords& entry : kProgramWords)
        if (entry.Revision == revision) words = &entry;
    if (!words) return AUDIO_CORE1_UNKNOWN_VALUE;
    const Step start[] = {{&kAudio1ProcessorHold, 1},
                          {&kAudio1ProcessorEnable, 0},
                          {&kAudio1ProcessorBank, PROGRAM_BANK},
                          {&kAudio1ProcessorAddress, 0}};
    RESULT result = WriteSteps(instance, start, ARRAYSIZE(start));
    for (ULONG i = 0; i < PROGRAM_WORDS && result == RES_OK; ++i) {
        ULONG word = kProgram[i];
        if (i == PROGRAM_FIRST_SLOT) word = words->First;
        if (i == PROGRAM_SECOND_SLOT) word = words->Second;
        result = AudioCore1_Write(instance, &kAudio1ProcessorData, word);
    }
    const Step end[] = {{&kAudio1ProcessorHold, 0}, {&kAudio1ProcessorBank, 0}};
    if (result == RES_OK) result = WriteSteps(instance, end, ARRAYSIZE(end));
    for (const ProcessorWord& word : kAfterProgram) {
        if (result == RES_OK) result = AudioCore1_Write(instance, &kAudio1ProcessorAddress, word.Address);
        if (result == RES_OK) result = AudioCore1_Write(instance, &kAudio1ProcessorData, word.Data);
    }
    return result;
}

// The record keeps the pointer to the caller's set, so the set must outlive the record's use. The
// bus table is copied and may go away, but what its Context points to must stay.
RESULT AudioCore1_Init(ULONG instance, HalBusFunctionTable* bus, AudioDefaultSet* set) {
    AudioCore1Record* record = AudioCore1_Record(instance);
    if (!record) return AUDIO_CORE1_BAD_INSTANCE;
    if (!bus) return AUDIO_CORE1_NULL_OUTPUT;
    // This runs before the copy, so bus must not be this record's own BusCopy. It also drops
    // Ready, which stays 0 if a later step fails.
    RtlZeroMemory(record, sizeof(*record));
    record->BusCopy = *bus;
    record->Bus = &record->BusCopy;
    // Without a set of its own the core works on the standard set; the
    // revision it finds is then not kept.
    AudioDefaultSet standard = AUDIO_DEFAULT_SET_STANDARD;
    // Stored before the local set replaces a null one; the other way round the record would point
    // at a local after the return.
    record->Defaults = set;
    if (!set) set = &standard;

    RESULT result = PowerUp(instance);
    if (result == RES_OK) result = Revision(instance, set);
    if (result == RES_OK) result = WriteDefaults(instance, set);
    if (result == RES_OK && set->Revision != 1) result = AudioCore1_LoadProcessor(instance, set->Revision);
    // Includes revision 1, which gets this word although it takes no program.
    if (result == RES_OK && set->Revision < 4) result = WriteOldRevisionWord(instance);
    const Step end[] = {{&kAudio1StandardWord, set->Standard & VALUE_24_BITS},
                        {&kAudio1Init0680, 0},
                        {&kAudio1Outputs0684Init, 7}};
    if (result == RES_OK) result = WriteSteps(instance, end, ARRAYSIZE(end));
    // The pulse comes after the standard word, because that write covers the restart bit too.
    if (result == RES_OK) result = AudioCore1_Restart(instance);
    if (result == RES_OK) record->Ready = 1;
    return result;
}

RESULT AudioCore1_SetLevel(ULONG instance, ULONG kind, ULONG value) {
    if (kind >= AUDIO_LEVEL_KINDS || value > LEVEL_MAX) return RES_INVALID_ARG;
    return AudioCore1_Write(instance, kLevelFields[kind], value);
}

// Output 22 with source 5 writes 1 to bits 12:8 of 0x0684, then 0 to its mode in bits 15:13.
RESULT AudioCore1_SetOutputSource(ULONG instance, ULONG output, ULONG source) {
    const OutputFields* fields = nullptr;
    for (const OutputFields& entry : kOutputs)
        if (entry.Output == output) fields = &entry;
    ULONG value = 0;
    if (!fields || !SourceField(source, &value)) return AUDIO_CORE1_UNKNOWN_VALUE;
    RESULT result = AudioCore1_Write(instance, fields->Source, value);
    if (result == RES_OK) result = AudioCore1_Write(instance, fields->Mode, 0);
    return result;
}

// Selector 16 with value 22 writes 2 to bits 5:0 and 3 to bits 11:6 of 0x0690, which together make
// 0xC2.
RESULT AudioCore1_SetInputSource(ULONG instance, ULONG selector, ULONG value) {
    const PairFields* fields = nullptr;
    for (const PairFields& entry : kPairFields)
        if (entry.Selector == selector) fields = &entry;
    ULONG a = 0, b = 0;
    if (!fields || !PairOf(value, &a, &b)) return AUDIO_CORE1_UNKNOWN_VALUE;
    RESULT result = AudioCore1_Write(instance, fields->A, a);
    if (result == RES_OK && fields->B) result = AudioCore1_Write(instance, fields->B, b);
    return result;
}

// Of the nine pairs of halves 0 to 2, (1, 1) is the one without a code.
ULONG AudioCore1_PairCode(ULONG first, ULONG second) {
    for (ULONG code = 0; code < ARRAYSIZE(kPairHalves); ++code)
        if (kPairHalves[code][0] == first && kPairHalves[code][1] == second) return code;
    return AUDIO_PAIR_NONE;
}

// Code 4 is (2, 0); with the second half replaced by 1 it becomes (2, 1), code 5. Code 3 is (1,
// 2); the same change would give (1, 1), so 3 is returned.
ULONG AudioCore1_ReplaceHalf(ULONG code, ULONG half, ULONG value) {
    if (code >= ARRAYSIZE(kPairHalves) || half > 1) return code;
    ULONG halves[2] = {kPairHalves[code][0], kPairHalves[code][1]};
    halves[half] = value;
    const ULONG replaced = AudioCore1_PairCode(halves[0], halves[1]);
    return replaced == AUDIO_PAIR_NONE ? code : replaced;
}

// A replacement without a code still writes the old code back and returns success, so the result
// does not tell whether the half changed.
RESULT AudioCore1_SetPairHalf(ULONG instance, ULONG half, ULONG value) {
    ULONG code = 0;
    RESULT result = AudioCore1_Read(instance, &kAudio1PairCode, &code);
    if (result != RES_OK) return result;
    return AudioCore1_Write(instance, &kAudio1PairCode, AudioCore1_ReplaceHalf(code, half, value));
}
