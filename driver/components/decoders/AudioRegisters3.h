// The audio registers of the variant-3 decoder chip as its audio decoder
// reaches them: 24-bit registers at 0x0604..0x06C4 (described most
// significant byte first; through the register-access wrappers they travel
// least significant byte first, and a partial field reads back
// byte-reversed within the three bytes) and byte registers at
// 0x0794..0x07B1.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

enum : ULONG {
    AUDIO3_REG_STATUS = 0x0604,         // bits 0..4 standard, 5 pilot, 6 dual, 11 carrier, 12 second carrier
    AUDIO3_REG_LEVEL = 0x061C,          // bits 6..23: an 18-bit signed level
    AUDIO3_REG_CARRIER_OFFSET = 0x0620, // 24-bit signed
    AUDIO3_REG_CARRIER_LEVEL = 0x0628,
    AUDIO3_REG_DEMOD_MODE = 0x063C,
    AUDIO3_REG_DEMOD_FILTER = 0x0644,
    AUDIO3_REG_DEMOD_GAIN = 0x064C,
    AUDIO3_REG_STANDARD_SELECT = 0x0658, // bit 0 forced, bits 2..6 code or mask, bit 7 run
    AUDIO3_REG_OUTPUT_CLOCK = 0x0660,
    AUDIO3_REG_OUTPUT_ROUTING = 0x0674,
    AUDIO3_REG_LEVELS = 0x0678,          // four 5-bit level fields
    AUDIO3_REG_ADC_LEVEL = 0x067C,
    AUDIO3_REG_MATRIX = 0x0680,
    AUDIO3_REG_MODE = 0x0684,            // mode and mute
    AUDIO3_REG_INPUT_MODE = 0x0688,
    AUDIO3_REG_DEEMPHASIS = 0x0694,
    AUDIO3_REG_MUTE_GAIN = 0x069C,
    AUDIO3_REG_PRESCALE = 0x06A8,
    AUDIO3_REG_NICAM = 0x06AC,
    AUDIO3_REG_AGC = 0x06C4,
    AUDIO3_REG_LINE_ENABLE = 0x0794,
    AUDIO3_REG_LINE_SELECT = 0x0795,
    AUDIO3_REG_CLOCK_ENABLE = 0x0796,    // bits 0 and 1
    AUDIO3_REG_ANALOG = 0x07B1,
};

constexpr RegisterFieldDescriptor Audio3Word(ULONG reg) { return {reg, 0, 24, 0x23}; }
constexpr RegisterFieldDescriptor Audio3Byte(ULONG reg) { return {reg, 0, 8, 0x01}; }

constexpr RegisterFieldDescriptor kAudio3Status = Audio3Word(AUDIO3_REG_STATUS);
constexpr RegisterFieldDescriptor kAudio3Carrier = {AUDIO3_REG_STATUS, 11, 1, 0x23};
constexpr RegisterFieldDescriptor kAudio3SecondCarrier = {AUDIO3_REG_STATUS, 12, 1, 0x23};
constexpr RegisterFieldDescriptor kAudio3Level = Audio3Word(AUDIO3_REG_LEVEL);
constexpr RegisterFieldDescriptor kAudio3CarrierOffset = Audio3Word(AUDIO3_REG_CARRIER_OFFSET);
constexpr RegisterFieldDescriptor kAudio3CarrierLevel = Audio3Word(AUDIO3_REG_CARRIER_LEVEL);
constexpr RegisterFieldDescriptor kAudio3DemodMode = Audio3Word(AUDIO3_REG_DEMOD_MODE);
constexpr RegisterFieldDescriptor kAudio3StandardSelect = Audio3Word(AUDIO3_REG_STANDARD_SELECT);
constexpr RegisterFieldDescriptor kAudio3OutputClock = Audio3Word(AUDIO3_REG_OUTPUT_CLOCK);
constexpr RegisterFieldDescriptor kAudio3OutputRouting = Audio3Word(AUDIO3_REG_OUTPUT_ROUTING);
constexpr RegisterFieldDescriptor kAudio3Levels = Audio3Word(AUDIO3_REG_LEVELS);
constexpr RegisterFieldDescriptor kAudio3AdcLevel = Audio3Word(AUDIO3_REG_ADC_LEVEL);
constexpr RegisterFieldDescriptor kAudio3Mode = Audio3Word(AUDIO3_REG_MODE);
constexpr RegisterFieldDescriptor kAudio3InputMode = Audio3Word(AUDIO3_REG_INPUT_MODE);
constexpr RegisterFieldDescriptor kAudio3MuteGain = Audio3Word(AUDIO3_REG_MUTE_GAIN);
constexpr RegisterFieldDescriptor kAudio3LineEnable = Audio3Byte(AUDIO3_REG_LINE_ENABLE);
constexpr RegisterFieldDescriptor kAudio3LineSelect = Audio3Byte(AUDIO3_REG_LINE_SELECT);
