// Registers of the variant-1 chip's audio section: 24-bit registers of the
// audio page (0x0604..0x06C8, reached through the chip's mailbox), 32-bit
// registers of the audio processor (0x0780..0x07BA) and the 8-bit clock
// enables 0x0518..0x051B; all least significant byte first. Each field is
// named with its register, shift and width.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

// The addresses count bytes, and some 32-bit registers overlap: an access at 0x07AC spans 0x07AC
// to 0x07AF and so takes in the low half of 0x07AE, and one at 0x07B8 takes in the low half of
// 0x07BA. A write to a field of one must keep the neighbour's bits.
enum : ULONG {
    AUDIO1_REG_CLOCK_0518 = 0x0518,
    AUDIO1_REG_CLOCK_0519 = 0x0519,
    AUDIO1_REG_CLOCK_051A = 0x051A,
    AUDIO1_REG_CLOCK_051B = 0x051B,
    AUDIO1_REG_STATUS = 0x0604,         // detected standard and status bits
    AUDIO1_REG_LEVEL_STATUS = 0x061C,
    AUDIO1_REG_CARRIER_OFFSET = 0x0620,
    AUDIO1_REG_CARRIER_LEVEL = 0x0628,
    AUDIO1_REG_REVISION = 0x0630,
    // Initialisation clears bits 20:5 of this register on chips below revision 4.
    AUDIO1_REG_INIT_064C = 0x064C,
    AUDIO1_REG_STANDARD = 0x0658,       // standard mode, mask or code, restart, tuner source
    AUDIO1_REG_OUTPUT_CLOCK = 0x0660,
    AUDIO1_REG_CHANNEL_SOURCES = 0x0674,
    AUDIO1_REG_LEVELS = 0x0678,
    AUDIO1_REG_ADC_LEVEL = 0x067C,
    AUDIO1_REG_INIT_0680 = 0x0680,
    AUDIO1_REG_OUTPUTS_20_22 = 0x0684,
    AUDIO1_REG_OUTPUTS_23_25 = 0x0688,
    AUDIO1_REG_INPUT_PAIRS_16_17 = 0x0690,
    // Selectors 14 and 15 also write here, each one half of pair 18.
    AUDIO1_REG_INPUT_PAIRS_18_19 = 0x0694,
    AUDIO1_REG_INPUT_PAIRS_20 = 0x0698,
    AUDIO1_REG_MUTE = 0x069C,
    AUDIO1_REG_ROUTE = 0x06A0,
    AUDIO1_REG_ROUTE_LEVEL = 0x06A4,    // route bits 1 and 2, level index
    AUDIO1_REG_VOLUME = 0x06AC,
    AUDIO1_REG_TONE = 0x06B8,
    // Also holds the processor's hold bit, bit 9, which is set while the program is loaded.
    AUDIO1_REG_DETECTION = 0x0784,
    AUDIO1_REG_PAIR_CODE = 0x078C,
    AUDIO1_REG_CONTROL_790 = 0x0790,
    AUDIO1_REG_OUTPUT_SELECT = 0x0794,
    AUDIO1_REG_PROCESSOR_ADDRESS = 0x07A0, // address, bank, enable
    // The program loader depends on this: it sets address 0 once and then writes twelve words in a
    // row.
    AUDIO1_REG_PROCESSOR_DATA = 0x07A4,    // each write advances the address
    AUDIO1_REG_CLOCK_7A8 = 0x07A8,
    AUDIO1_REG_CLOCK_7AC = 0x07AC,
    AUDIO1_REG_CLOCK_7AE = 0x07AE,
    // This byte is the top one of the 32-bit access at 0x07AE.
    AUDIO1_REG_CLOCK_7B1 = 0x07B1,
    AUDIO1_REG_CLOCK_7B4 = 0x07B4,
    AUDIO1_REG_CLOCK_7B8 = 0x07B8,
    AUDIO1_REG_DELAY = 0x07BA,
};

// Register sizes and access in the field flags.
constexpr UCHAR AUDIO1_8 = 0x01, AUDIO1_24 = 0x03, AUDIO1_24_RO = 0x83, AUDIO1_32 = 0x04;

// Clock enables written at power-up.
constexpr RegisterFieldDescriptor kAudio1Clock0518Bit0 = {AUDIO1_REG_CLOCK_0518, 0, 1, AUDIO1_8};
// The name means bits 3 down to 2, not a width of 32. Power-up writes 3, which sets both and adds
// 0x0C to the register.
constexpr RegisterFieldDescriptor kAudio1Clock0518Bits32 = {AUDIO1_REG_CLOCK_0518, 2, 2, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0518Bit4 = {AUDIO1_REG_CLOCK_0518, 4, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0518Bit5 = {AUDIO1_REG_CLOCK_0518, 5, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0518Bit6 = {AUDIO1_REG_CLOCK_0518, 6, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0518Bit7 = {AUDIO1_REG_CLOCK_0518, 7, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0519Bit0 = {AUDIO1_REG_CLOCK_0519, 0, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0519Bit1 = {AUDIO1_REG_CLOCK_0519, 1, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0519Bit2 = {AUDIO1_REG_CLOCK_0519, 2, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock0519Bit3 = {AUDIO1_REG_CLOCK_0519, 3, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock051ABit3 = {AUDIO1_REG_CLOCK_051A, 3, 1, AUDIO1_8};
// Power-up writes bits 0, 2, 5, 4 and 3 of this register, in that order; bit 1 has no field here.
constexpr RegisterFieldDescriptor kAudio1Clock051BBit0 = {AUDIO1_REG_CLOCK_051B, 0, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock051BBit2 = {AUDIO1_REG_CLOCK_051B, 2, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock051BBit3 = {AUDIO1_REG_CLOCK_051B, 3, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock051BBit4 = {AUDIO1_REG_CLOCK_051B, 4, 1, AUDIO1_8};
constexpr RegisterFieldDescriptor kAudio1Clock051BBit5 = {AUDIO1_REG_CLOCK_051B, 5, 1, AUDIO1_8};

// Status of the audio page (read-only).
constexpr RegisterFieldDescriptor kAudio1DetectedStandard = {AUDIO1_REG_STATUS, 0, 5, AUDIO1_24_RO};
// The whole word, which includes the standard and the two single bits around it. A word of 0x1803
// means detected standard 3 with bits 11 and 12 both set, so one read can serve all three.
constexpr RegisterFieldDescriptor kAudio1Status = {AUDIO1_REG_STATUS, 0, 24, AUDIO1_24_RO};
constexpr RegisterFieldDescriptor kAudio1StatusCarrier = {AUDIO1_REG_STATUS, 11, 1, AUDIO1_24_RO};
constexpr RegisterFieldDescriptor kAudio1StatusSecond = {AUDIO1_REG_STATUS, 12, 1, AUDIO1_24_RO};
// The value starts at bit 6, so the low six bits of the register are dropped: a register of
// 0x000140 reads as 5.
constexpr RegisterFieldDescriptor kAudio1LevelStatus = {AUDIO1_REG_LEVEL_STATUS, 6, 18, AUDIO1_24_RO};
constexpr RegisterFieldDescriptor kAudio1CarrierOffset = {AUDIO1_REG_CARRIER_OFFSET, 0, 24, AUDIO1_24_RO};
// Leaves out bits 1:0, so the value is the register divided by four.
constexpr RegisterFieldDescriptor kAudio1CarrierLevel = {AUDIO1_REG_CARRIER_LEVEL, 2, 22, AUDIO1_24_RO};
// Compared as a whole with the AUDIO_REVISION_WORD constants; 0xdc2021, for example, stands for
// revision 4.
constexpr RegisterFieldDescriptor kAudio1Revision = {AUDIO1_REG_REVISION, 0, 24, AUDIO1_24};

// Standards, levels and routing of the audio page.
constexpr RegisterFieldDescriptor kAudio1Init064CLow = {AUDIO1_REG_INIT_064C, 5, 8, AUDIO1_24};
// Joins directly onto the low field: together they cover bits 20:5, the mask 0x1FFFE0.
constexpr RegisterFieldDescriptor kAudio1Init064CHigh = {AUDIO1_REG_INIT_064C, 13, 8, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1StandardMode = {AUDIO1_REG_STANDARD, 0, 2, AUDIO1_24};
// In the standard set's word 0x40104 this field is 1, with mode 0, restart 0 and tuner source 1.
constexpr RegisterFieldDescriptor kAudio1StandardCode = {AUDIO1_REG_STANDARD, 2, 5, AUDIO1_24};
// Pulsed 0, 1, 0 by AudioCore1_Restart. It shares its register with the standard fields, which
// have to survive the pulse.
constexpr RegisterFieldDescriptor kAudio1Restart = {AUDIO1_REG_STANDARD, 7, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1TunerSource = {AUDIO1_REG_STANDARD, 8, 1, AUDIO1_24};
// Overlaps the four fields above it, so writing it replaces mode, code, restart and tuner source
// at once.
constexpr RegisterFieldDescriptor kAudio1StandardWord = {AUDIO1_REG_STANDARD, 0, 24, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1OutputClock = {AUDIO1_REG_OUTPUT_CLOCK, 0, 24, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Channel1Source = {AUDIO1_REG_CHANNEL_SOURCES, 0, 4, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Channel2Source = {AUDIO1_REG_CHANNEL_SOURCES, 4, 4, AUDIO1_24};
// Four five-bit levels are packed into bits 19:0 of 0x0678; the ADC level has a register of its
// own. Each takes 0 to 31.
constexpr RegisterFieldDescriptor kAudio1DecoderLevel = {AUDIO1_REG_LEVELS, 0, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1MonoLevel = {AUDIO1_REG_LEVELS, 5, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1NicamLevel = {AUDIO1_REG_LEVELS, 10, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1SapLevel = {AUDIO1_REG_LEVELS, 15, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1AdcLevel = {AUDIO1_REG_ADC_LEVEL, 0, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Init0680 = {AUDIO1_REG_INIT_0680, 0, 24, AUDIO1_24};
// Each output takes eight bits, five for the source and three for the mode. Two of them fill bits
// 15:0 of 0x0684, and three fill the whole of 0x0688.
constexpr RegisterFieldDescriptor kAudio1Output20Source = {AUDIO1_REG_OUTPUTS_20_22, 0, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output20Mode = {AUDIO1_REG_OUTPUTS_20_22, 5, 3, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output22Source = {AUDIO1_REG_OUTPUTS_20_22, 8, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output22Mode = {AUDIO1_REG_OUTPUTS_20_22, 13, 3, AUDIO1_24};
// Sits above the fields of outputs 20 and 22. Initialisation writes 7, which sets the mask
// 0x070000.
constexpr RegisterFieldDescriptor kAudio1Outputs0684Init = {AUDIO1_REG_OUTPUTS_20_22, 16, 3, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output23Source = {AUDIO1_REG_OUTPUTS_23_25, 0, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output23Mode = {AUDIO1_REG_OUTPUTS_23_25, 5, 3, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output24Source = {AUDIO1_REG_OUTPUTS_23_25, 8, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output24Mode = {AUDIO1_REG_OUTPUTS_23_25, 13, 3, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output25Source = {AUDIO1_REG_OUTPUTS_23_25, 16, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Output25Mode = {AUDIO1_REG_OUTPUTS_23_25, 21, 3, AUDIO1_24};
// Input numbers take six bits each, so two pairs fill one 24-bit register. Half A is the lower
// field of its pair.
constexpr RegisterFieldDescriptor kAudio1Pair16A = {AUDIO1_REG_INPUT_PAIRS_16_17, 0, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair16B = {AUDIO1_REG_INPUT_PAIRS_16_17, 6, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair17A = {AUDIO1_REG_INPUT_PAIRS_16_17, 12, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair17B = {AUDIO1_REG_INPUT_PAIRS_16_17, 18, 6, AUDIO1_24};
// Written by selector 14 alone, or with its B half by selector 18.
constexpr RegisterFieldDescriptor kAudio1Pair18A = {AUDIO1_REG_INPUT_PAIRS_18_19, 0, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair18B = {AUDIO1_REG_INPUT_PAIRS_18_19, 6, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair19A = {AUDIO1_REG_INPUT_PAIRS_18_19, 12, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair19B = {AUDIO1_REG_INPUT_PAIRS_18_19, 18, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair20A = {AUDIO1_REG_INPUT_PAIRS_20, 0, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Pair20B = {AUDIO1_REG_INPUT_PAIRS_20, 6, 6, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1MuteBit0 = {AUDIO1_REG_MUTE, 0, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1MuteBit1 = {AUDIO1_REG_MUTE, 1, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1MuteBit2 = {AUDIO1_REG_MUTE, 2, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1RouteMode = {AUDIO1_REG_ROUTE, 0, 2, AUDIO1_24};
// The three route bits are split over two registers: bit 0 is here in 0x06A0, bits 1 and 2 are
// bits 9 and 10 of 0x06A4. A change of all three takes writes to both.
constexpr RegisterFieldDescriptor kAudio1RouteBit0 = {AUDIO1_REG_ROUTE, 2, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1RouteBit1 = {AUDIO1_REG_ROUTE_LEVEL, 9, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1RouteBit2 = {AUDIO1_REG_ROUTE_LEVEL, 10, 1, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1LevelIndex = {AUDIO1_REG_ROUTE_LEVEL, 0, 3, AUDIO1_24};
// Left and right share one register, so a change of one side must preserve the other.
constexpr RegisterFieldDescriptor kAudio1VolumeLeft = {AUDIO1_REG_VOLUME, 0, 8, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1VolumeRight = {AUDIO1_REG_VOLUME, 8, 8, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Bass = {AUDIO1_REG_TONE, 0, 5, AUDIO1_24};
constexpr RegisterFieldDescriptor kAudio1Treble = {AUDIO1_REG_TONE, 5, 5, AUDIO1_24};

// The audio processor's registers.
constexpr RegisterFieldDescriptor kAudio1DetectionLow = {AUDIO1_REG_DETECTION, 0, 5, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1DetectionBit5 = {AUDIO1_REG_DETECTION, 5, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1DetectionBit6 = {AUDIO1_REG_DETECTION, 6, 1, AUDIO1_32};
// Lies in the detection register, next to the detection fields. The loader sets it before the
// program words and clears it after them.
constexpr RegisterFieldDescriptor kAudio1ProcessorHold = {AUDIO1_REG_DETECTION, 9, 1, AUDIO1_32};
// Upper eleven bits of the pair code's register. The default sets hold 0x106 here and code 4
// below, which together make 0x20C40000.
constexpr RegisterFieldDescriptor kAudio1PairCodeHigh = {AUDIO1_REG_PAIR_CODE, 21, 11, AUDIO1_32};
// Three bits give 0 to 7, so a code read from the chip has an entry in the table of pair halves.
constexpr RegisterFieldDescriptor kAudio1PairCode = {AUDIO1_REG_PAIR_CODE, 16, 3, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1Control790Bit2 = {AUDIO1_REG_CONTROL_790, 2, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1Control790Bit12 = {AUDIO1_REG_CONTROL_790, 12, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1Control790Bit13 = {AUDIO1_REG_CONTROL_790, 13, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1OutputSelect1 = {AUDIO1_REG_OUTPUT_SELECT, 0, 4, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1OutputSelect2 = {AUDIO1_REG_OUTPUT_SELECT, 4, 4, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1AdcMode = {AUDIO1_REG_OUTPUT_SELECT, 8, 2, AUDIO1_32};
// Named by its bit position, 16; with bit 17 it makes the mask 0x30000 that power-up sets.
constexpr RegisterFieldDescriptor kAudio1LineInput16 = {AUDIO1_REG_OUTPUT_SELECT, 16, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1LineInput17 = {AUDIO1_REG_OUTPUT_SELECT, 17, 1, AUDIO1_32};
// Twelve bits reach addresses 0 to 4095. It shares its register with the bank and the enable bit,
// so an address write must leave those two as they were.
constexpr RegisterFieldDescriptor kAudio1ProcessorAddress = {AUDIO1_REG_PROCESSOR_ADDRESS, 0, 12, AUDIO1_32};
// Bank 2, where the program goes, is 0x2000 in the register. The loader sets it back to 0 before
// it writes the single words.
constexpr RegisterFieldDescriptor kAudio1ProcessorBank = {AUDIO1_REG_PROCESSOR_ADDRESS, 12, 2, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1ProcessorEnable = {AUDIO1_REG_PROCESSOR_ADDRESS, 16, 1, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1ProcessorData = {AUDIO1_REG_PROCESSOR_DATA, 0, 32, AUDIO1_32};
// Ends at bit 5 of byte 0x07B0, which leaves byte 0x07B1 to the next field.
constexpr RegisterFieldDescriptor kAudio1Clock7AE = {AUDIO1_REG_CLOCK_7AE, 0, 22, AUDIO1_32};
// Accessed as a single byte, unlike its neighbours; the value 2 of the default sets is 0x20 in
// that byte.
constexpr RegisterFieldDescriptor kAudio1Clock7B1 = {AUDIO1_REG_CLOCK_7B1, 4, 4, AUDIO1_8};
// Starts in the upper half of the 32-bit access at 0x07B8, above the bits which the 0x07B8 group
// uses.
constexpr RegisterFieldDescriptor kAudio1DelayValue = {AUDIO1_REG_DELAY, 0, 22, AUDIO1_32};
constexpr RegisterFieldDescriptor kAudio1DelayMode = {AUDIO1_REG_DELAY, 24, 3, AUDIO1_32};

// The clock groups of the default sets: 0x7a8 and 0x7b4 share one layout,
// 0x7ac and 0x7b8 another.
constexpr RegisterFieldDescriptor kAudio1Clock7A8[] = {
    {AUDIO1_REG_CLOCK_7A8, 7, 1, AUDIO1_32},  {AUDIO1_REG_CLOCK_7A8, 0, 5, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7A8, 15, 1, AUDIO1_32}, {AUDIO1_REG_CLOCK_7A8, 8, 5, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7A8, 16, 8, AUDIO1_32}, {AUDIO1_REG_CLOCK_7A8, 28, 4, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7A8, 24, 4, AUDIO1_32},
};
// The order is that of the set's bytes, not of the bits: after bits 4:0 come bits 11, 10, 9 and 8.
// The standard set's {0x1f, 1, 0, 0, 1} gives 0x091F. The fields stop at bit 11, below the part
// shared with 0x07AE.
constexpr RegisterFieldDescriptor kAudio1Clock7AC[] = {
    {AUDIO1_REG_CLOCK_7AC, 0, 5, AUDIO1_32}, {AUDIO1_REG_CLOCK_7AC, 11, 1, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7AC, 10, 1, AUDIO1_32}, {AUDIO1_REG_CLOCK_7AC, 9, 1, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7AC, 8, 1, AUDIO1_32},
};
// The top byte is listed high half first. The standard set's {1, 1, 0, 7, 0x35, 3, 1} gives 0x81
// in the lowest byte, then 0x07, 0x35 and 0x31, which is 0x31350781.
constexpr RegisterFieldDescriptor kAudio1Clock7B4[] = {
    {AUDIO1_REG_CLOCK_7B4, 7, 1, AUDIO1_32},  {AUDIO1_REG_CLOCK_7B4, 0, 5, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7B4, 15, 1, AUDIO1_32}, {AUDIO1_REG_CLOCK_7B4, 8, 5, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7B4, 16, 8, AUDIO1_32}, {AUDIO1_REG_CLOCK_7B4, 28, 4, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7B4, 24, 4, AUDIO1_32},
};
// Both default sets hold {3, 0, 0, 0, 1}, which gives 0x0103.
constexpr RegisterFieldDescriptor kAudio1Clock7B8[] = {
    {AUDIO1_REG_CLOCK_7B8, 0, 5, AUDIO1_32}, {AUDIO1_REG_CLOCK_7B8, 11, 1, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7B8, 10, 1, AUDIO1_32}, {AUDIO1_REG_CLOCK_7B8, 9, 1, AUDIO1_32},
    {AUDIO1_REG_CLOCK_7B8, 8, 1, AUDIO1_32},
};
