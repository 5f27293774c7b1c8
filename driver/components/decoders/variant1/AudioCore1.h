// The audio core of the variant-1 chip: the register work behind the
// variant-1 audio decoder. One record per audio decoder instance in a
// driver-wide table of 15; AudioCore1_Init binds the record to a copy of the
// chip's bus handle and loads a default register set, and the decoder's
// other register work goes through the record's copy.
//
// Results: 0; 0x881f3005 instance above 14 (writes); 0x881f3009 instance
// above 14 (reads) or a bad selector; 0x881f3013 a value the chip does not
// know (revision, source, pair value); 0x881f3028 null bus or output;
// 0x881f3801 value out of range; 9 a level above 31; or the register layer's
// and the bus's own codes.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/hal/HalTables.h"

struct RegisterFieldDescriptor;

enum : ULONG {
    AUDIO_CORE1_BAD_INSTANCE = 0x881f3005,
    AUDIO_CORE1_BAD_READ = 0x881f3009,
    AUDIO_CORE1_UNKNOWN_VALUE = 0x881f3013,
    AUDIO_CORE1_NULL_OUTPUT = 0x881f3028,
    AUDIO_CORE1_OUT_OF_RANGE = 0x881f3801,
};

// A 56-byte block of register defaults, little-endian.
struct AudioDefaultSet {
    ULONG PairCodeHigh;  // 0x78c bits 31:21
    UCHAR PairCode;      // 0x78c bits 18:16
    UCHAR Control790Bit2;
    UCHAR Control790Bit12;
    UCHAR Control790Bit13;
    ULONG Clock7AE;      // 0x7ae bits 21:0
    ULONG Delay;         // 0x7ba bits 21:0
    UCHAR Clock7B1;      // 0x7b1 bits 7:4
    UCHAR DelayMode;     // 0x7ba bits 26:24
    UCHAR Unused18[2];
    ULONG Standard;      // the whole of 0x658
    UCHAR Unused24[4];
    UCHAR Revision;      // chip revision 1, 2 or 4; 0: read from the chip
    UCHAR Clock7A8[7];   // the fields of kAudio1Clock7A8, in order
    UCHAR Clock7AC[5];
    UCHAR Clock7B4[7];
    UCHAR Clock7B8[5];
    UCHAR Unused53[3];
};

static_assert(sizeof(AudioDefaultSet) == 56, "a 56-byte block");
static_assert(offsetof(AudioDefaultSet, Clock7AE) == 8, "0x7ae at byte 8");
static_assert(offsetof(AudioDefaultSet, Clock7B1) == 16, "0x7b1 at byte 16");
static_assert(offsetof(AudioDefaultSet, Standard) == 20, "0x658 at byte 20");
static_assert(offsetof(AudioDefaultSet, Revision) == 28, "revision at byte 28");
static_assert(offsetof(AudioDefaultSet, Clock7AC) == 36, "0x7ac at byte 36");
static_assert(offsetof(AudioDefaultSet, Clock7B8) == 48, "0x7b8 at byte 48");

// The standard set and the set of configuration 32110.
extern const AudioDefaultSet AUDIO_DEFAULT_SET_STANDARD;
extern const AudioDefaultSet AUDIO_DEFAULT_SET_32110;
const AudioDefaultSet* AudioCore1_DefaultSetFor(ULONG configId);

struct AudioCore1Record {
    ULONG Ready;
    HalBusFunctionTable BusCopy;  // the chip's bus handle's four entries
    HalBusFunctionTable* Bus;     // &BusCopy once bound
    AudioDefaultSet* Defaults;
};

// Chip revision words of 0x630 and the revision numbers they stand for.
constexpr ULONG AUDIO_REVISION_WORD_1 = 0xc12201, AUDIO_REVISION_WORD_2 = 0xa22011,
                AUDIO_REVISION_WORD_4 = 0xdc2021;

// The instance's record; null above 14.
AudioCore1Record* AudioCore1_Record(ULONG instance);
void AudioCore1_ResetRecords();

// Binds the record to the bus and brings the audio section up with the set
// (the standard set for null): power-up clocks, the revision (read when the
// set has none; stored in it), the set's registers, the processor's program
// and the restart pulse. Stops at the first failure.
RESULT AudioCore1_Init(ULONG instance, HalBusFunctionTable* bus, AudioDefaultSet* set);
// Loads the processor's program for revisions 2 and 4 (nothing for 1).
RESULT AudioCore1_LoadProcessor(ULONG instance, ULONG revision);

RESULT AudioCore1_Write(ULONG instance, const RegisterFieldDescriptor* field, ULONG value);
RESULT AudioCore1_Read(ULONG instance, const RegisterFieldDescriptor* field, ULONG* value);
// 0x658 bit 7 written 0, 1, 0.
RESULT AudioCore1_Restart(ULONG instance);

// Levels of 0x678 and 0x67c, by kind; a value above 31 is refused with 9.
enum AudioLevelKind : ULONG {
    AUDIO_LEVEL_DECODER = 0,
    AUDIO_LEVEL_MONO = 1,
    AUDIO_LEVEL_NICAM = 2,
    AUDIO_LEVEL_SAP = 3,
    AUDIO_LEVEL_ADC = 4,
    AUDIO_LEVEL_KINDS = 5,
};
RESULT AudioCore1_SetLevel(ULONG instance, ULONG kind, ULONG value);

// Outputs 20, 22, 23, 24 and 25 by their mask bits 0, 2, 3, 4 and 5.
constexpr ULONG AUDIO_OUTPUT_MASK_BITS = 6;
// Connects an output to a source (3 to 7) and clears its mode field.
RESULT AudioCore1_SetOutputSource(ULONG instance, ULONG output, ULONG source);
// Input source selectors 14 to 20 take a pair value (0..5, 10, 11, 20,
// 22..29).
RESULT AudioCore1_SetInputSource(ULONG instance, ULONG selector, ULONG value);

// Channel pair codes of 0x78c: a pair of halves, each 0..2.
constexpr ULONG AUDIO_PAIR_NONE = 0xFFFFFFFF;
// The code of a pair; AUDIO_PAIR_NONE for a pair without one.
ULONG AudioCore1_PairCode(ULONG first, ULONG second);
// The code with one half (0 first, 1 second) replaced; the code itself when
// the new pair has none.
ULONG AudioCore1_ReplaceHalf(ULONG code, ULONG half, ULONG value);
// Reads the code, replaces the half and writes it back.
RESULT AudioCore1_SetPairHalf(ULONG instance, ULONG half, ULONG value);
